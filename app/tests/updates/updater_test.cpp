// The updater's configuration gate, its stored preferences, and what the working backend reports
// for each step of the feed updater, in sequence.

#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>
#include <cmath>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>

#include "foundation/UserDefaults.h"
#include "support/OwnInstallFolder.h"
#include "support/ScratchHome.h"
#include "support/TestRegistry.h"
#include "test_paths.h"
#include "updates/FeedUpdateBackend.h"
#include "updates/Updater.h"

namespace {

// 32 bytes become 44 Base64 characters, the last one "=" padding. The rows that damage a key
// insert a character after the tenth, well inside the text.
const QString key32 = QString::fromLatin1(QByteArray(32, 'k').toBase64());

// Wraps a map as the lookup the updater reads its build entries through. The map is copied into
// the closure, and a key that is absent yields an invalid QVariant, which is how the tests express
// a missing entry.
UpdateConfiguration::Bundle bundle(const QVariantMap& entries) {
    return [entries](const QString& key) { return entries.value(key); };
}

// A complete configuration that passes the gate. The build number is text on purpose: the
// version() rows show that a number of another type is not accepted.
UpdateConfiguration::Bundle configured(const QString& version = QStringLiteral("1.0.0")) {
    return bundle({{UpdateConfiguration::feedURLKey, QStringLiteral("https://127.0.0.1:9/feed.xml")},
                   {UpdateConfiguration::publicKeyKey, key32},
                   {UpdateConfiguration::versionKey, version},
                   {UpdateConfiguration::buildKey, QStringLiteral("7")}});
}

// Reads the preference store directly instead of asking the Updater, so a test can tell a value
// that was written from a default held in memory. Nothing written gives an invalid QVariant.
QVariant stored(const char* key) { return UserDefaults::standard()->value(QLatin1String(key)); }

// Everything a step is judged by. The comparison covers all five fields, so each row must also
// spell out what should not have changed.
struct Seen {
    QString state;
    QString status;
    bool canCancel = false;
    bool canRetryInstall = false;
    QString reply;  // the last answer given to the feed updater, "" for none
    bool operator==(const Seen&) const = default;
};

// Turns the answer into text so that a failing step can print it and "" can stand for no answer.
QString choiceName(FeedChoice choice) {
    switch (choice) {
        case FeedChoice::install: return QStringLiteral("install");
        case FeedChoice::skip: return QStringLiteral("skip");
        case FeedChoice::dismiss: return QStringLiteral("dismiss");
    }
    // Reached only by a value outside the three enumerators; leaving out a default case lets
    // compilers warn when one is added.
    return {};
}

// Builds a release as the feed would describe it. Passing false for withArchive leaves the archive
// URL empty, which makes the release information-only.
FeedItem item(const QString& version, bool majorUpgrade = false, bool withArchive = true) {
    FeedItem found;
    found.version = version;
    found.majorUpgrade = majorUpgrade;
    if (withArchive) found.archive = QUrl(QStringLiteral("https://127.0.0.1:9/a.tar.xz"));
    found.releaseNotes = QUrl(QStringLiteral("https://127.0.0.1:9/notes.html"));
    return found;
}

// One report (or user action) and what the backend shows after it.
struct Step {
    // Writing "struct Script" here also declares that type in this namespace, which is needed
    // because its definition comes after Step.
    std::function<void(FeedUpdateBackend&, struct Script&)> act;
    Seen seen;
};

// Records what the backend calls back. The handlers capture this object by address, so it must
// stay where it is for as long as the backend may call them.
struct Script {
    QString reply;
    int cancelled = 0;
    int retried = 0;
    int acknowledged = 0;
    // Each answer overwrites the one before. A reply seen at a later step may therefore be left
    // over from an earlier question.
    FeedUpdaterDriver::Reply replyHandler() {
        return [this](FeedChoice choice) { reply = choiceName(choice); };
    }
    // Counts calls instead of setting a flag, so a cancel delivered twice would show.
    FeedUpdaterDriver::Handler cancelHandler() {
        return [this] { ++cancelled; };
    }
};

}  // namespace

// Runs without a window. Tests of the gate and preferences build an Updater with an empty host;
// tests of the reports build a FeedUpdateBackend, or start an Updater, with the host from
// options().
class UpdaterTest : public QObject {
    Q_OBJECT

    ScratchHome home_;
    QTemporaryDir folder_;

    // Supplies what a working backend needs: a configuration read through the real gate, the
    // running version, and a host whose install folder and result file lie in the temporary
    // folder. Dereferencing the result of read() relies on configured() passing the gate.
    FeedUpdater::Options options() const {
        UpdateHost host;
        host.installRoot = ownInstallFolder(folder_.filePath(QStringLiteral("ormiva")));
        host.installer = QString::fromStdString(ORMIVA_UPDATE_INSTALLER);
        host.resultFile = folder_.filePath(QStringLiteral("update-result"));
        return {*UpdateConfiguration::read(configured()), QStringLiteral("1.0.0"), host};
    }

private slots:
    // Qt Test calls init() before every test function and again before every data row. Deleting
    // the preferences file keeps a channel or automatic-check setting stored by one row from
    // deciding the next.
    void init() { QFile::remove(UserDefaults::filePath(QLatin1String(UserDefaults::appDomain))); }

    // Each refused row breaks one thing and keeps the other value good, so a failure points at a
    // single rule.
    void configurationGate_data() {
        QTest::addColumn<QVariant>("feed");
        QTest::addColumn<QVariant>("key");
        QTest::addColumn<bool>("configured");
        const QString feed = QStringLiteral("https://updates.example.org/feed.xml");
        // Encodes keys of any length as well-formed Base64, so the 31-byte and 33-byte rows can be
        // refused only for their length.
        const auto keyOf = [](int bytes) { return QVariant(QString::fromLatin1(QByteArray(bytes, 'z').toBase64())); };
        QTest::newRow("https with a 32-byte key") << QVariant(feed) << QVariant(key32) << true;
        // White space around either value, line breaks included, is trimmed before checking.
        // Compare the row with a space inside the key, which is refused.
        QTest::newRow("padded values") << QVariant(QStringLiteral("  \n") + feed + QStringLiteral(" \n"))
                                       << QVariant(QStringLiteral("\t") + key32 + QStringLiteral("\n ")) << true;
        // Refused although URL schemes are case-insensitive and QUrl would lower-case this one:
        // the gate wants the scheme written in small letters.
        QTest::newRow("HTTPS in capitals")
            << QVariant(QStringLiteral("HTTPS://updates.example.org/feed.xml")) << QVariant(key32) << false;
        QTest::newRow("http") << QVariant(QStringLiteral("http://updates.example.org/feed.xml")) << QVariant(key32)
                              << false;
        // Three slashes leave the host empty, so the scheme alone does not make an address
        // acceptable.
        QTest::newRow("no host") << QVariant(QStringLiteral("https:///feed.xml")) << QVariant(key32) << false;
        QTest::newRow("empty feed") << QVariant(QString()) << QVariant(key32) << false;
        QTest::newRow("feed not text") << QVariant(true) << QVariant(key32) << false;
        QTest::newRow("no feed") << QVariant() << QVariant(key32) << false;
        QTest::newRow("key of 31 bytes") << QVariant(feed) << keyOf(31) << false;
        QTest::newRow("key of 33 bytes") << QVariant(feed) << keyOf(33) << false;
        // By default QByteArray::fromBase64 skips characters outside the alphabet, and this text
        // would then decode to the same 32 good bytes. The row holds the gate to strict decoding.
        QTest::newRow("key with a stray character")
            << QVariant(feed) << QVariant(key32.left(10) + QLatin1Char('!') + key32.mid(10)) << false;
        QTest::newRow("key with a space inside")
            << QVariant(feed) << QVariant(key32.left(10) + QLatin1Char(' ') + key32.mid(10)) << false;
        QTest::newRow("empty key") << QVariant(feed) << QVariant(QString()) << false;
    }

    // Whatever is wrong with the entries, the user sees the same reason. The host is left empty
    // because the verdict depends on the two entries alone at this point.
    void configurationGate() {
        QFETCH(QVariant, feed);
        QFETCH(QVariant, key);
        QFETCH(bool, configured);
        Updater updater(bundle({{UpdateConfiguration::feedURLKey, feed}, {UpdateConfiguration::publicKeyKey, key}}),
                        UpdateHost());
        QCOMPARE(updater.unavailableReason(),
                 configured ? std::nullopt
                            : std::optional<QString>(QStringLiteral("Updates are not configured in this build")));
        QCOMPARE(updater.state(), UpdateState::none());
        // Expected for the accepted rows as well: start() has not been called, and a good
        // configuration alone does not allow a check.
        QVERIFY(!updater.canCheckForUpdates());
    }

    // Only the exact text "beta" selects the beta channel. Other capitals, a trailing space or no
    // value at all fall back to stable, so a damaged preference never opts anyone into beta
    // releases.
    void storedChannel_data() {
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<QString>("channel");
        QTest::newRow("beta") << QVariant(QStringLiteral("beta")) << QStringLiteral("beta");
        QTest::newRow("Beta is stable") << QVariant(QStringLiteral("Beta")) << QStringLiteral("stable");
        QTest::newRow("beta with a space") << QVariant(QStringLiteral("beta ")) << QStringLiteral("stable");
        QTest::newRow("stable") << QVariant(QStringLiteral("stable")) << QStringLiteral("stable");
        QTest::newRow("missing") << QVariant() << QStringLiteral("stable");
    }

    void storedChannel() {
        QFETCH(QVariant, value);
        QFETCH(QString, channel);
        // Stored before the Updater is built. As start() is never called here, a newly built
        // updater must already report the right channel.
        UserDefaults::store(*UserDefaults::standard(), QLatin1String(UpdateConfiguration::channelKey), value);
        Updater updater(configured(), UpdateHost());
        // Read as a property by name, which gives the channel as text instead of the enumerator.
        QCOMPARE(updater.property("channel").toString(), channel);
    }

    // The user's preference comes first, then the build's entry, then "on". In the last row "soon"
    // is no Boolean, so it is passed over and the build's false decides; QVariant's own conversion
    // would have turned that text into true.
    void automaticChecksStartFromThePreferenceThenTheBuild_data() {
        QTest::addColumn<QVariant>("preference");
        QTest::addColumn<QVariant>("build");
        QTest::addColumn<bool>("expected");
        QTest::newRow("nothing: on") << QVariant() << QVariant() << true;
        QTest::newRow("build off") << QVariant() << QVariant(false) << false;
        QTest::newRow("preference wins") << QVariant(true) << QVariant(false) << true;
        QTest::newRow("preference off") << QVariant(false) << QVariant(true) << false;
        QTest::newRow("preference not a Boolean") << QVariant(QStringLiteral("soon")) << QVariant(false) << false;
    }

    void automaticChecksStartFromThePreferenceThenTheBuild() {
        QFETCH(QVariant, preference);
        QFETCH(QVariant, build);
        QFETCH(bool, expected);
        UserDefaults::store(*UserDefaults::standard(), QLatin1String(UpdateConfiguration::automaticallyChecksKey),
                            preference);
        // The build's entry goes by the same key as the stored preference; only the place it is
        // read from differs.
        Updater updater(bundle({{UpdateConfiguration::automaticallyChecksKey, build}}), UpdateHost());
        QCOMPARE(updater.automaticallyChecks(), expected);
    }

    // Same-value assignments write nothing; a change is stored at once, in an unconfigured build too.
    void preferencesAreStoredOnlyWhenTheyChange() {
        Updater updater(bundle({}), UpdateHost());
        QSignalSpy preferences(&updater, &Updater::preferencesChanged);
        // Stable and on are what an updater starts with when nothing is stored, so these two calls
        // assign the values it already has.
        updater.setChannel(UpdateChannel::stable);
        updater.setAutomaticallyChecks(true);
        QVERIFY(!stored(UpdateConfiguration::channelKey).isValid());
        QVERIFY(!stored(UpdateConfiguration::automaticallyChecksKey).isValid());
        QCOMPARE(preferences.count(), 0);
        // Goes through the text property, so the conversion from "beta" to the enumerator is
        // covered along with the setter.
        updater.setProperty("channel", QStringLiteral("beta"));
        updater.setAutomaticallyChecks(false);
        QCOMPARE(stored(UpdateConfiguration::channelKey).toString(), QStringLiteral("beta"));
        QCOMPARE(UserDefaults::boolean(stored(UpdateConfiguration::automaticallyChecksKey), true), false);
        // One signal for each real change and none for the two assignments at the top.
        QCOMPARE(preferences.count(), 2);
    }

    // Covers both outcomes of start(): without a feed the disabled backend stays, and with one a
    // feed backend is put in place exactly once.
    void startRunsOnceAndStaysDisabledWithoutAFeed() {
        Updater updater(bundle({}), UpdateHost());
        updater.start();
        QVERIFY(updater.started());
        QVERIFY(dynamic_cast<DisabledUpdateBackend*>(&updater.backend()));
        // With the disabled backend both requests are accepted and ignored: no state, no status
        // and no error.
        updater.checkForUpdates();
        updater.installAndRelaunch();
        QCOMPARE(updater.state(), UpdateState::none());
        QVERIFY(!updater.status());

        Updater working(configured(), options().host);
        working.start();
        // Kept to compare addresses after the second start(). A replaced backend would lose its
        // state and any reply it was holding.
        UpdateBackend* first = &working.backend();
        QVERIFY(dynamic_cast<FeedUpdateBackend*>(first));
        working.start();
        QCOMPARE(&working.backend(), first);
        QVERIFY(working.canCheckForUpdates());
    }

    // The backend's start failure reaches the updater's status; the state stays none.
    void aMissingInstallerIsToldAtStart() {
        // All else in the host is good, so the missing installer is the only thing start() can
        // complain about.
        UpdateHost host = options().host;
        host.installer = folder_.filePath(QStringLiteral("nowhere/ormiva-update-install"));
        Updater updater(configured(), host);
        updater.start();
        // This failure is reported through status(), path included, unlike a folder that cannot be
        // written, which the next test finds in unavailableReason().
        QCOMPARE(updater.status(),
                 std::optional<QString>(QStringLiteral("Updates could not start: The installer program is missing: ") +
                                        host.installer));
        QCOMPARE(updater.state(), UpdateState::none());
        QVERIFY(!updater.canCheckForUpdates());
    }

    // An install in a folder this account may not write is updated by its owner: the updater says
    // so from the start, naming the folder, and never fetches the feed.
    void anInstallOnlyItsOwnerMayUpdateIsToldAtStart() {
        // A folder of its own, because it gets closed to writing and the shared one is needed by
        // other tests.
        QTemporaryDir owner;
        const QString parent = owner.filePath(QStringLiteral("opt"));
        UpdateHost host = options().host;
        // Must come before the folder is closed: this call is what creates the parent that chmod
        // or chattr then acts on.
        host.installRoot = ownInstallFolder(parent + QStringLiteral("/ormiva"));
        QVERIFY(!host.installRoot.isEmpty());
        // Closed to this account: by its mode, or for root (whom modes do not stop) by the
        // immutable flag.
        const QByteArray folder = QFile::encodeName(parent);
        // The effective user is the one whose rights count when files are written.
        const bool root = ::geteuid() == 0;
        if (root) {
            // QProcess::execute returns a negative number when the program cannot be started, so a
            // system without chattr skips the test as well.
            if (QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("+i"), parent}) != 0)
                QSKIP("this file system has no immutable flag to close a folder to root");
        } else {
            // 0555 leaves reading and entering allowed and takes writing away from everyone, the
            // owner included.
            QVERIFY(::chmod(folder.constData(), 0555) == 0);
        }
        // Runs on every way out, a failed check included, since those return early. It is declared
        // after the temporary folder and so runs before that folder is removed; while still
        // closed, its contents could not be deleted.
        const auto reopen = qScopeGuard([&] {
            if (root)
                QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("-i"), parent});
            else
                ::chmod(folder.constData(), 0755);
        });
        Updater updater(configured(), host);
        // Attached before start(), so that the change of reason made during the call is counted.
        QSignalSpy changed(&updater, &Updater::changed);
        updater.start();
        QCOMPARE(updater.unavailableReason(),
                 std::optional<QString>(
                     QStringLiteral("Updates of this install are made by its owner: this account cannot write to ") +
                     parent));
        QVERIFY(!changed.isEmpty());
        // Keeping the disabled backend is what ensures that no feed is fetched for such an
        // install.
        QVERIFY(dynamic_cast<DisabledUpdateBackend*>(&updater.backend()));
        QVERIFY(!updater.canCheckForUpdates());
        QVERIFY(!updater.status());
    }

    // The text needs both entries, and both as strings. The number 41 is treated like a missing
    // build number, so the whole label falls back to the development one.
    void version_data() {
        QTest::addColumn<QVariantMap>("entries");
        QTest::addColumn<QString>("version");
        QTest::newRow("both") << QVariantMap{{UpdateConfiguration::versionKey, QStringLiteral("2.10.3")},
                                             {UpdateConfiguration::buildKey, QStringLiteral("41")}}
                              << QStringLiteral("2.10.3 (41)");
        QTest::newRow("no build number") << QVariantMap{{UpdateConfiguration::versionKey, QStringLiteral("2.10.3")}}
                                         << QStringLiteral("Unbundled development build");
        QTest::newRow("build number not text")
            << QVariantMap{{UpdateConfiguration::versionKey, QStringLiteral("2")}, {UpdateConfiguration::buildKey, 41}}
            << QStringLiteral("Unbundled development build");
    }

    void version() {
        QFETCH(QVariantMap, entries);
        QFETCH(QString, version);
        // Called on the class with a lookup, so no updater has to exist to show the version.
        QCOMPARE(Updater::version(bundle(entries)), version);
    }

    // Units are powers of 1000, so 524288 bytes read 524 KB. Kilobytes carry no decimals,
    // megabytes one and gigabytes two, with trailing zeros dropped. 999999 would round to 1000 KB
    // and moves up to 1 MB instead. The largest input is cut to the signed 64-bit maximum, about
    // 9.22e18, hence 9.22 EB and not 18.45 EB.
    void fileSize_data() {
        QTest::addColumn<quint64>("bytes");
        QTest::addColumn<QString>("text");
        QTest::newRow("zero") << quint64(0) << QStringLiteral("Zero KB");
        QTest::newRow("one byte") << quint64(1) << QStringLiteral("1 byte");
        QTest::newRow("999 bytes") << quint64(999) << QStringLiteral("999 bytes");
        QTest::newRow("half a mebibyte") << quint64(524288) << QStringLiteral("524 KB");
        QTest::newRow("rounds up into MB") << quint64(999999) << QStringLiteral("1 MB");
        QTest::newRow("a mebibyte") << quint64(1048576) << QStringLiteral("1 MB");
        QTest::newRow("1.5 MB") << quint64(1500000) << QStringLiteral("1.5 MB");
        QTest::newRow("256 MiB") << quint64(268435456) << QStringLiteral("268.4 MB");
        QTest::newRow("GB") << quint64(1234567890) << QStringLiteral("1.23 GB");
        QTest::newRow("largest is clamped") << std::numeric_limits<quint64>::max() << QStringLiteral("9.22 EB");
    }

    void fileSize() {
        QFETCH(quint64, bytes);
        QFETCH(QString, text);
        QCOMPARE(FeedUpdateBackend::fileSize(bytes), text);
    }

    // The lambdas below build the steps, each making one call on the backend. Those with a
    // parameter return a closure holding a copy of it, so the rows remain valid after this
    // function ends.
    void reportsInSequence_data() {
        QTest::addColumn<QList<Step>>("steps");
        const auto check = [](FeedUpdateBackend& b, Script& s) { b.userCheckBegan(s.cancelHandler()); };
        // Stage 0 is an ordinary find; the row on the installing stage passes the other value.
        const auto found = [](const FeedItem& it, int stage = 0) {
            return [it, stage](FeedUpdateBackend& b, Script& s) { b.updateFound(it, stage, s.replyHandler()); };
        };
        const auto download = [](FeedUpdateBackend& b, Script& s) { b.downloadBegan(s.cancelHandler()); };
        const auto length = [](quint64 n) { return [n](FeedUpdateBackend& b, Script&) { b.downloadLengthKnown(n); }; };
        const auto data = [](quint64 n) { return [n](FeedUpdateBackend& b, Script&) { b.downloadReceived(n); }; };
        const auto extract = [](FeedUpdateBackend& b, Script&) { b.extractionBegan(); };
        const auto progress = [](double f) {
            return [f](FeedUpdateBackend& b, Script&) { b.extractionProgressed(f); };
        };
        const auto ready = [](FeedUpdateBackend& b, Script& s) { b.readyToInstall(s.replyHandler()); };
        const auto install = [](FeedUpdateBackend& b, Script&) { b.installAndRelaunch(); };
        const auto cancel = [](FeedUpdateBackend& b, Script&) { b.cancel(); };
        // The flag says whether the application has already quit. While it is false the backend
        // offers a retry.
        const auto installing = [](bool quit) {
            return [quit](FeedUpdateBackend& b, Script& s) { b.installing(quit, [&s] { ++s.retried; }); };
        };
        // An empty optional ends the cycle normally; a text ends it with that error.
        const auto cycle = [](std::optional<QString> error) {
            return [error](FeedUpdateBackend& b, Script&) { b.cycleFinished(error); };
        };
        const auto failed = [](FeedUpdateBackend& b, Script& s) {
            b.updaterFailed(QStringLiteral("boom"), [&s] { ++s.acknowledged; });
        };
        const QString checking = QStringLiteral("checking");
        const QString none = QStringLiteral("none");

        // The find is answered with "install" at once, and Script keeps that answer, so it shows
        // in every later step. Cancelling is offered while checking and downloading but not while
        // preparing. Progress is cut down, not rounded: 0.999 gives 99%. Values outside 0 to 1 are
        // clamped, so 1.5 gives 100% and -0.5 gives 0%, and NaN counts as 0%. The cycle ending
        // after ready changes nothing.
        QTest::newRow("check, download, prepare, ready, install") << QList<Step>{
            {check, {checking, QStringLiteral("Checking for updates…"), true, false, {}}},
            {found(item(QStringLiteral("1.2.0"))),
             {checking, QStringLiteral("Preparing 1.2.0…"), false, false, QStringLiteral("install")}},
            {download, {checking, QStringLiteral("Downloading update…"), true, false, QStringLiteral("install")}},
            {length(1048576),
             {checking, QStringLiteral("Downloading update…"), true, false, QStringLiteral("install")}},
            {data(524288),
             {checking, QStringLiteral("Downloading update · 524 KB of 1 MB"), true, false, QStringLiteral("install")}},
            {extract, {checking, QStringLiteral("Preparing update…"), false, false, QStringLiteral("install")}},
            {progress(0.999),
             {checking, QStringLiteral("Preparing update · 99%"), false, false, QStringLiteral("install")}},
            {progress(1.5),
             {checking, QStringLiteral("Preparing update · 100%"), false, false, QStringLiteral("install")}},
            {progress(std::nan("")),
             {checking, QStringLiteral("Preparing update · 0%"), false, false, QStringLiteral("install")}},
            {progress(-0.5),
             {checking, QStringLiteral("Preparing update · 0%"), false, false, QStringLiteral("install")}},
            {ready,
             {QStringLiteral("ready 1.2.0"), QStringLiteral("Update ready · 1.2.0"), false, false,
              QStringLiteral("install")}},
            {cycle(std::nullopt),
             {QStringLiteral("ready 1.2.0"), QStringLiteral("Update ready · 1.2.0"), false, false,
              QStringLiteral("install")}},
            {install,
             {QStringLiteral("installing 1.2.0"), QStringLiteral("Installing 1.2.0…"), false, false,
              QStringLiteral("install")}},
            {installing(false),
             {QStringLiteral("installing 1.2.0"), QStringLiteral("Waiting for Ormiva to quit…"), false, true,
              QStringLiteral("install")}},
            {installing(true),
             {QStringLiteral("installing 1.2.0"), QStringLiteral("Installing update…"), false, false,
              QStringLiteral("install")}},
        };
        // Without a known total the text shows only the amount received, with no "of" part and no
        // percentage.
        QTest::newRow("download without an announced length") << QList<Step>{
            {download, {checking, QStringLiteral("Downloading update…"), true, false, {}}},
            {data(12), {checking, QStringLiteral("Downloading update · 12 bytes"), true, false, {}}},
            {data(1500000), {checking, QStringLiteral("Downloading update · 1.5 MB"), true, false, {}}},
        };
        // Answered with "dismiss", not "skip". The state is already none when the cycle ends, so
        // the message about the manual upgrade survives instead of giving way to "No newer update
        // is available".
        QTest::newRow("a major upgrade is declined") << QList<Step>{
            {check, {checking, QStringLiteral("Checking for updates…"), true, false, {}}},
            {found(item(QStringLiteral("2.0.0"), true)),
             {none, QStringLiteral("Version 2.0.0 requires a manual upgrade"), false, false,
              QStringLiteral("dismiss")}},
            {cycle(std::nullopt),
             {none, QStringLiteral("Version 2.0.0 requires a manual upgrade"), false, false,
              QStringLiteral("dismiss")}},
        };
        // With no archive there is nothing to download, so it gets the same answer and text as a
        // major upgrade.
        QTest::newRow("an information-only release is declined") << QList<Step>{
            {found(item(QStringLiteral("1.5.0"), false, false)),
             {none, QStringLiteral("Version 1.5.0 requires a manual upgrade"), false, false,
              QStringLiteral("dismiss")}},
        };
        // The empty version passes the find step and is caught only at ready, where the earlier
        // "install" is replaced by "skip". The install request that follows finds nothing ready
        // and changes nothing.
        QTest::newRow("a missing version is skipped") << QList<Step>{
            {found(item(QString())),
             {checking, QStringLiteral("Preparing …"), false, false, QStringLiteral("install")}},
            {ready, {none, QStringLiteral("Update is missing its version"), false, false, QStringLiteral("skip")}},
            {install, {none, QStringLiteral("Update is missing its version"), false, false, QStringLiteral("skip")}},
        };
        // Such an update is already prepared, so it goes straight to ready. The reply stays empty
        // because the question is now held for the user to answer.
        QTest::newRow("found at the installing stage is ready") << QList<Step>{
            {found(item(QStringLiteral("1.2.0")), FeedUpdaterDriver::installingStage),
             {QStringLiteral("ready 1.2.0"), QStringLiteral("Update ready · 1.2.0"), false, false, {}}},
        };
        // The state returns to none at once, without waiting for the feed updater to report the
        // end of the cycle.
        QTest::newRow("cancel while downloading") << QList<Step>{
            {download, {checking, QStringLiteral("Downloading update…"), true, false, {}}},
            {cancel, {none, QStringLiteral("Update canceled"), false, false, {}}},
        };
        // Once extraction begins the offer to cancel is withdrawn, and a cancel that still arrives
        // leaves state and status as they were.
        QTest::newRow("cancel after extraction began does nothing") << QList<Step>{
            {download, {checking, QStringLiteral("Downloading update…"), true, false, {}}},
            {extract, {checking, QStringLiteral("Preparing update…"), false, false, {}}},
            {cancel, {checking, QStringLiteral("Preparing update…"), false, false, {}}},
        };
        // If a cycle ends while the state is still checking, no release was reported, and the
        // backend itself supplies the text saying so.
        QTest::newRow("a cycle ending in checking") << QList<Step>{
            {check, {checking, QStringLiteral("Checking for updates…"), true, false, {}}},
            {cycle(std::nullopt), {none, QStringLiteral("No newer update is available"), true, false, {}}},
        };
        // The same ending with an error: the error's text is put into the status and the state
        // still goes back to none.
        QTest::newRow("a cycle failing in checking") << QList<Step>{
            {check, {checking, QStringLiteral("Checking for updates…"), true, false, {}}},
            {cycle(QStringLiteral("no network")),
             {none, QStringLiteral("Update check failed: no network"), true, false, {}}},
        };
        // The end of a cycle writes a status only when it finds the state at checking. Here the
        // result has already been told, so the late error must not replace it.
        QTest::newRow("a cycle ending outside checking keeps the status") << QList<Step>{
            {[](FeedUpdateBackend& b, Script&) {
                 b.noUpdateFound(QStringLiteral("Ormiva 1.0.0 is the newest version available"), [] {});
             },
             {none, QStringLiteral("Ormiva 1.0.0 is the newest version available"), false, false, {}}},
            {cycle(QStringLiteral("late")),
             {none, QStringLiteral("Ormiva 1.0.0 is the newest version available"), false, false, {}}},
        };
        // The version and the offer to retry both go. The "install" still seen is the earlier
        // answer kept by Script, not a new one.
        QTest::newRow("a failure drops what was pending") << QList<Step>{
            {found(item(QStringLiteral("1.2.0"))),
             {checking, QStringLiteral("Preparing 1.2.0…"), false, false, QStringLiteral("install")}},
            {installing(false),
             {QStringLiteral("installing 1.2.0"), QStringLiteral("Waiting for Ormiva to quit…"), false, true,
              QStringLiteral("install")}},
            {failed, {none, QStringLiteral("Update failed: boom"), false, false, QStringLiteral("install")}},
        };
        QTest::newRow("installed and relaunched") << QList<Step>{
            {[](FeedUpdateBackend& b, Script& s) { b.installedAndRelaunched([&s] { ++s.acknowledged; }); },
             {none, QStringLiteral("Update installed"), false, false, {}}},
        };
    }

    // Plays a row on one new backend and compares the whole picture after every step, so each step
    // builds on the state left by those before it.
    void reportsInSequence() {
        QFETCH(QList<Step>, steps);
        FeedUpdateBackend backend(UpdateChannel::stable, true, options());
        int changes = 0;
        backend.onChange = [&] { ++changes; };
        Script script;
        int index = 0;
        for (const Step& step : steps) {
            const int before = changes;
            step.act(backend, script);
            const UpdateState state = backend.state();
            // A version is appended only in states that have one, giving "ready 1.2.0" or plain
            // "checking". A missing status becomes "", so the rows cannot tell it from an empty
            // one.
            const Seen seen{state.hasVersion() ? state.name() + QLatin1Char(' ') + state.version : state.name(),
                            backend.status().value_or(QString()), backend.canCancel(), backend.canRetryInstall(),
                            script.reply};
            // Stops the row at the first mismatch, since later steps would start from a wrong
            // state. The index in the message counts from 0.
            QVERIFY2(seen == step.seen, qPrintable(QStringLiteral("step %1: %2 \"%3\" cancel=%4 retry=%5 reply=%6")
                                                       .arg(index)
                                                       .arg(seen.state, seen.status)
                                                       .arg(seen.canCancel)
                                                       .arg(seen.canRetryInstall)
                                                       .arg(seen.reply)));
            QVERIFY2(changes >= before, "onChange never runs backwards");
            ++index;
        }
    }

    // Cancelling hands the running transfer its cancel once; retrying asks the application again each time.
    void cancelAndRetryReachTheUpdater() {
        FeedUpdateBackend backend(UpdateChannel::stable, true, options());
        Script script;
        backend.downloadBegan(script.cancelHandler());
        backend.cancel();
        // The second cancel must find nothing left to call, which keeps the count at 1.
        backend.cancel();
        QCOMPARE(script.cancelled, 1);
        backend.validUpdateFound(item(QStringLiteral("1.2.0")));
        // Passing false reports that the application is still running, the case in which a retry
        // is offered. The handler is kept after use, so two retries give a count of 2.
        backend.installing(false, [&] { ++script.retried; });
        backend.retryInstall();
        backend.retryInstall();
        QCOMPARE(script.retried, 2);
    }

    // Stable is expressed as an empty set, not as a channel name. Switching back has to remove
    // "beta" again, and each change takes effect on the next call.
    void allowedChannelsFollowTheChannel() {
        FeedUpdateBackend backend(UpdateChannel::stable, true, options());
        QCOMPARE(backend.allowedChannels(), QSet<QString>());
        backend.setChannel(UpdateChannel::beta);
        QCOMPARE(backend.allowedChannels(), QSet<QString>{QStringLiteral("beta")});
        backend.setChannel(UpdateChannel::stable);
        QCOMPARE(backend.allowedChannels(), QSet<QString>());
    }

    // The updater copies every change and offers a check only while nothing is in progress.
    void theUpdaterFollowsItsBackend() {
        // Goes through a started Updater, unlike the tests on a bare backend, to show that the
        // backend's changes reach the object the interface reads.
        Updater updater(configured(), options().host);
        updater.start();
        auto& backend = dynamic_cast<FeedUpdateBackend&>(updater.backend());
        QVERIFY(updater.canCheckForUpdates());
        Script script;
        backend.validUpdateFound(item(QStringLiteral("1.2.0")));
        backend.readyToInstall(script.replyHandler());
        QCOMPARE(updater.state(), UpdateState::ready(QStringLiteral("1.2.0")));
        QCOMPARE(updater.status(), std::optional<QString>(QStringLiteral("Update ready · 1.2.0")));
        QVERIFY(!updater.canCheckForUpdates());
        // Asked for although canCheckForUpdates() is false: the request is ignored and the ready
        // update stays.
        updater.checkForUpdates();
        QCOMPARE(updater.state(), UpdateState::ready(QStringLiteral("1.2.0")));
        // A stale reply after a failure does nothing.
        backend.updaterFailed(QStringLiteral("gone"), [] {});
        // The failure took the state back to none and dropped the pending reply, so this request
        // has nothing to answer and leaves the failure text in place.
        updater.installAndRelaunch();
        QCOMPARE(script.reply, QString());
        QCOMPARE(updater.status(), std::optional<QString>(QStringLiteral("Update failed: gone")));
    }

    // With an interval of 24 hours, a check 20 hours ago leaves 4 hours, or 14400 seconds. Never
    // checked and overdue both give 60 seconds, not zero. A last check 5 hours in the future
    // counts as just made, so the wait is one full interval and not 29 hours.
    void nextScheduledCheck_data() {
        QTest::addColumn<int>("hoursAgo");
        QTest::addColumn<qint64>("seconds");
        const qint64 day = FeedUpdater::checkIntervalSeconds;
        // The -1 is a filler here; the test recognises this row by its name.
        QTest::newRow("never checked") << -1 << qint64(60);
        QTest::newRow("just checked") << 0 << day;
        QTest::newRow("checked 20 hours ago") << 20 << qint64(4 * 3600);
        QTest::newRow("overdue") << 30 << qint64(60);
        QTest::newRow("clock moved back") << -5 << day;
    }

    void nextScheduledCheck() {
        QFETCH(int, hoursAgo);
        QFETCH(qint64, seconds);
        // Read once and used for both the last check and the present, so the expected seconds are
        // exact however slowly the test runs.
        const QDateTime now = QDateTime::currentDateTime();
        // The row's name chooses the empty optional, so renaming that row means changing this text
        // too. For the others, hours ago are subtracted, and -5 therefore lands 18000 seconds
        // ahead of now.
        const std::optional<QDateTime> last = QTest::currentDataTag() == QByteArray("never checked")
                                                  ? std::nullopt
                                                  : std::optional(now.addSecs(-hoursAgo * 3600));
        QCOMPARE(FeedUpdater::secondsUntilNextCheck(last, now), seconds);
    }
};

ORMIVA_TEST_GUILESS_MAIN(UpdaterTest)
#include "updater_test.moc"
