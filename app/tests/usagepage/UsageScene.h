#pragma once

// The usage page in a window of its own, as the view tests show it, the day they show it on, and
// the screenshots they write of it in both appearances.

#include <QDateTime>
#include <QDir>
#include <QImage>
#include <QQuickWindow>
#include <QtQuickTest/quicktest.h>
#include <QtTest>
#include <cstdint>

#include "foundation/AppSettings.h"
#include "test_paths.h"

namespace usagescene {

// Noon on a day in June, in the machine's zone: the page's "now".
inline const QDateTime noon(QDate(2026, 6, 15), QTime(12, 0));

// Unix seconds of a time of day some days before `noon`.
inline std::int64_t at(int daysBack, int hour, int minute = 0) {
    return QDateTime(noon.date().addDays(-daysBack), QTime(hour, minute)).toSecsSinceEpoch();
}

// A window holding one usage view over the page given as "page".
inline const QByteArray source = R"(
import QtQuick
import Ormiva
Window {
    id: root
    width: 1100
    height: 860
    color: Theme.surface0
    property var page
    UsageView {
        objectName: "usageView"
        anchors.fill: parent
        page: root.page
    }
}
)";

// The window once its picture stops changing: a chart lays out its legend and labels and draws
// itself through events of its own after every change.
inline QImage settledPicture(QQuickWindow* window) {
    QImage last;
    int unchanged = 0;
    const bool settled = QTest::qWaitFor(
        [&] {
            const QImage now = window->grabWindow();
            unchanged = now == last ? unchanged + 1 : 0;
            last = now;
            return unchanged >= 3;
        },
        30000);
    if (!settled) qWarning("the page kept changing for 30 s");
    return last;
}

// Writes the window in the dark and the light appearance as usage-<name>-<appearance>.png in the
// test output folder, and returns the paths; leaves the dark appearance on.
inline QStringList screenshots(QQuickWindow* window, AppSettings& settings, const QString& name) {
    QStringList paths;
    const QDir output(QString::fromStdString(ORMIVA_TEST_OUTPUT_DIR));
    output.mkpath(QStringLiteral("."));
    for (const QString& appearance : {QStringLiteral("dark"), QStringLiteral("light")}) {
        settings.setAppearance(appearance);
        QQuickTest::qWaitForPolish(window, 30000);
        paths.append(output.filePath(QStringLiteral("usage-%1-%2.png").arg(name, appearance)));
        settledPicture(window).save(paths.last());
    }
    settings.setAppearance(QStringLiteral("dark"));
    return paths;
}

}  // namespace usagescene
