#include "adapters/thread_adapter.hpp"

#include "error/core_error.hpp"

namespace kelvaran {

void ThreadAdapter::set_model(const std::string&) {
    throw CoreError::invalid("This engine does not advertise live model selection");
}

void deliver(CoreEventSink& sink, const std::string& thread_id, ThreadEvent event) {
    try {
        sink.on_event(CoreEvent::Thread{thread_id, std::move(event)});
    } catch (...) {
        // A sink that broke its contract loses this event; the reading goes on.
    }
}

}  // namespace kelvaran
