// The top bar's update pill: absent in every state but a ready update, one click installs it.

#include <QTemporaryDir>
#include <QtTest>

#include "foundation/UserDefaults.h"
#include "support/OwnInstallFolder.h"
#include "support/QmlScene.h"
#include "support/ScratchHome.h"
#include "support/TestRegistry.h"
#include "test_paths.h"
#include "updates/FeedUpdateBackend.h"
#include "updates/Updater.h"

namespace {

// The pill in a strip laid out as the top bar's actions are, beside a neighbour that shows its room.
const QByteArray kScene = R"(
import QtQuick
import QtQuick.Layouts
import Ormiva
Window {
    id: root
    required property Updater updater
    width: 360
    height: 52
    color: Theme.surface0
    RowLayout {
        objectName: "actions"
        anchors.right: parent.right
        anchors.rightMargin: 16
        anchors.verticalCenter: parent.verticalCenter
        spacing: 4
        UpdatePill { updater: root.updater }
        IconButtonStyle { objectName: "neighbour"; symbol: "plus" }
    }
}
)";

}  // namespace

// Both tests play the feed's part themselves: they call the backend's reporting methods directly
// and watch the pill in a loaded scene, so each update state arrives at a known moment.
class UpdatePillTest : public QObject {
    Q_OBJECT

    ScratchHome home_;
    // Shared by both tests, so each makeUpdater() call asks for the same install folder path
    // again.
    QTemporaryDir folder_;

    // Hands back an updater that has already been started, with a configuration the gate accepts.
    // A refused configuration would leave the disabled backend in place, and the tests could not
    // drive it.
    std::unique_ptr<Updater> makeUpdater() {
        // The key has to decode to exactly 32 bytes, hence the Base64 of 32 repeated characters.
        const QVariantMap entries{
            {UpdateConfiguration::feedURLKey, QStringLiteral("https://127.0.0.1:9/feed.xml")},
            {UpdateConfiguration::publicKeyKey, QString::fromLatin1(QByteArray(32, 'k').toBase64())},
            {UpdateConfiguration::versionKey, QStringLiteral("2.9.0")}};
        UpdateHost host;
        host.installRoot = ownInstallFolder(folder_.filePath(QStringLiteral("ormiva")));
        host.installer = QString::fromStdString(ORMIVA_UPDATE_INSTALLER);
        // The lookup holds its own copy of the entries, so it stays usable after this function
        // returns.
        auto updater = std::make_unique<Updater>([entries](const QString& key) { return entries.value(key); }, host);
        updater->start();
        return updater;
    }

    static FeedItem release(const QString& version) {
        FeedItem item;
        item.version = version;
        item.archive = QUrl(QStringLiteral("https://127.0.0.1:9/a.tar.xz"));
        return item;
    }

private slots:
    void showsOnlyWhenReadyAndInstallsOnClick() {
        // Declared before the scene, which is given a bare pointer to it: locals are destroyed in
        // reverse order, so the scene goes first.
        auto updater = makeUpdater();
        // Casting to a reference throws std::bad_cast on another backend type, so the test stops
        // here instead of driving the wrong one.
        auto& backend = dynamic_cast<FeedUpdateBackend&>(updater->backend());
        QmlScene scene;
        QVERIFY2(scene.load(kScene, {{QStringLiteral("updater"), QVariant::fromValue(updater.get())}}),
                 qPrintable(scene.error));
        QQuickItem* pill = scene.find(QStringLiteral("updatePill"));
        QQuickItem* neighbour = scene.find(QStringLiteral("neighbour"));
        // Baseline position, measured while the pill is still hidden.
        const qreal alone = neighbour->mapToScene({}).x();
        // The row is anchored on its right, so the neighbour keeps its x with or without the pill;
        // the zero implicit width is what shows that the pill itself claims no space.
        const auto takesNoRoom = [&] {
            return !pill->isVisible() && pill->implicitWidth() == 0 && neighbour->mapToScene({}).x() == alone;
        };
        QVERIFY(takesNoRoom());

        // A running check is an update state too, yet it must not bring up the pill.
        backend.userCheckBegan([] {});
        QVERIFY(takesNoRoom());
        QString reply;
        backend.validUpdateFound(release(QStringLiteral("2.10.3")));
        // The backend keeps this reply unanswered until the user decides, so reply stays empty up
        // to the click.
        backend.readyToInstall([&](FeedChoice choice) { reply = choice == FeedChoice::install ? "install" : "other"; });
        QTRY_VERIFY(pill->isVisible());
        QQuickItem* text = scene.find(QStringLiteral("updatePillText"));
        QCOMPARE(text->property("text").toString(), QStringLiteral("Update ready · 2.10.3"));
        // A second line would mean the label wrapped in the narrow strip.
        QCOMPARE(text->property("lineCount").toInt(), 1);
        QCOMPARE(scene.find(QStringLiteral("updatePillHelp"))->property("text").toString(),
                 QStringLiteral("Install 2.10.3 and relaunch Ormiva"));
        // The row lays itself out again on its next polish.
        QTRY_VERIFY(neighbour->mapToScene({}).x() == alone &&
                    pill->mapToScene({}).x() + pill->width() <= neighbour->mapToScene({}).x());
        qInfo() << "screenshot:" << scene.screenshot(QStringLiteral("update_pill_ready"));

        QmlScene::clickShown(scene.window.get(), QStringLiteral("updatePill"));
        // Compared without waiting: the click has to answer the feed updater before clickShown()
        // returns.
        QCOMPARE(reply, QStringLiteral("install"));
        QCOMPARE(updater->state(), UpdateState::installing(QStringLiteral("2.10.3")));
        QTRY_VERIFY(takesNoRoom());
    }

    // A click that lands after the update stopped being ready does nothing.
    void aLateClickDoesNothing() {
        auto updater = makeUpdater();
        auto& backend = dynamic_cast<FeedUpdateBackend&>(updater->backend());
        QmlScene scene;
        QVERIFY2(scene.load(kScene, {{QStringLiteral("updater"), QVariant::fromValue(updater.get())}}),
                 qPrintable(scene.error));
        QString reply;
        backend.validUpdateFound(release(QStringLiteral("2.10.3")));
        backend.readyToInstall([&](FeedChoice) { reply = QStringLiteral("answered"); });
        QQuickItem* pill = scene.find(QStringLiteral("updatePill"));
        QTRY_VERIFY(pill->isVisible());
        // Taken while the pill is still shown, then used for both press and release, since the
        // pill may be gone by the time the button comes up.
        const QPoint centre = QmlScene::centre(pill);
        QTest::mousePress(scene.window.get(), Qt::LeftButton, {}, centre);
        // Failing between press and release makes one click span two states: it begins on a ready
        // update and ends with none.
        backend.updaterFailed(QStringLiteral("withdrawn"), [] {});
        QTest::mouseRelease(scene.window.get(), Qt::LeftButton, {}, centre);
        // Still empty, because the failure drops the pending reply without calling it.
        QCOMPARE(reply, QString());
        QCOMPARE(updater->state(), UpdateState::none());
    }
};

ORMIVA_TEST_MAIN(UpdatePillTest)
#include "update_pill_test.moc"
