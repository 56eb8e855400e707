#include <QtTest>

#include "design/QV.h"
#include "design/Theme.h"
#include "foundation/AppSettings.h"
#include "support/QmlScene.h"
#include "support/ScratchHome.h"
#include "support/TestRegistry.h"

// The running time under the last row while a turn runs.
class WorkingRowTest : public QObject {
    Q_OBJECT

    ScratchHome home_;
    std::unique_ptr<AppSettings> settings_;
    std::unique_ptr<Theme> theme_;
    std::unique_ptr<QV> tokens_;

private slots:
    void initTestCase() {
        settings_ = std::make_unique<AppSettings>(home_.filePath(u"data"_qs));
        theme_ = std::make_unique<Theme>(settings_.get(), nullptr);
        tokens_ = std::make_unique<QV>(nullptr);
    }

    // The row is made with the pane and hidden until a turn runs; the turn starts 8 s later and
    // the window is too busy to tick before it draws the row: the time counts from the turn's
    // start on the clock the row reads, from 0s, never below.
    void countsFromTheTurnsStart() {
        QmlScene scene;
        QVERIFY2(scene.load(R"qml(
import QtQuick
import Ormiva
Window {
    id: window
    width: 400
    height: 60
    // A clock the row reads without being told when it moves, as the system's.
    property var clockTime: ({ ms: Date.UTC(2026, 0, 1, 9, 0, 0) })
    function advance(ms) { clockTime.ms += ms; return clockTime.ms }
    WorkingRow {
        objectName: "row"
        width: 360
        visible: false
        clock: () => new Date(window.clockTime.ms)
    }
}
)qml"),
                 qPrintable(scene.error));
        QQuickItem* row = scene.find(u"row"_qs);
        QVERIFY(row);
        QQuickItem* elapsed = scene.find(u"workingElapsed"_qs);
        QVERIFY(elapsed);
        // The time after moving the clock on by `ms`.
        const auto advance = [&](qint64 ms) {
            QVariant now;
            QMetaObject::invokeMethod(scene.window.get(), "advance", Q_RETURN_ARG(QVariant, now),
                                      Q_ARG(QVariant, double(ms)));
            return QDateTime::fromMSecsSinceEpoch(qint64(now.toDouble()), Qt::UTC);
        };
        const QDateTime start = advance(8000);
        row->setProperty("since", start);
        row->setVisible(true);
        QCOMPARE(elapsed->property("text").toString(), u"0s"_qs);
        // The next turn, 65 s on, counts from its own start again.
        row->setVisible(false);
        row->setProperty("since", advance(65'000));
        row->setVisible(true);
        QCOMPARE(elapsed->property("text").toString(), u"0s"_qs);
    }
};

ORMIVA_TEST_MAIN(WorkingRowTest)
#include "working_row_test.moc"
