#pragma once

#include <QByteArray>

// The part of crash reporting that runs inside a fatal signal. Handlers for SIGSEGV, SIGBUS,
// SIGILL, SIGFPE and SIGABRT, on a stack of their own, write into a record file opened in
// advance, with async-signal-safe calls only: the signal, the current marker, the program's
// path, the return addresses and a copy of /proc/self/maps. Never arguments, environment or
// memory. Then the signal takes its default action, so the process ends by it as before.
//
// Record lines: "signal <n>", "marker <text>", "program <path>", "pc 0x<hex>",
// "frame 0x<hex>" innermost first, then "maps" and the maps' text to the end.
namespace CrashRecorder {

// Installs the handlers on the calling thread's signal stack and keeps `recordFd` (opened by
// the caller, who also closes it after uninstall) for the record.
void install(int recordFd, const QByteArray& programPath);
// Puts back the handlers that were there before.
void uninstall();
bool installed();
// The marker the next record names; empty for none.
void setMarker(const QByteArray& marker);

}  // namespace CrashRecorder
