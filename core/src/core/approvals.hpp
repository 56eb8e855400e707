// Every approval request waiting for the user's answer, shared by the Core and the routing
// sinks of its threads.
#pragma once

#include <mutex>
#include <string>
#include <unordered_map>

namespace kelvaran {

struct ApprovalRoute {
    std::string thread_id;
    std::string request_id;  // the engine's own id of the request
};

// Keyed by approval id: the thread id, a colon and the engine's request id.
struct Approvals {
    std::mutex mutex;
    std::unordered_map<std::string, ApprovalRoute> routes;
};

}  // namespace kelvaran
