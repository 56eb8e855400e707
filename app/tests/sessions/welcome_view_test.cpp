/*
 * Shows the welcome page in a real window around one CoreClient, resizes it to a narrow and a wide
 * size to measure where the engine cards land, then clicks the add-folder button and reads what
 * the shared command bus posts. Directories, settings, theme and probe answers are ready before
 * the client is built, and no scene loads until three sign-in answers have arrived. Client,
 * settings and theme last for the whole run, while the scene lives only inside the one test
 * method.
 */
#include <QSet>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include "coreclient/CoreClient.h"
#include "design/Theme.h"
#include "engines/EngineBinaryName.h"
#include "foundation/AppSettings.h"
#include "foundation/CommandBus.h"
#include "support/QmlScene.h"
#include "support/ScratchHome.h"
#include "support/SignInProbes.h"
#include "support/TestRegistry.h"

namespace {

constexpr int deadline = 60000;

const QByteArray kScene = R"(
import QtQuick
import Ormiva

Window {
    id: window
    required property CoreClient client
    width: 1200
    height: 900
    color: Theme.surface0

    WelcomeView {
        objectName: "welcome"
        anchors.fill: parent
        client: window.client
    }
}
)";

}  // namespace

// The welcome page over a real core client with fixture engines: the engine cards in as many
// columns as the width allows, and "Add a folder" asking the window for its folder panel.
class WelcomeViewTest : public QObject {
    Q_OBJECT

    ScratchHome home_;
    QTemporaryDir runtimeDir_;
    QTemporaryDir data_;
    SignInProbes probes_;
    std::unique_ptr<CoreClient> client_;
    std::unique_ptr<AppSettings> settings_;
    std::unique_ptr<Theme> theme_;

private slots:
    void initTestCase() {
        qputenv("XDG_RUNTIME_DIR", runtimeDir_.path().toLocal8Bit());
        settings_ = std::make_unique<AppSettings>(home_.filePath(QStringLiteral("settings")));
        theme_ = std::make_unique<Theme>(settings_.get(), nullptr);
        QVERIFY(probes_.answer(QStringLiteral("auth-status"), R"({"loggedIn": true})"));
        QVERIFY(probes_.answer(QStringLiteral("login-status"), "Not logged in\n"));
        for (const char* variable : {"QV_ENGINE_BINARY_CLAUDE", "QV_ENGINE_BINARY_CODEX", "QV_ENGINE_BINARY_KIMI"})
            SignInProbes::install(variable);
        client_ = std::make_unique<CoreClient>(data_.path());
        QTRY_COMPARE_WITH_TIMEOUT(client_->auth().size(), 3, deadline);
    }
    // Ends the client while the probes, the directories and the settings still exist. Left to
    // member destruction, the theme and the settings would go first.
    void cleanupTestCase() { client_.reset(); }

    void columnsFollowTheWidth() {
        QmlScene scene;
        QVERIFY2(scene.load(kScene, {{QStringLiteral("client"), QVariant::fromValue(client_.get())}}),
                 qPrintable(scene.error));
        struct Case {
            int width;
            int columns;
        };
        for (const Case test : {Case{480, 1}, Case{1200, 3}}) {
            scene.window->resize(test.width, 900);
            // The new layout may arrive only after events have run, so wait for the grid's column
            // count before measuring any card.
            QTRY_COMPARE(scene.find(QStringLiteral("engineCards"))->property("columns").toInt(), test.columns);
            QSet<int> columns;
            qreal right = 0;
            for (const Engine& engine : knownEngines()) {
                QQuickItem* card = scene.find(QStringLiteral("engineCard_") + binaryName(engine));
                QVERIFY(card->width() >= 250);
                // Counts columns by distinct left edges: three stacked cards share one x and give
                // 1, three side by side give 3. Rounding keeps fractions of a pixel from adding a
                // column.
                columns.insert(qRound(card->mapToScene({0, 0}).x()));
                right = std::max(right, card->mapToScene({card->width(), 0}).x());
            }
            QCOMPARE(columns.size(), test.columns);
            // A centred block 920 wide ends at (width + 920) / 2. At 1200 that is 1060; at 480 it
            // would be 700, so the window's own edge, 480, is the limit.
            QVERIFY(right <= std::min(test.width, (test.width + 920) / 2));
            for (const QString& appearance : {QStringLiteral("dark"), QStringLiteral("light")}) {
                settings_->setAppearance(appearance);
                QTRY_VERIFY(QmlScene::fillsSettled(scene.window->contentItem()));
                scene.screenshot(QStringLiteral("welcome-%1-%2").arg(test.width).arg(appearance));
            }
        }

        QList<QPair<QString, QVariant>> posted;
        // Declared after the list, so it is destroyed first and takes the connection with it; the
        // lambda can't append to a list that is gone.
        QObject context;
        connect(&CommandBus::shared(), &CommandBus::posted, &context,
                [&](const QString& name, const QVariant& object) { posted.append({name, object}); });
        QTest::mouseClick(scene.window.get(), Qt::LeftButton, {},
                          QmlScene::centre(scene.find(QStringLiteral("addFolderButton"))));
        QCOMPARE(posted.size(), 1);
        QCOMPARE(posted.first().first, QStringLiteral("qv.openWorkspace"));
        // An invalid variant means the command carries no folder: the page only asks, and names no
        // path itself.
        QVERIFY(!posted.first().second.isValid());
    }
};

ORMIVA_TEST_MAIN(WelcomeViewTest)
#include "welcome_view_test.moc"
