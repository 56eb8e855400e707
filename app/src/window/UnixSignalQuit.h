#pragma once

// Ends the event loop normally on SIGTERM and SIGINT (session logout, Ctrl+C),
// so that stores flush on the way out instead of the process dying mid-write.
namespace UnixSignalQuit {

void install();

}  // namespace UnixSignalQuit
