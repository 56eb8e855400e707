// The Changes panel shown offscreen while a load of 1,000 changed files arrives: the
// main-thread time of applying it (the list follows it by path, the cache is pruned, the
// first file is selected and its diff parsed), then of a second load in which every
// tenth diff changed, each before its frame. Prints milliseconds against the 16 ms bound.
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QQuickItem>
#include <QQuickView>
#include <QTemporaryDir>
#include <QtQml/qqmlextensionplugin.h>

#include <cstdio>

#include "OffscreenQml.h"
#include "changes/ChangesPanelModel.h"
#include "design/Theme.h"
#include "foundation/AppSettings.h"

Q_IMPORT_QML_PLUGIN(OrmivaPlugin)

namespace {

constexpr int kFiles = 1'000;
constexpr double kBoundMs = 16;

QList<ChangedFile> load(int round) {
    QList<ChangedFile> files;
    for (int i = 0; i < kFiles; ++i) {
        const QString path = QStringLiteral("src/module_%1/file_%2.cpp").arg(i / 50).arg(i);
        const int version = i % 10 == 0 ? round : 0;
        files.append(
            {path, QStringLiteral("M"), 3, 1,
             QStringLiteral("diff --git a/%1 b/%1\n--- a/%1\n+++ b/%1\n@@ -1,2 +1,4 @@\n-int a = %2;\n+int a = %3;\n"
                            "+int b = 2;\n+int c = 3;\n context();\n")
                 .arg(path)
                 .arg(i)
                 .arg(i + version)});
    }
    return files;
}

}  // namespace

int main(int argc, char** argv) {
    useOffscreenQuick();
    QGuiApplication app(argc, argv);
    QTemporaryDir settingsDir;
    AppSettings settings(settingsDir.path());
    Theme theme(&settings, nullptr);

    QQuickView view;
    const QVariantMap nothing{{QStringLiteral("client"), QVariant::fromValue<QObject*>(nullptr)},
                              {QStringLiteral("lane"), QVariant::fromValue<QObject*>(nullptr)},
                              {QStringLiteral("store"), QVariant::fromValue<QObject*>(nullptr)}};
    if (!showQml(view, QStringLiteral("ChangesPanel.qml"), nothing, {380, 900})) return 1;
    auto* model = view.rootObject()->property("changes").value<ChangesPanelModel*>();

    QElapsedTimer timer;
    double appliedMs[2];
    double framedMs[2];
    for (int round = 0; round < 2; ++round) {
        const QList<ChangedFile> files = load(round + 1);
        timer.start();
        model->showFiles(files);
        appliedMs[round] = timer.nsecsElapsed() / 1e6;
        view.grabWindow();
        framedMs[round] = timer.nsecsElapsed() / 1e6;
    }
    std::printf("changes panel: a load of %d changed files, offscreen (%s)\n", model->fileCount(),
                qgetenv("QT_QUICK_BACKEND").constData());
    std::printf("%-34s %10s %10s\n", "main thread, ms", "applied", "and frame");
    std::printf("%-34s %10.2f %10.2f\n", "first load into an empty panel", appliedMs[0], framedMs[0]);
    std::printf("%-34s %10.2f %10.2f\n", "next load, every tenth diff new", appliedMs[1], framedMs[1]);
    const bool within = appliedMs[0] <= kBoundMs && appliedMs[1] <= kBoundMs;
    std::printf("bound %.0f ms to apply a load: %s\n", kBoundMs, within ? "met" : "MISSED");
    return within ? 0 : 1;
}
