// A burst of 1,000,000 small thread events delivered from one non-main thread through
// the core's callback entry, as the core library calls it. Twice: with the main thread
// free to drain while the burst runs, and with the main thread busy until the burst is
// over (so the queue spills to its file). For each: the time until the main thread has
// drained every event, the longest single drain on the main thread, the longest
// main-thread slice (the longest the event loop went without reaching a zero-interval
// timer, as a frame would wait; goal: under 16 ms), and the process's peak resident
// memory so far. Exits with 1 when a burst's longest slice misses the goal or events are lost.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <thread>

#include "PeakMemory.h"
#include "bridge/CallbackInterfaces.h"
#include "coreclient/CoreClientSink.h"
#include "coreclient/CoreEventReceiver.h"

namespace {

constexpr int kEvents = 1'000'000;

class CountingReceiver : public CoreEventReceiver {
public:
    void receiveCoreEvents(const QList<CoreEvent>& events) override {
        received += events.size();
        if (received >= kEvents) QCoreApplication::quit();
    }
    void reportCoreEventFailure(const QString& message) override {
        std::fprintf(stderr, "failure: %s\n", qPrintable(message));
    }
    qint64 received = 0;
};

qint64 threadCpuNs() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return qint64(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

const CoreEvent kEvent = CoreEvent::thread{QStringLiteral("7f3c1a52-33a4-4d0e-9a51-6c2b8e0f4d11"),
                                           ThreadEvent::messageDelta{QStringLiteral("token ")}};

constexpr double kSliceGoalMs = 16;

// Whether the burst met the goal: every event drained, no slice over the goal.
bool burst(bool mainThreadBusy) {
    CountingReceiver receiver;
    // Every drain runs inside a timed wrapper on the main thread.
    qint64 longestDrainNs = 0;
    // On a loaded machine wall time includes waiting for a core; CPU time is the work alone.
    qint64 longestDrainCpuNs = 0;
    qint64 drains = 0;
    CoreClient::Sink::Environment environment = CoreClient::Sink::defaultEnvironment();
    const auto schedule = environment.schedule;
    environment.schedule = [&, schedule](std::chrono::milliseconds delay, std::function<void()> work) {
        schedule(delay, [&, work = std::move(work)] {
            QElapsedTimer slice;
            slice.start();
            const qint64 cpuBefore = threadCpuNs();
            work();
            longestDrainNs = std::max(longestDrainNs, slice.nsecsElapsed());
            longestDrainCpuNs = std::max(longestDrainCpuNs, threadCpuNs() - cpuBefore);
            ++drains;
        });
    };
    auto sink = std::make_shared<CoreClient::Sink>(&receiver, environment);
    const std::uint64_t handle = FfiConverter<std::shared_ptr<CoreEventSink>>::lower(sink);
    const CoreEventSinkCallbacks* callbacks = coreEventSinkCallbacks();
    const QByteArray bytes = FfiConverter<CoreEvent>::lowerBytes(kEvent);

    // Ticks whenever the event loop comes round; the longest gap between ticks is the
    // longest slice the main thread spent on anything else.
    QElapsedTimer sinceTick;
    qint64 longestSliceNs = 0;
    QTimer ticker;
    ticker.setInterval(0);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        if (sinceTick.isValid()) longestSliceNs = std::max(longestSliceNs, sinceTick.nsecsElapsed());
        sinceTick.start();
    });

    QElapsedTimer total;
    total.start();
    qint64 producedNs = 0;
    std::thread producer([&] {
        for (int i = 0; i < kEvents; ++i) {
            CoreCallStatus status{KELVARAN_CORE_CALL_OK, CoreBuffer{0, 0, nullptr}};
            callbacks->on_event(handle, coreBufferFromBytes(bytes), nullptr, &status);
        }
        producedNs = total.nsecsElapsed();
    });
    if (mainThreadBusy) producer.join();
    ticker.start();
    QCoreApplication::exec();
    ticker.stop();
    const qint64 drainedNs = total.nsecsElapsed();
    if (!mainThreadBusy) producer.join();
    callbacks->free(handle);

    std::printf("%s\n", mainThreadBusy ? "main thread busy during the burst:" : "main thread free during the burst:");
    std::printf("  core thread delivered all after %.1f ms; all drained after %.1f ms\n", producedNs / 1e6,
                drainedNs / 1e6);
    std::printf("  drains: %lld, longest single drain: %.2f ms (%.2f ms of CPU time)\n", static_cast<long long>(drains),
                longestDrainNs / 1e6, longestDrainCpuNs / 1e6);
    const bool within = longestSliceNs / 1e6 < kSliceGoalMs;
    std::printf("  longest main-thread slice: %.2f ms (goal: under %.0f ms) %s\n", longestSliceNs / 1e6, kSliceGoalMs,
                within ? "met" : "MISSED");
    std::printf("  peak resident memory so far: %.1f MiB\n", peakResidentKiB() / 1024.0);
    if (receiver.received != kEvents)
        std::printf("  MISSED: only %lld events arrived\n", static_cast<long long>(receiver.received));
    return within && receiver.received == kEvents;
}

}  // namespace

int main(int argc, char* argv[]) {
    QCoreApplication application(argc, argv);
    std::printf("events: %d of %lld bytes serialised; resident before: %.1f MiB\n", kEvents,
                static_cast<long long>(FfiConverter<CoreEvent>::lowerBytes(kEvent).size()), peakResidentKiB() / 1024.0);
    const bool free = burst(false);
    const bool busy = burst(true);
    return free && busy ? 0 : 1;
}
