// The diff viewer showing a 50,000-line diff side by side, offscreen at 1,000 × 800 points,
// scrolled down 120 points per frame for 600 frames. Prints the time per scrolled frame
// (mean, median, 95th percentile, slowest) against the 16 ms bound.
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QQuickItem>
#include <QQuickView>
#include <QTemporaryDir>
#include <QtQml/qqmlextensionplugin.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "BigDiff.h"
#include "OffscreenQml.h"
#include "changes/DiffViewModel.h"
#include "design/Theme.h"
#include "foundation/AppSettings.h"

// Links the statically built QML plugin into this program, so that its QML types can be found at
// run time.
Q_IMPORT_QML_PLUGIN(OrmivaPlugin)

namespace {

constexpr int kLines = 50'000;
constexpr int kFrames = 600;
constexpr double kBoundMs = 16;

}  // namespace

int main(int argc, char** argv) {
    // Comes before the application object because Qt chooses its platform plugin while
    // QGuiApplication is constructed.
    useOffscreenQuick();
    QGuiApplication app(argc, argv);
    QTemporaryDir settingsDir;
    AppSettings settings(settingsDir.path());
    Theme theme(&settings, nullptr);

    const QString text = bigDiff(kLines);
    // Declared ahead of the view, so it is destroyed after it: the QML scene holds a plain pointer
    // to this model.
    DiffViewModel diff(ParsedDiff(DiffCacheKey::of(QStringLiteral("src/big.cpp"), text), text), true, false);
    QQuickView view;
    if (!showQml(view, QStringLiteral("DiffView.qml"), {{QStringLiteral("diff"), QVariant::fromValue(&diff)}},
                 {1000, 800}))
        return 1;
    auto* list = view.rootObject()->findChild<QQuickItem*>(QStringLiteral("diffRows"));
    // Ends the run unless the split layout is in use, so the figures can't come from unified rows.
    if (!diff.useSplit() || !list) {
        std::fprintf(stderr, "the viewer is not side by side\n");
        return 1;
    }

    std::vector<double> frameMs;
    QElapsedTimer timer;
    for (int i = 1; i <= kFrames; ++i) {
        timer.start();
        // Offsets count from originY, read again for each frame, because a list view's content
        // need not start at 0 and its origin can move as rows are created. With i from 1 to 600
        // the last position is 72,000 points down.
        list->setProperty("contentY", list->property("originY").toReal() + i * 120.0);
        // Renders the scene before returning, so the timer covers binding updates, row creation,
        // drawing and reading the image back.
        view.grabWindow();
        frameMs.push_back(timer.nsecsElapsed() / 1e6);
    }
    std::sort(frameMs.begin(), frameMs.end());
    double mean = 0;
    for (const double ms : frameMs) mean += ms;
    mean /= double(frameMs.size());
    // For 600 sorted frames this is index 570, so 29 frames may be slower than the figure held
    // against the bound.
    const double p95 = frameMs[frameMs.size() * 95 / 100];
    std::printf("diff viewer scrolling side by side: %d rows, %d frames, offscreen (%s)\n", diff.rowCount(), kFrames,
                qgetenv("QT_QUICK_BACKEND").constData());
    std::printf("%-20s %10s %10s %10s %10s\n", "per frame, ms", "mean", "median", "p95", "slowest");
    std::printf("%-20s %10.2f %10.2f %10.2f %10.2f\n", "scroll and frame", mean, frameMs[frameMs.size() / 2], p95,
                frameMs.back());
    const bool within = p95 <= kBoundMs;
    std::printf("bound %.0f ms per frame (95th percentile): %s\n", kBoundMs, within ? "met" : "MISSED");
    return within ? 0 : 1;
}
