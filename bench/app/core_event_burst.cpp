// A burst of 1,000,000 small thread events delivered from one non-main thread through
// the core's callback entry, as the core library calls it: time until the main thread
// has drained them all, the process's peak resident memory, and the longest single
// drain on the main thread.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <algorithm>
#include <cstdio>
#include <thread>

#include "CallbackInterfaces.h"
#include "CoreClientSink.h"
#include "CoreEventReceiver.h"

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

qint64 peakResidentKiB() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:")) return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    return 0;
}

}  // namespace

int main(int argc, char* argv[]) {
    QCoreApplication application(argc, argv);
    CountingReceiver receiver;
    const qint64 baselineKiB = peakResidentKiB();

    // Every drain runs inside a timed wrapper on the main thread.
    qint64 longestDrainNs = 0;
    qint64 allDrainsNs = 0;
    qint64 drains = 0;
    CoreClient::Sink::Environment environment = CoreClient::Sink::defaultEnvironment();
    const auto schedule = environment.schedule;
    environment.schedule = [&, schedule](std::chrono::milliseconds delay, std::function<void()> work) {
        schedule(delay, [&, work = std::move(work)] {
            QElapsedTimer slice;
            slice.start();
            work();
            const qint64 elapsed = slice.nsecsElapsed();
            longestDrainNs = std::max(longestDrainNs, elapsed);
            allDrainsNs += elapsed;
            ++drains;
        });
    };
    auto sink = std::make_shared<CoreClient::Sink>(&receiver, environment);
    const std::uint64_t handle = FfiConverter<std::shared_ptr<CoreEventSink>>::lower(sink);
    const CoreEventSinkCallbacks* callbacks = coreEventSinkCallbacks();

    QElapsedTimer total;
    total.start();
    qint64 producedNs = 0;
    std::thread producer([&] {
        QElapsedTimer produced;
        produced.start();
        const CoreEvent event = CoreEvent::thread{QStringLiteral("7f3c1a52-33a4-4d0e-9a51-6c2b8e0f4d11"),
                                                  ThreadEvent::messageDelta{QStringLiteral("token ")}};
        const QByteArray bytes = FfiConverter<CoreEvent>::lowerBytes(event);
        for (int i = 0; i < kEvents; ++i) {
            CoreCallStatus status{KELVARAN_CORE_CALL_OK, CoreBuffer{0, 0, nullptr}};
            callbacks->on_event(handle, coreBufferFromBytes(bytes), nullptr, &status);
        }
        producedNs = produced.nsecsElapsed();
    });
    QCoreApplication::exec();
    const qint64 drainedNs = total.nsecsElapsed();
    producer.join();
    callbacks->free(handle);

    std::printf("events: %d (%lld bytes each serialised)\n", kEvents,
                static_cast<long long>(FfiConverter<CoreEvent>::lowerBytes(CoreEvent::thread{
                    QStringLiteral("7f3c1a52-33a4-4d0e-9a51-6c2b8e0f4d11"), ThreadEvent::messageDelta{QStringLiteral("token ")}}).size()));
    std::printf("core thread delivered all in: %.1f ms\n", producedNs / 1e6);
    std::printf("all drained on the main thread after: %.1f ms\n", drainedNs / 1e6);
    std::printf("drains: %lld, mean %.3f ms, longest single drain: %.2f ms\n", static_cast<long long>(drains),
                drains ? allDrainsNs / 1e6 / double(drains) : 0.0, longestDrainNs / 1e6);
    std::printf("peak resident memory: %.1f MiB (%.1f MiB before the burst)\n", peakResidentKiB() / 1024.0,
                baselineKiB / 1024.0);
    return receiver.received == kEvents ? 0 : 1;
}
