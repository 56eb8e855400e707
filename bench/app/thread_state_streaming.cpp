// 100,000 streamed answer pieces applied to one chat, one live batch each, as a long
// answer arrives. The time per piece must not grow with the answer: printed for the
// first and the last 10,000 pieces, with the transcript's list model attached.
#include <QAbstractItemModel>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <cstdio>

#include "chatstate/ThreadState.h"
#include "chatstate/TranscriptModel.h"

namespace {

constexpr int kPieces = 100'000;
constexpr int kWindow = 10'000;

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ThreadConfig config;
    config.engine = Engine(Engine::claudeCode);
    ThreadState state(config, {});
    // A transcript of earlier turns, so finding the streamed item is not trivially short.
    for (int turn = 0; turn < 200; ++turn) {
        state.apply({ThreadEvent::userMessage{QStringLiteral("question %1").arg(turn)},
                     ThreadEvent::messageDelta{QStringLiteral("answer %1").arg(turn)},
                     ThreadEvent::turnCompleted{StopReason::endTurn, {}}});
    }
    qint64 rowChanges = 0;
    QObject::connect(state.transcript(), &QAbstractItemModel::dataChanged, [&] { ++rowChanges; });
    state.apply({ThreadEvent::userMessage{QStringLiteral("write a long answer")}});

    const ThreadEvent piece = ThreadEvent::messageDelta{QStringLiteral("token ")};
    QElapsedTimer timer;
    qint64 firstNs = 0;
    qint64 lastNs = 0;
    for (int i = 0; i < kPieces; ++i) {
        if (i == 0 || i == kPieces - kWindow) timer.start();
        state.apply({piece});
        if (i == kWindow - 1) firstNs = timer.nsecsElapsed();
        if (i == kPieces - 1) lastNs = timer.nsecsElapsed();
    }
    std::printf("items %lld, answer %lld characters, %lld row changes\n", qlonglong(state.items().size()),
                qlonglong(state.lastAssistantText().size()), qlonglong(rowChanges));
    std::printf("first %d pieces: %.3f ms (%.0f ns per piece)\n", kWindow, firstNs / 1e6, double(firstNs) / kWindow);
    std::printf("last  %d pieces: %.3f ms (%.0f ns per piece)\n", kWindow, lastNs / 1e6, double(lastNs) / kWindow);
    return 0;
}
