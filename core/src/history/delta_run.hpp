// Streamed message or thought text gathered for one persist key before it is stored.
#pragma once

#include <cstddef>
#include <string>

namespace kelvaran {

// Bytes of UTF-8 one run holds at most; a run never splits a character.
inline constexpr std::size_t MAX_RUN_BYTES = 65536;

enum class DeltaKind { Message, Thought };

struct DeltaRun {
    DeltaKind kind = DeltaKind::Message;
    std::string text;
};

}  // namespace kelvaran
