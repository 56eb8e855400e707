// Controls drawn on the theme's own surfaces, as a user sees them in both appearances: a hover
// help box in the theme's colours after the appearance changes, and a switch that is off (and
// disabled) still showing its track on a card of the same surface as the track.

#include <QtTest>

#include "design/Theme.h"
#include "foundation/AppSettings.h"
#include "support/QmlScene.h"
#include "support/ScratchHome.h"
#include "support/TestRegistry.h"

namespace {

const QByteArray kScene = R"qml(
import QtQuick
import Ormiva

Window {
    width: 420
    height: 220
    color: Theme.surface0

    Rectangle {
        objectName: "card"
        x: 20; y: 20
        width: 380; height: 60
        radius: 10
        color: Theme.surface3
        QVToggle {
            objectName: "switch"
            x: 20; y: 20
            enabled: false
            opacity: 0.45
        }
        Text {
            objectName: "helped"
            x: 100; y: 20
            text: "Send crash reports"
            color: Theme.text
            OptionalHelp { text: "Crash reporting is not configured in this build" }
        }
    }
}
)qml";

// How far apart two colours are, the largest of their channel differences.
int distance(QColor a, QColor b) {
    return std::max({std::abs(a.red() - b.red()), std::abs(a.green() - b.green()), std::abs(a.blue() - b.blue())});
}

}  // namespace

class ThemeColoursTest : public QObject {
    Q_OBJECT

    ScratchHome home_;
    std::unique_ptr<AppSettings> settings_;
    std::unique_ptr<Theme> theme_;

private slots:
    void initTestCase() {
        settings_ = std::make_unique<AppSettings>(home_.filePath(QStringLiteral("data")));
        settings_->setAppearance(QStringLiteral("dark"));
        theme_ = std::make_unique<Theme>(settings_.get(), nullptr);
    }

    void helpAndSwitchFollowTheAppearance_data() {
        QTest::addColumn<QString>("appearance");
        QTest::newRow("dark") << "dark";
        QTest::newRow("light") << "light";
    }

    // Each appearance is reached by a switch at run time from the other one.
    void helpAndSwitchFollowTheAppearance() {
        QFETCH(QString, appearance);
        settings_->setAppearance(appearance == QLatin1String("dark") ? QStringLiteral("light")
                                                                     : QStringLiteral("dark"));
        QmlScene scene;
        QVERIFY2(scene.load(kScene), qPrintable(scene.error));
        QQuickItem* helped = scene.find(QStringLiteral("helped"));
        // From outside in, so the hover starts in this window whatever the last test left.
        QTest::mouseMove(scene.window.get(), QPoint(1, 1));
        QTest::mouseMove(scene.window.get(), QmlScene::centre(helped));
        QQuickItem* background = nullptr;
        QTRY_VERIFY((background = QmlScene::shownItem(scene.window->contentItem(), QStringLiteral("helpBackground"))));
        settings_->setAppearance(appearance);
        const ThemePalette& palette = theme_->palette();

        const QImage picture = scene.window->grabWindow();
        const QString shot = scene.screenshot(QStringLiteral("help-and-switch-") + appearance);
        // The help box: its fill is the theme's, and its words stand out from it.
        const QPoint inside = background->mapToScene(QPointF(background->width() / 2, 2)).toPoint();
        QVERIFY2(distance(picture.pixelColor(inside), palette.surface3) <= 2, qPrintable(shot));
        QVERIFY(distance(palette.text, palette.surface3) > 100);

        // The switch, off and disabled, on a card of its own track's colour: its outline shows.
        QQuickItem* track = scene.find(QStringLiteral("switch"));
        const QColor card =
            picture.pixelColor(scene.find(QStringLiteral("card"))->mapToScene(QPointF(8, 30)).toPoint());
        QCOMPARE(card.rgb(), palette.surface3.rgb());
        const QPoint edge = track->mapToScene(QPointF(track->width() - 8, 0.5)).toPoint();
        QVERIFY2(distance(picture.pixelColor(edge), card) >= 8, qPrintable(shot));
    }
};

ORMIVA_TEST_MAIN(ThemeColoursTest)
#include "theme_colours_test.moc"
