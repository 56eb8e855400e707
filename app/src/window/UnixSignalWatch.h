#pragma once

#include <functional>

// Turns Unix signals into ordinary main-thread events: the handler only writes the signal's
// number into a socket pair, which the event loop reads. Call from the main thread, after
// the application object exists.
namespace UnixSignalWatch {

// Runs `action` on the main thread each time the signal arrives; a second call for the
// same signal replaces the action.
void watch(int signal, std::function<void()> action);

}  // namespace UnixSignalWatch
