// Everything needed to start one agent thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "types/engine.hpp"
#include "types/enums.hpp"
#include "types/fields.hpp"

namespace kelvaran {

struct ThreadConfig {
    std::string workspace_id;
    // Defaults to ClaudeCode through Engine's own initialiser. Comparing two configs ignores the
    // engine's binary unless its kind is Other.
    Engine engine;
    std::string cwd;
    ApprovalMode approval_mode = ApprovalMode::Supervised;
    std::optional<std::string> model;
    std::vector<std::string> mcp_http_endpoints;
    std::optional<std::string> resume_id;
    std::optional<std::string> system_prompt;
    std::optional<std::string> effort;
    std::optional<std::string> persist_key;
    // The serialised layout follows this list, so moving, adding or dropping a name changes what
    // the other side has to read.
    KELVARAN_FIELDS(workspace_id, engine, cwd, approval_mode, model, mcp_http_endpoints, resume_id, system_prompt,
                    effort, persist_key)
    bool operator==(const ThreadConfig&) const = default;
};

}  // namespace kelvaran
