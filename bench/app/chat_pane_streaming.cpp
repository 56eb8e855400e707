// A whole chat pane while an engine works at full speed, offscreen at 1,100 × 760 points.
// 1. A long turn of 20,000 events (answer words, thoughts, tool calls starting and ending
//    with their output, edits), 50 events per slice of the main thread; prints the longest
//    slice and the mean of the first and of the last tenth, in time and in the main thread's
//    processor time: a slice must not grow with the transcript.
// 2. A 200 KB answer holding a 3,000-line code block, streamed in 256-character deltas, one
//    per slice; prints the mean and the longest slice of the first and the last tenth.
// 3. After that stream the user turns the wheel up and reads: the frames drawn in the next
//    3 seconds of an idle event loop once the list and its scroll bar rest (none are needed).
// Goals: no slice over a frame (16 ms) in either stream, and no frame drawn while nothing moves;
// exits 1 when one is missed.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <QtQml/qqmlextensionplugin.h>

#include <algorithm>
#include <cstdio>
#include <numeric>
#include <vector>

#include "ChatPaneScene.h"
#include "OffscreenQml.h"

Q_IMPORT_QML_PLUGIN(OrmivaPlugin)

namespace {

constexpr int kEvents = 20'000;
constexpr int kBatch = 50;
constexpr qsizetype kAnswerBytes = 200 * 1024;
constexpr int kCodeLines = 3'000;
constexpr qsizetype kDelta = 256;

ToolCall call(int n, ToolCallStatus status) {
    ToolCall made;
    made.id = QStringLiteral("toolu_%1").arg(n);
    made.status = status;
    switch (n % 3) {
        case 0:
            made.kind = ToolCallKind::read;
            made.title = QStringLiteral("/src/app/file%1.cpp").arg(n);
            break;
        case 1:
            made.kind = ToolCallKind::execute;
            made.command = QStringLiteral("/bin/zsh -lc 'make test-%1 && ./run'").arg(n);
            break;
        default:
            made.kind = ToolCallKind::edit;
            made.title = QStringLiteral("/src/app/edit%1.cpp").arg(n);
            break;
    }
    if (status != ToolCallStatus::completed) return made;
    if (made.kind == ToolCallKind::edit)
        made.diffs = {{made.title, QStringLiteral("a\nb\n"), QStringLiteral("a\nb\nc\n")}};
    else
        made.output = QStringLiteral("line of output %1\n").arg(n).repeated(8);
    return made;
}

// The events of one long turn: each step thinks, says a few words and runs a tool.
QList<ThreadEvent> longTurn(int count) {
    QList<ThreadEvent> events;
    for (int step = 0; events.size() < count; ++step) {
        for (int word = 0; word < 3; ++word)
            events.append(ThreadEvent::thoughtDelta{QStringLiteral("weighing %1 ").arg(word)});
        for (int word = 0; word < 6; ++word)
            events.append(ThreadEvent::messageDelta{QStringLiteral("step %1 word %2 ").arg(step).arg(word)});
        events.append(ThreadEvent::toolCallStarted{call(step, ToolCallStatus::inProgress)});
        events.append(ThreadEvent::toolCallUpdated{call(step, ToolCallStatus::completed)});
    }
    events.resize(count);
    return events;
}

QString bigAnswer() {
    QString text = QStringLiteral("Here is the whole module, rewritten as asked.\n\n```python\n");
    for (int n = 0; n < kCodeLines; ++n)
        text += QStringLiteral("    r_%1 = f(v_%1, 'step %1') if v_%1 > 0x1F else None  # keep\n").arg(n);
    text += QStringLiteral("```\n\n");
    while (text.size() < kAnswerBytes)
        text += QStringLiteral("The module keeps its interface; only the inner loop changed. ");
    return text;
}

struct Tenth {
    double mean = 0;
    double longest = 0;
};

Tenth tenth(const std::vector<double>& slices, bool last) {
    const size_t size = std::max<size_t>(1, slices.size() / 10);
    const auto from = last ? slices.end() - qsizetype(size) : slices.begin();
    Tenth t;
    t.mean = std::accumulate(from, from + qsizetype(size), 0.0) / double(size);
    t.longest = *std::max_element(from, from + qsizetype(size));
    return t;
}

void print(const char* what, const std::vector<double>& slices) {
    const Tenth first = tenth(slices, false);
    const Tenth last = tenth(slices, true);
    std::printf("%-34s %10.2f %10.2f %10.2f %10.2f\n", what, first.mean, first.longest, last.mean, last.longest);
}

constexpr double kFrameMs = 16.0;

// Whether no slice passed a frame; says which stream missed.
bool withinAFrame(const char* what, const std::vector<double>& slices) {
    const double longest = *std::max_element(slices.begin(), slices.end());
    if (longest <= kFrameMs) return true;
    std::printf("MISSED: %s, a slice of %.2f ms (goal at most %.0f ms)\n", what, longest, kFrameMs);
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    useOffscreenQuick();
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    QGuiApplication app(argc, argv);
    ChatPaneScene scene;
    if (!scene.show()) return 1;
    std::printf("chat pane: offscreen (%s), load average %.2f\n", qgetenv("QT_QUICK_BACKEND").constData(),
                ChatPaneScene::loadAverage());

    // 1. The long turn.
    const QList<ThreadEvent> events = longTurn(kEvents);
    std::vector<double> turnSlices;
    std::vector<double> turnCpu;
    int turnFrames = 0;
    for (qsizetype at = 0; at < events.size(); at += kBatch) {
        turnSlices.push_back(scene.slice(events.mid(at, kBatch)));
        turnCpu.push_back(scene.lastSliceCpu);
        turnFrames += scene.lastSliceFrames;
    }
    scene.state->apply(QList<ThreadEvent>{ThreadEvent::turnCompleted{StopReason::endTurn, {}}});
    scene.slice({});
    std::printf("%lld transcript items after the long turn\n", qlonglong(scene.state->items().size()));
    std::printf("%-34s %10s %10s %10s %10s\n", "slice, ms", "first mean", "longest", "last mean", "longest");
    char label[64];
    std::snprintf(label, sizeof label, "%d events, %d per slice", kEvents, kBatch);
    print(label, turnSlices);
    print("  the same, main thread cpu", turnCpu);
    std::printf("frames per slice %.2f (one is needed)\n", double(turnFrames) / double(turnSlices.size()));
    std::printf("load average %.2f\n", ChatPaneScene::loadAverage());
    bool met = withinAFrame("the long turn", turnSlices);
    // "--turn" stops here, for measuring the long turn alone.
    if (app.arguments().contains(QStringLiteral("--turn"))) return met ? 0 : 1;

    // 2. The big answer, in a turn of its own.
    const QString answer = bigAnswer();
    if (!scene.prompt(QStringLiteral("Rewrite the module"))) return 1;
    std::vector<double> answerSlices;
    std::vector<double> answerCpu;
    int answerFrames = 0;
    for (qsizetype at = 0; at < answer.size(); at += kDelta) {
        answerSlices.push_back(scene.slice({ThreadEvent::messageDelta{answer.mid(at, kDelta)}}));
        answerCpu.push_back(scene.lastSliceCpu);
        answerFrames += scene.lastSliceFrames;
    }
    scene.state->apply(QList<ThreadEvent>{ThreadEvent::turnCompleted{StopReason::endTurn, {}}});
    scene.slice({});

    // 3. The user reads higher up; nothing changes on screen once the list the wheel set gliding
    // rests and the scroll bar's handle has faded.
    scene.wheel(8);
    scene.slice({});
    const auto* handle =
        scene.find(QStringLiteral("transcriptScrollBar"))->property("contentItem").value<QQuickItem*>();
    while (scene.list()->property("moving").toBool() || handle->opacity() > 0)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    // The frame that shows the handle gone.
    scene.slice({});
    int frames = 0;
    QObject::connect(&scene.view, &QQuickWindow::frameSwapped, &app, [&] { ++frames; });
    QTimer idle;
    idle.setSingleShot(true);
    QObject::connect(&idle, &QTimer::timeout, &app, &QCoreApplication::quit);
    idle.start(3000);
    QElapsedTimer cpu;
    cpu.start();
    app.exec();

    std::printf("answer of %lld characters\n", qlonglong(answer.size()));
    std::snprintf(label, sizeof label, "200 KB answer, %lld-char deltas", qlonglong(kDelta));
    print(label, answerSlices);
    print("  the same, main thread cpu", answerCpu);
    std::printf("frames per slice %.2f (one is needed)\n", double(answerFrames) / double(answerSlices.size()));
    std::printf("frames drawn in 3 s of reading after the stream: %d\n", frames);
    std::printf("load average at the end %.2f\n", ChatPaneScene::loadAverage());
    met = withinAFrame("the big answer", answerSlices) && met;
    if (frames > 0) {
        std::printf("MISSED: frames drawn while nothing moved (goal none)\n");
        met = false;
    }
    return met ? 0 : 1;
}
