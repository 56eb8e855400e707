// The callback interface through which the core delivers its events.
#pragma once

#include "events/core_event.hpp"

namespace kelvaran {

class CoreEventSink {
public:
    virtual ~CoreEventSink() = default;
    virtual void on_event(const CoreEvent& event) = 0;
};

}  // namespace kelvaran
