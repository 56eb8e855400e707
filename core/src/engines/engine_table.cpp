/*
 * Maps an engine to its program name: Other supplies its own binary, listed kinds use
 * engine_table.
 */
#include "engines/engine_table.hpp"

namespace kelvaran {

std::string executable_name(const Engine& engine) {
    if (engine.kind == Engine::Kind::Other) return engine.binary;
    for (const auto& row : engine_table)
        if (row.kind == engine.kind) return row.executable;
    return engine.binary;
}

}  // namespace kelvaran
