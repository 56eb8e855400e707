/*
 * Routes SIGTERM and SIGINT through UnixSignalWatch to QCoreApplication::quit, on the main thread.
 */
#include "window/UnixSignalQuit.h"

#include <QCoreApplication>
#include <csignal>

#include "window/UnixSignalWatch.h"

namespace UnixSignalQuit {

void install() {
    for (int signal : {SIGTERM, SIGINT}) UnixSignalWatch::watch(signal, [] { QCoreApplication::quit(); });
}

}  // namespace UnixSignalQuit
