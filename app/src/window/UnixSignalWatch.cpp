/*
 * Carries a signal from its handler to the event loop as one byte over a socket pair. The first
 * watch opens the pair and its notifier, which later calls share; the notifier reads the number
 * and runs the action stored for it.
 */
#include "window/UnixSignalWatch.h"

#include <QCoreApplication>
#include <QHash>
#include <QSocketNotifier>
#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace UnixSignalWatch {
namespace {

int signalPipe[2] = {-1, -1};

QHash<int, std::function<void()>>& actions() {
    static QHash<int, std::function<void()>> table;
    return table;
}

void onSignal(int signal) {
    const unsigned char number = static_cast<unsigned char>(signal);
    // Only async-signal-safe work here: wake the event loop with the signal's number.
    [[maybe_unused]] auto written = ::write(signalPipe[0], &number, 1);
}

bool openPipe() {
    if (signalPipe[0] != -1) return true;
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalPipe) != 0) return false;
    auto* notifier = new QSocketNotifier(signalPipe[1], QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [] {
        unsigned char number;
        if (::read(signalPipe[1], &number, 1) != 1) return;
        // A copy: the action may replace itself.
        const std::function<void()> action = actions().value(number);
        if (action) action();
    });
    return true;
}

}  // namespace

void watch(int signal, std::function<void()> action) {
    // If the pair cannot be opened, the signal keeps the handling it had.
    if (!openPipe()) return;
    // Stored before the handler is installed, so the first signal already finds its action.
    actions().insert(signal, std::move(action));
    struct sigaction handler{};
    handler.sa_handler = onSignal;
    sigemptyset(&handler.sa_mask);
    // Lets system calls that can be restarted resume after the signal instead of failing with
    // EINTR.
    handler.sa_flags = SA_RESTART;
    sigaction(signal, &handler, nullptr);
}

}  // namespace UnixSignalWatch
