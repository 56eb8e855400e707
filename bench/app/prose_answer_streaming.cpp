// A long prose answer in a whole chat pane, offscreen at 1,100 × 760 points.
// 1. An answer of 50,000 short lines in one Markdown paragraph (3.6 MB), streamed in 250
//    deltas, one per slice of the main thread (the delta applied, its events handled, a frame
//    drawn); prints the mean and the longest slice of the first and the last tenth, and the
//    longest of all: a slice must not grow with the answer, nor pass a frame's time.
// 2. The answer finished and on screen, nothing moving: the frames drawn in the next 5 s of an
//    idle event loop (none are needed), and the animations still running then.
// An argument sets the number of lines (50,000). Exits with 1 on a miss: a slice over a frame's
// 16 ms, a last tenth whose mean passes the first's by half, or a frame drawn while idle.
// The machine may be shared: the figures are upper bounds, printed beside the load.
#include <QAbstractAnimation>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <QtQml/qqmlextensionplugin.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "ChatPaneScene.h"
#include "OffscreenQml.h"
#include "Spread.h"

Q_IMPORT_QML_PLUGIN(OrmivaPlugin)

namespace {

constexpr int kDeltas = 250;
constexpr double kFrameMs = 16;

QString proseAnswer(int lines) {
    QString text;
    for (int n = 0; n < lines; ++n)
        text += QStringLiteral("Line %1 of the answer, where the parser keeps reading the text.\n")
                    .arg(n, 5, 10, QLatin1Char('0'));
    return text;
}

// The mean and the longest slice of the first and the last tenth, and the longest of all;
// whether they stay flat and within a frame.
bool print(const char* what, const std::vector<double>& slices) {
    const auto size = qsizetype(std::max<size_t>(1, slices.size() / 10));
    const Spread first = spread({slices.begin(), slices.begin() + size});
    const Spread last = spread({slices.end() - size, slices.end()});
    const double longest = spread(slices).slowest;
    std::printf("%-34s %10.2f %10.2f %10.2f %10.2f %10.2f\n", what, first.mean, first.slowest, last.mean, last.slowest,
                longest);
    return longest <= kFrameMs && last.mean <= first.mean * 1.5;
}

// The running animations of the scene, by the type and object name of what they belong to.
QStringList runningAnimations(QObject* root) {
    QStringList running;
    for (QObject* object : root->findChildren<QObject*>()) {
        if (!object->inherits("QQuickAbstractAnimation") || !object->property("running").toBool()) continue;
        QObject* owner = object->parent();
        running.append(QString::fromLatin1(object->metaObject()->className()) + QStringLiteral(" in ") +
                       (owner ? QString::fromLatin1(owner->metaObject()->className()) + u' ' + owner->objectName()
                              : QStringLiteral("nothing")));
    }
    return running;
}

}  // namespace

int main(int argc, char** argv) {
    useOffscreenQuick();
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    QGuiApplication app(argc, argv);
    const int lines = argc > 1 ? std::max(kDeltas, std::atoi(argv[1])) : 50'000;
    ChatPaneScene scene;
    if (!scene.show()) return 1;
    std::printf("chat pane: offscreen (%s), load average %.2f\n", qgetenv("QT_QUICK_BACKEND").constData(),
                ChatPaneScene::loadAverage());

    // 1. The prose answer.
    const QString answer = proseAnswer(lines);
    const qsizetype delta = (answer.size() + kDeltas - 1) / kDeltas;
    std::vector<double> slices;
    std::vector<double> cpu;
    int sliceFrames = 0;
    for (qsizetype at = 0; at < answer.size(); at += delta) {
        slices.push_back(scene.slice({ThreadEvent::messageDelta{answer.mid(at, delta)}}));
        cpu.push_back(scene.lastSliceCpu);
        sliceFrames += scene.lastSliceFrames;
    }
    scene.state->apply(QList<ThreadEvent>{ThreadEvent::turnCompleted{StopReason::endTurn, {}}});
    scene.slice({});
    std::printf("answer of %d lines, %lld characters, in %zu deltas of %lld\n", lines, qlonglong(answer.size()),
                slices.size(), qlonglong(delta));
    std::printf("%-34s %10s %10s %10s %10s %10s\n", "slice, ms", "first mean", "longest", "last mean", "longest",
                "of all");
    bool met = print("one delta per slice", slices);
    print("  the same, main thread cpu", cpu);
    std::printf("frames per slice %.2f (one is needed)\n", double(sliceFrames) / double(slices.size()));
    std::printf("load average %.2f, resident memory %lld MiB\n", ChatPaneScene::loadAverage(),
                ChatPaneScene::residentKiB() / 1024);

    // 2. Nothing moves: no frame is needed.
    int frames = 0;
    QObject::connect(&scene.view, &QQuickWindow::frameSwapped, &app, [&] { ++frames; });
    QTimer idle;
    idle.setSingleShot(true);
    QObject::connect(&idle, &QTimer::timeout, &app, &QCoreApplication::quit);
    idle.start(5000);
    const double cpuBefore = ChatPaneScene::threadCpuMs();
    app.exec();
    std::printf("frames drawn in 5 s with the finished answer on screen: %d (main thread cpu %.0f ms)\n", frames,
                ChatPaneScene::threadCpuMs() - cpuBefore);
    const QStringList running = runningAnimations(scene.view.rootObject());
    std::printf("animations running then: %s\n",
                running.isEmpty() ? "none" : qPrintable(running.join(QStringLiteral(", "))));
    std::printf("load average at the end %.2f, resident memory %lld MiB\n", ChatPaneScene::loadAverage(),
                ChatPaneScene::residentKiB() / 1024);
    met = met && frames == 0;
    std::printf("%s\n", met ? "met" : "MISSED");
    return met ? 0 : 1;
}
