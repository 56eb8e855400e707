// The banner over a chat's composer, as the engine-exited one is built: its title reads whole
// wherever the banner has room for it, and gives way with "…" only where it has none.

#include <QtQuickTest/quicktest.h>
#include <QtTest>
#include <cmath>

#include "support/QmlScene.h"
#include "support/TestRegistry.h"

namespace {

const QByteArray kScene = R"qml(
import QtQuick
import QtQuick.Layouts
import Ormiva

Window {
    id: window
    width: 600
    height: 80
    color: Theme.surface0

    TabBanner {
        objectName: "banner"
        width: window.width
        symbol: "bolt.slash"
        text: "Claude Code exited · code 1"
        QVButtonStyle { objectName: "details"; kind: "secondary"; small: true; text: "Show details" }
        Item { Layout.fillWidth: true }
        QVButtonStyle { objectName: "restart"; kind: "primary"; small: true; text: "Restart" }
    }
}
)qml";

}  // namespace

class TabBannerTest : public QObject {
    Q_OBJECT

private slots:
    void theTitleReadsWholeWhereItFits() {
        QmlScene scene;
        QVERIFY2(scene.load(kScene), qPrintable(scene.error));
        QQuickItem* title = scene.find(QStringLiteral("bannerText"));
        QQuickItem* details = scene.find(QStringLiteral("details"));
        QQuickItem* restart = scene.find(QStringLiteral("restart"));
        QQuickItem* banner = scene.find(QStringLiteral("banner"));
        QVERIFY(title && details && restart && banner);
        // Every width from ample down to where the controls leave the title no room.
        int cut = 0;
        for (int width = 700; width >= 300; --width) {
            banner->setWidth(width);
            QVERIFY(QQuickTest::qWaitForPolish(scene.window.get()));
            // Between the title's start and the restart button: the details button and three gaps.
            const qreal room = restart->mapToScene(QPointF()).x() - title->mapToScene(QPointF()).x() -
                               details->implicitWidth() - 3 * 12;
            // Whole pixels, as the layout gives them.
            const bool fits = room >= std::ceil(title->implicitWidth());
            if (fits && title->property("truncated").toBool())
                QFAIL(qPrintable(QStringLiteral("cut at %1 wide, with room for it").arg(width)));
            if (!fits) cut = width;
        }
        QVERIFY(cut > 0);
        banner->setWidth(520);
        QVERIFY(QQuickTest::qWaitForPolish(scene.window.get()));
        QVERIFY(!title->property("truncated").toBool());
        scene.screenshot(QStringLiteral("tab-banner-exited"));
    }
};

ORMIVA_TEST_MAIN(TabBannerTest)
#include "tab_banner_test.moc"
