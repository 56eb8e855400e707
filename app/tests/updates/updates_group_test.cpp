// The Updates group as a user meets it: unconfigured, downloading, ready; its buttons, switch and
// channel chips clicked in a real scene, with screenshots of each state.

#include <QTemporaryDir>
#include <QtTest>

#include "foundation/UserDefaults.h"
#include "support/OwnInstallFolder.h"
#include "support/QmlScene.h"
#include "support/ScratchHome.h"
#include "support/TestRegistry.h"
#include "test_paths.h"
#include "updates/FeedUpdateBackend.h"
#include "updates/UpdateTexts.h"
#include "updates/Updater.h"

namespace {

// Root of each test's scene. The updater property is required, so a load has to supply it as an
// initial property; the tests pass a pointer to an Updater on their own stack.
const QByteArray kScene = R"(
import QtQuick
import Ormiva
Window {
    id: root
    required property Updater updater
    width: 620
    height: 520
    color: Theme.surface0
    UpdatesGroup {
        x: 20
        y: 20
        width: 580
        updater: root.updater
    }
}
)";

// Builds the lookup an Updater reads its configuration through. A key that is not in the map
// yields an invalid QVariant, so with configured false the version and build are known while the
// feed address and public key come back empty.
UpdateConfiguration::Bundle bundle(bool configured) {
    QVariantMap entries{{UpdateConfiguration::versionKey, QStringLiteral("1.0.0")},
                        {UpdateConfiguration::buildKey, QStringLiteral("1")}};
    if (configured) {
        // The loopback address keeps whatever the updater might request on this machine.
        entries[UpdateConfiguration::feedURLKey] = QStringLiteral("https://127.0.0.1:9/feed.xml");
        // Encoded as Base64, the 32 bytes become 44 ASCII characters, which fromLatin1 turns into
        // a QString unchanged.
        entries[UpdateConfiguration::publicKeyKey] = QString::fromLatin1(QByteArray(32, 'k').toBase64());
    }
    // The map is captured by value because the returned function outlives this call; a reference
    // would dangle as soon as the updater looked up a key.
    return [entries](const QString& key) { return entries.value(key); };
}

// Only the version, archive and notes address are set; the other fields of the item keep their
// defaults. An empty or non-https notes address would change whether the notes row is offered.
FeedItem release(const QString& version, const QString& notes) {
    FeedItem item;
    item.version = version;
    item.archive = QUrl(QStringLiteral("https://127.0.0.1:9/a.tar.xz"));
    item.releaseNotes = QUrl(notes);
    return item;
}

// Reads the text from the first descendant named explanationLine. On an empty list value(0) gives
// a null pointer, so a row without that line yields an empty string and the caller's comparison
// fails with a readable message instead of a crash.
QString shownText(QQuickItem* row) {
    QQuickItem* detail = QmlScene::findItems(row, QStringLiteral("explanationLine")).value(0);
    return detail ? detail->property("text").toString() : QString();
}

}  // namespace

// Tests declare the Updater before the QmlScene, and that order matters: locals are destroyed in
// reverse, so the scene that points at the updater goes first. One object runs all the test
// functions, which is why the folder is shared between them and the stored preferences have to be
// cleared in init.
class UpdatesGroupTest : public QObject {
    Q_OBJECT

    ScratchHome home_;
    QTemporaryDir folder_;

    // Places the install root and the result file inside folder_, so an updater in these tests is
    // pointed at a temporary folder and not at a real installation.
    UpdateHost host() const {
        UpdateHost host;
        host.installRoot = ownInstallFolder(folder_.filePath(QStringLiteral("ormiva")));
        host.installer = QString::fromStdString(ORMIVA_UPDATE_INSTALLER);
        host.resultFile = folder_.filePath(QStringLiteral("update-result"));
        return host;
    }

    // False both for an item that was never created and for one that exists but is hidden.
    // isVisible also takes the parents into account, so an item inside a hidden row counts as not
    // shown.
    static bool shown(QmlScene& scene, const char* name) {
        QQuickItem* item = scene.find(QLatin1String(name));
        return item && item->isVisible();
    }

private slots:
    // Qt Test calls init before each test function and before each data row. Removing the
    // preferences file keeps the beta channel and the switched-off checks stored by channelChips
    // from leaking into another test; when there is no file yet, remove merely returns false.
    void init() { QFile::remove(UserDefaults::filePath(QLatin1String(UserDefaults::appDomain))); }

    void unconfigured() {
        Updater updater(bundle(false), host());
        updater.start();
        QmlScene scene;
        QVERIFY2(scene.load(kScene, {{QStringLiteral("updater"), QVariant::fromValue(&updater)}}),
                 qPrintable(scene.error));
        QCOMPARE(shownText(scene.find(QStringLiteral("versionRow"))), Updater::version());
        QVERIFY(!scene.find(QStringLiteral("checkNow"))->isEnabled());
        QVERIFY(QmlScene::showsText(scene.window->contentItem(),
                                    QStringLiteral("Updates are not configured in this build")));
        QVERIFY(QmlScene::showsText(scene.window->contentItem(), QStringLiteral("Last checked: Never")));
        // The item name doubles as the failure message, since otherwise a failure in the loop
        // would not say which of the three rows was showing.
        for (const char* absent : {"readyRow", "statusRow", "releaseNotesRow"}) QVERIFY2(!shown(scene, absent), absent);

        // These three clicks must have no effect. In channelChips, where the updater is
        // configured, the same switch turns checking off and the same chip selects beta; here
        // checking stays on, the channel stays stable and no status appears.
        QmlScene::clickShown(scene.window.get(), QStringLiteral("checkAutomatically"));
        QmlScene::clickShown(scene.window.get(), QStringLiteral("channelBeta"));
        QmlScene::clickShown(scene.window.get(), QStringLiteral("checkNow"));
        QVERIFY(updater.automaticallyChecks());
        QCOMPARE(updater.channel(), UpdateChannel::stable);
        QVERIFY(!updater.status());
        qInfo() << "screenshot:" << scene.screenshot(QStringLiteral("updates_group_unconfigured"));
    }

    void downloadingOffersCancel() {
        Updater updater(bundle(true), host());
        updater.start();
        // Casting to a reference throws std::bad_cast if the updater chose another backend, so the
        // test ends there and never works through a null pointer. The test then plays the driver's
        // part by calling the backend directly, with no download behind it.
        auto& backend = dynamic_cast<FeedUpdateBackend&>(updater.backend());
        QmlScene scene;
        QVERIFY2(scene.load(kScene, {{QStringLiteral("updater"), QVariant::fromValue(&updater)}}),
                 qPrintable(scene.error));
        QVERIFY(scene.find(QStringLiteral("checkNow"))->isEnabled());
        QVERIFY(!shown(scene, "unavailableNote"));
        int cancelled = 0;
        // The callback is what the backend runs to cancel the download; counting its calls shows
        // below that one click cancels exactly once.
        backend.downloadBegan([&] { ++cancelled; });
        backend.downloadLengthKnown(1048576);
        // The expected text counts in decimal units: 524288 / 1000 is 524 KB, where division by
        // 1024 would give 512 KB, and 1048576 bytes come out as 1 MB.
        backend.downloadReceived(524288);
        // The wait lets the event loop carry the backend's change into the scene. Once the row is
        // visible, its text and buttons are checked without further waiting.
        QTRY_VERIFY(shown(scene, "statusRow"));
        QCOMPARE(shownText(scene.find(QStringLiteral("statusRow"))),
                 QStringLiteral("Downloading update · 524 KB of 1 MB"));
        QVERIFY(shown(scene, "cancelUpdate"));
        QVERIFY(!shown(scene, "retryRelaunch"));
        QVERIFY(!scene.find(QStringLiteral("checkNow"))->isEnabled());
        qInfo() << "screenshot:" << scene.screenshot(QStringLiteral("updates_group_downloading"));

        QmlScene::clickShown(scene.window.get(), QStringLiteral("cancelUpdate"));
        // Compared without a retry, so the cancel callback must have run by the time clickShown
        // returns. The status text on the next line is allowed to follow later.
        QCOMPARE(cancelled, 1);
        QTRY_COMPARE(shownText(scene.find(QStringLiteral("statusRow"))), QStringLiteral("Update canceled"));
        QVERIFY(!shown(scene, "cancelUpdate"));
        QVERIFY(scene.find(QStringLiteral("checkNow"))->isEnabled());
    }

    void readyInstallsOnClick() {
        Updater updater(bundle(true), host());
        updater.start();
        auto& backend = dynamic_cast<FeedUpdateBackend&>(updater.backend());
        QmlScene scene;
        QVERIFY2(scene.load(kScene, {{QStringLiteral("updater"), QVariant::fromValue(&updater)}}),
                 qPrintable(scene.error));
        // Stays empty until the user chooses. The lambda below writes to it by reference when the
        // click arrives, so a reply given too early or of the wrong kind shows up in the
        // comparison after the click.
        QString reply;
        // Reports the update as already at the installing stage, which takes the group straight to
        // its ready row without any download calls first.
        backend.updateFound(release(QStringLiteral("1.2.0"), QStringLiteral("https://127.0.0.1:9/notes")),
                            FeedUpdaterDriver::installingStage, [&](FeedChoice choice) {
                                reply =
                                    choice == FeedChoice::install ? QStringLiteral("install") : QStringLiteral("other");
                            });
        QTRY_VERIFY(shown(scene, "readyRow"));
        QCOMPARE(shownText(scene.find(QStringLiteral("readyRow"))), QStringLiteral("1.2.0"));
        QVERIFY(shown(scene, "releaseNotesRow"));
        QVERIFY(!shown(scene, "cancelUpdate"));
        QVERIFY(QmlScene::showsText(scene.window->contentItem(), QStringLiteral("Update ready · 1.2.0")));
        QCOMPARE(scene.find(QStringLiteral("installHelp"))->property("text").toString(),
                 QStringLiteral("Install 1.2.0 and relaunch Ormiva"));
        qInfo() << "screenshot:" << scene.screenshot(QStringLiteral("updates_group_ready"));

        QmlScene::clickShown(scene.window.get(), QStringLiteral("installAndRelaunch"));
        QCOMPARE(reply, QStringLiteral("install"));
        QTRY_VERIFY(!shown(scene, "readyRow"));
        // The state is compared together with its version, so installing some other release would
        // fail here too.
        QCOMPARE(updater.state(), UpdateState::installing(QStringLiteral("1.2.0")));
    }

    // Qt Test pairs this table with the function of the same name without the suffix and runs that
    // once per row. The rule is checked on UpdateTexts directly, so no scene is needed.
    void releaseNotesOnlyOverHttps_data() {
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("offered");
        QTest::newRow("https") << "https://updates.example.org/notes" << true;
        QTest::newRow("http") << "http://updates.example.org/notes" << false;
        QTest::newRow("file") << "file:///etc/passwd" << false;
        // A bare file name parses as a relative QUrl with an empty scheme, so it must be refused
        // just as http and file are.
        QTest::newRow("no scheme") << "notes.html" << false;
    }

    void releaseNotesOnlyOverHttps() {
        QFETCH(QString, address);
        QFETCH(bool, offered);
        QCOMPARE(UpdateTexts::offersReleaseNotes(QUrl(address)), offered);
    }

    // Picking the selected chip again stores nothing; picking the other stores it.
    void channelChips() {
        Updater updater(bundle(true), host());
        updater.start();
        QmlScene scene;
        QVERIFY2(scene.load(kScene, {{QStringLiteral("updater"), QVariant::fromValue(&updater)}}),
                 qPrintable(scene.error));
        // Created after the scene has loaded, so it counts only signals caused by the clicks that
        // follow.
        QSignalSpy preferences(&updater, &Updater::preferencesChanged);
        QmlScene::clickShown(scene.window.get(), QStringLiteral("channelStable"));
        QCOMPARE(preferences.count(), 0);
        // Checks that the key is absent altogether, which is stricter than reading back the stable
        // channel: a stored default would pass a comparison of values but not this.
        QVERIFY(!UserDefaults::standard()->contains(QLatin1String(UpdateConfiguration::channelKey)));
        QmlScene::clickShown(scene.window.get(), QStringLiteral("channelBeta"));
        QCOMPARE(updater.channel(), UpdateChannel::beta);
        // Reads the preference store itself with an empty fallback, so the match can only come
        // from a value that was really written.
        QCOMPARE(UserDefaults::textValue(QLatin1String(UpdateConfiguration::channelKey), {}), QStringLiteral("beta"));
        // The chip learns of the new channel through the updater, so its selected property gets
        // time to catch up.
        QTRY_VERIFY(scene.find(QStringLiteral("channelBeta"))->property("selected").toBool());
        QmlScene::clickShown(scene.window.get(), QStringLiteral("checkAutomatically"));
        QVERIFY(!updater.automaticallyChecks());
    }

    void lastChecked_data() {
        QTest::addColumn<qint64>("secondsAgo");
        QTest::addColumn<QString>("text");
        // A negative age marks a check that never happened. The explicit qint64 casts are needed
        // because the type of each value must match its column exactly.
        QTest::newRow("never") << qint64(-1) << QStringLiteral("Last checked: Never");
        QTest::newRow("seconds") << qint64(20) << QStringLiteral("Last checked 20 sec. ago");
        // 5 * 60 + 30 is 330 seconds, or five and a half minutes; the expected 5 shows that the
        // remainder is dropped, not rounded up.
        QTest::newRow("minutes") << qint64(5 * 60 + 30) << QStringLiteral("Last checked 5 min. ago");
        QTest::newRow("hours") << qint64(2 * 3600) << QStringLiteral("Last checked 2 hr. ago");
        QTest::newRow("days") << qint64(3 * 86400) << QStringLiteral("Last checked 3 days ago");
    }

    void lastChecked() {
        QFETCH(qint64, secondsAgo);
        QFETCH(QString, text);
        const QDateTime now = QDateTime::currentDateTime();
        // The same now serves to compute the past moment and to measure from it, so time passing
        // during the test cannot alter the age. A null QDateTime stands for never.
        QCOMPARE(UpdateTexts::lastChecked(secondsAgo < 0 ? QDateTime() : now.addSecs(-secondsAgo), now), text);
    }
};

ORMIVA_TEST_MAIN(UpdatesGroupTest)
#include "updates_group_test.moc"
