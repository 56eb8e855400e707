// The whole road of an update over HTTPS on 127.0.0.1: a signed feed, the newest allowed release
// downloaded, checked, unpacked beside a temporary installed tree, installed by the installer
// program once a stand-in application quits, the tree swapped and its program relaunched; and
// every refused update leaving the tree as it was. Installed into a prefix the way the README says,
// an update changes the application's own folder and nothing else there, and refuses a tree that
// is not the application's own.

#include <QDir>
#include <QDirIterator>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>
#include <sodium.h>

#include "foundation/UserDefaults.h"
#include "support/FileMode.h"
#include "support/HttpsPeer.h"
#include "support/OwnInstallFolder.h"
#include "support/ScratchHome.h"
#include "support/TarArchive.h"
#include "support/TestRegistry.h"
#include "test_paths.h"
#include "updates/InstallManifest.h"
#include "updates/Updater.h"

namespace {

// Runs a real Updater and the real installer program against a local HTTPS server and temporary
// installed trees, then compares what is on disk with what was there before. A test puts signed
// archives and a feed naming them into the server's routes, starts an Updater on a tree, and polls
// its state and status while the event loop carries the download. Installing closes the input of a
// `cat` process that plays the running application; once it ends the tree is swapped, and the new
// tree's script writes a marker file that the test waits for. The server, its key pair and one
// ready archive are shared by the tests, while routes and saved settings are cleared before each.
// Waits give up after this many milliseconds, two minutes.
constexpr int deadline = 120000;

struct KeyPair {
    QByteArray publicKey = QByteArray(crypto_sign_PUBLICKEYBYTES, 0);
    QByteArray secretKey = QByteArray(crypto_sign_SECRETKEYBYTES, 0);
    // libsodium writes straight into the two arrays. They already have their full length here,
    // because default member initialisers run before the constructor's body.
    KeyPair() {
        crypto_sign_keypair(reinterpret_cast<unsigned char*>(publicKey.data()),
                            reinterpret_cast<unsigned char*>(secretKey.data()));
    }
    // Signs the whole of the bytes with a detached signature and returns it as Base64, the form
    // the feed carries. The length output is not asked for, since the array already has the fixed
    // size of a signature.
    QByteArray sign(const QByteArray& bytes) const {
        QByteArray signature(crypto_sign_BYTES, 0);
        crypto_sign_detached(reinterpret_cast<unsigned char*>(signature.data()), nullptr,
                             reinterpret_cast<const unsigned char*>(bytes.constData()), bytes.size(),
                             reinterpret_cast<const unsigned char*>(secretKey.constData()));
        return signature.toBase64();
    }
};

// The program of a tree: writes its tree's word and its arguments into the file it is given.
QByteArray treeProgram(const QByteArray& word) {
    // The script writes beside its target and then renames, so a test polling the target never
    // reads half a line. Run as `ormiva /t/relaunched --restored` from the tree "new", it leaves
    // "new /t/relaunched --restored" without a line end. The word stands inside single quotes and
    // must hold none itself.
    return "#!/bin/sh\nprintf '%s %s' '" + word + "' \"$*\" > \"$1.partial\" && mv \"$1.partial\" \"$1\"\n";
}

// A file that cannot be opened reads as empty, the same as an empty one. This lets a test poll for
// a file that does not exist yet.
QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Goes through a file because the archive writer works on paths. The file is removed after
// reading, so the fixed name can be used again for the next archive; an empty result means the
// archive could not be written.
QByteArray archiveOf(const QList<TarArchive::Member>& members, const QString& scratch) {
    const QString path = QDir(scratch).filePath(QStringLiteral("made.tar.xz"));
    if (!TarArchive::write(path, members)) return {};
    QByteArray bytes = readAll(path);
    QFile::remove(path);
    return bytes;
}

// What the feed will announce about a release. It is separate from what the server sends, so a
// test can make the two disagree.
struct Release {
    QString version;
    QString channel;
    QString path;
    qint64 length = -1;  // -1: the archive's own length; 0: none announced
    QByteArray signature;
};

// Writes the items in the order given, without sorting, so choosing the newest is left to the
// updater. The values go into the XML as they are and must hold no characters that XML reserves.
QByteArray feed(const HttpsPeer& peer, const QList<Release>& releases) {
    QByteArray xml = "<?xml version=\"1.0\"?>\n<rss version=\"2.0\"><channel><title>Ormiva</title>\n";
    for (const Release& release : releases) {
        xml += "<item><title>Ormiva " + release.version.toUtf8() + "</title><version>" + release.version.toUtf8() +
               "</version>";
        // Without a channel the element is left out altogether, and the release is then offered
        // whatever channel is set.
        if (!release.channel.isEmpty()) xml += "<releaseChannel>" + release.channel.toUtf8() + "</releaseChannel>";
        xml += "<releaseNotesLink>" + peer.url(QStringLiteral("/notes.html")).toUtf8() + "</releaseNotesLink>";
        xml += "<enclosure url=\"" + peer.url(release.path).toUtf8() + "\"";
        if (release.length != 0) xml += " length=\"" + QByteArray::number(release.length) + "\"";
        // Clearing a release's signature drops the attribute, which is how the "unsigned" row gets
        // its feed.
        if (!release.signature.isEmpty()) xml += " edSignature=\"" + release.signature + "\"";
        xml += " type=\"application/x-xz\"/></item>\n";
    }
    return xml + "</channel></rss>\n";
}

// Makes the missing parent folders and adds the owner's execute right to whatever rights the new
// file got. It returns the text written, or nothing when the file could not be opened.
QByteArray writeProgram(const QString& path, const QByteArray& text) {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return {};
    file.write(text);
    file.close();
    file.setPermissions(file.permissions() | QFileDevice::ExeOwner);
    return text;
}

// Every entry below a folder with what it holds (a file's bytes, a link's target), so a comparison
// shows any file added, removed or changed.
QMap<QString, QByteArray> snapshot(const QString& folder) {
    QMap<QString, QByteArray> entries;
    // Hidden entries must be listed, since a work folder's name can begin with a dot. System adds
    // links whose target is missing. Links to folders are listed but not entered, as
    // FollowSymlinks is not given.
    QDirIterator walk(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                      QDirIterator::Subdirectories);
    while (walk.hasNext()) {
        const QFileInfo entry(walk.next());
        const QString name = QDir(folder).relativeFilePath(entry.filePath());
        // Links are tested first because isDir() follows them: a link to a folder would otherwise
        // be recorded as a folder, and its target would be lost.
        if (entry.isSymLink())
            entries[name] = "-> " + entry.symLinkTarget().toUtf8();
        else if (entry.isDir())
            entries[name + QLatin1Char('/')] = {};
        else
            entries[name] = readAll(entry.filePath());
    }
    return entries;
}

// Takes the map by value, so the caller's snapshot stays whole. The folder is given with its
// closing slash: "lib/ormiva/" drops the folder's own entry and all below it, but would keep a
// neighbour such as "lib/ormiva-old".
QMap<QString, QByteArray> outside(QMap<QString, QByteArray> entries, const QString& folder) {
    entries.removeIf([&](QMap<QString, QByteArray>::iterator entry) { return entry.key().startsWith(folder); });
    return entries;
}

// Every status an updater showed, in order.
struct StatusLog {
    QStringList seen;
    QMetaObject::Connection connection;
    explicit StatusLog(Updater& updater) {
        // The lambda holds `this` and the updater by address, so the log must stay where it was
        // made, and the updater must outlive it.
        connection = QObject::connect(&updater, &Updater::changed, [this, &updater] {
            const QString status = updater.status().value_or(QString());
            // Empty statuses and direct repeats are skipped: the run "A", "A", "", "A" is logged
            // as a single "A".
            if (!status.isEmpty() && (seen.isEmpty() || seen.last() != status)) seen.append(status);
        });
    }
    // The connection has no receiver object that would end it, so without this a later signal
    // would write into a destroyed log.
    ~StatusLog() { QObject::disconnect(connection); }
};

}  // namespace

// The members live for the whole run, so what a test changes in them reaches the next one unless
// init() clears it. Installed trees and updaters are made inside each test.
class UpdateInstallTest : public QObject {
    Q_OBJECT

    ScratchHome home_;
    HttpsPeer peer_;
    KeyPair key_;
    QTemporaryDir scratch_;
    // The bytes of a complete, valid archive, made once in initTestCase(). Tests sign it under
    // several version numbers, because the updater goes by the feed's version.
    QByteArray newTree_;

    // A fresh installed tree in its own folder, with the stand-in application running.
    struct Installation {
        // Declared first and so destroyed last, after the process and the paths that use it.
        QTemporaryDir folder;
        QString root;
        QString marker;
        QProcess application;
        UpdateHost host;

        // Lays out one folder with the tree in `ormiva` and, beside it, the marker and the result
        // file. Both must lie outside the tree, as the tree is replaced as a whole during the
        // update.
        Installation() {
            root = folder.filePath(QStringLiteral("ormiva"));
            writeProgram(root + QStringLiteral("/bin/ormiva"), treeProgram("old"));
            ownInstallFolder(root);
            marker = folder.filePath(QStringLiteral("relaunched"));
            // Stands in for the running application: it ends when its input closes, as a quit.
            application.start(QStringLiteral("cat"), QStringList());
            // The process id read below is 0 until the process has started.
            application.waitForStarted();
            host.installRoot = root;
            host.relaunchPath = QStringLiteral("bin/ormiva");
            // The marker comes first because the tree's script takes its first argument as the
            // file to write. The second shows that further arguments survive the relaunch.
            host.relaunchArguments = {marker, QStringLiteral("--restored")};
            host.installer = QString::fromStdString(ORMIVA_UPDATE_INSTALLER);
            host.resultFile = folder.filePath(QStringLiteral("update-result"));
            host.processId = application.processId();
            // Holds the address of this object, so an Installation must be declared before the
            // Updater that is given its host, and thus outlive it.
            host.quit = [this] { application.closeWriteChannel(); };
        }
        // In tests that never install, `cat` is still running here. Closing its input ends it, and
        // the wait keeps it from outliving the folder.
        ~Installation() {
            application.closeWriteChannel();
            application.waitForFinished();
        }
        // What sits beside the tree: only the tree itself once nothing is left behind.
        QStringList besideTree() const {
            // QDir sorts by name unless told otherwise, which the comparisons with exact lists
            // rely on. Hidden entries count, so a work folder left behind would show up.
            return QDir(folder.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
        }
        QByteArray program() const { return readAll(root + QStringLiteral("/bin/ormiva")); }
    };

    // Plays the application's bundle: a lookup from key to value, saying that version 1.0.0 is
    // installed. A test passing the public half of key_ makes the updater accept what
    // signedRelease() signs.
    UpdateConfiguration::Bundle bundle(const QByteArray& publicKey) const {
        const QVariantMap entries{{UpdateConfiguration::feedURLKey, peer_.url(QStringLiteral("/feed.xml"))},
                                  {UpdateConfiguration::publicKeyKey, QString::fromLatin1(publicKey.toBase64())},
                                  {UpdateConfiguration::versionKey, QStringLiteral("1.0.0")},
                                  {UpdateConfiguration::buildKey, QStringLiteral("1")}};
        // The map is captured by value, since the function is used long after this call has
        // returned.
        return [entries](const QString& key) { return entries.value(key); };
    }

    // Puts the archive on the server and returns an announcement that agrees with it in length and
    // signature. It replaces the whole route, so a test that wants a mismatch must spoil the route
    // or the release after this call.
    Release signedRelease(const QString& version, const QString& path, const QByteArray& archive,
                          const QString& channel = {}) {
        peer_.routes[path] = {200, archive, {}, -1};
        return {version, channel, path, archive.size(), key_.sign(archive)};
    }

private slots:
    void initTestCase() {
        // sodium_init() returns 0 the first time, 1 when the library was already set up and -1 on
        // failure, so only a negative result is an error.
        QVERIFY(sodium_init() >= 0);
        QVERIFY2(peer_.start(), qPrintable(peer_.error));
        // Holds a folder, a program, a plain file and a relative link, so one update unpacks each
        // of these kinds.
        newTree_ = archiveOf({{QStringLiteral("bin/"), {}, AE_IFDIR, 0755, {}},
                              {QStringLiteral("bin/ormiva"), treeProgram("new"), AE_IFREG, 0755, {}},
                              {QStringLiteral("share/VERSION"), "1.2.0\n", AE_IFREG, 0644, {}},
                              {QStringLiteral("share/current"), {}, AE_IFLNK, 0777, QStringLiteral("VERSION")}},
                             scratch_.path());
        QVERIFY(!newTree_.isEmpty());
    }

    // Qt Test calls this before every test and every data row. Removing the settings file matters
    // to the first test, which expects an updater that has never checked, and a route left over
    // could answer for an archive meant to be missing.
    void init() {
        QFile::remove(UserDefaults::filePath(QLatin1String(UserDefaults::appDomain)));
        peer_.routes.clear();
    }

    void checksDownloadsInstallsAndRelaunches() {
        // Carries a word of its own, so a wrongly chosen beta release would show in the installed
        // program and in the marker.
        const QByteArray beta =
            archiveOf({{QStringLiteral("bin/ormiva"), treeProgram("beta"), AE_IFREG, 0755, {}}}, scratch_.path());
        // The right release is neither first nor highest: 1.3.0 is beta, and of 1.1.0 and 1.2.0
        // the later one must win.
        peer_.routes[QStringLiteral("/feed.xml")].body =
            feed(peer_,
                 {signedRelease(QStringLiteral("1.1.0"), QStringLiteral("/1.1.0.tar.xz"), newTree_),
                  signedRelease(QStringLiteral("1.3.0"), QStringLiteral("/1.3.0.tar.xz"), beta, QStringLiteral("beta")),
                  signedRelease(QStringLiteral("1.2.0"), QStringLiteral("/1.2.0.tar.xz"), newTree_)});
        Installation installation;
        {
            // The block ends this updater's life before the next one is made, as the old
            // application is gone by the time the new one runs.
            Updater updater(bundle(key_.publicKey), installation.host);
            StatusLog log(updater);
            updater.start();
            QVERIFY(updater.canCheckForUpdates());
            QVERIFY(!updater.lastCheck());
            updater.checkForUpdates();
            QTRY_COMPARE_WITH_TIMEOUT(updater.state(), UpdateState::ready(QStringLiteral("1.2.0")), deadline);
            QVERIFY(updater.lastCheck());
            QCOMPARE(updater.releaseNotesURL(), std::optional(QUrl(peer_.url(QStringLiteral("/notes.html")))));
            const QStringList seen = log.seen;
            QCOMPARE(seen.first(), QStringLiteral("Checking for updates…"));
            // These are looked up one by one instead of comparing the whole list, because download
            // progress adds statuses whose number and text depend on timing.
            QVERIFY2(seen.contains(QStringLiteral("Preparing 1.2.0…")), qPrintable(seen.join(QLatin1Char('|'))));
            QVERIFY2(seen.contains(QStringLiteral("Downloading update…")), qPrintable(seen.join(QLatin1Char('|'))));
            QVERIFY2(seen.contains(QStringLiteral("Preparing update…")), qPrintable(seen.join(QLatin1Char('|'))));
            QCOMPARE(seen.last(), QStringLiteral("Update ready · 1.2.0"));
            // Nothing is installed before the user asks.
            QCOMPARE(installation.program(), treeProgram("old"));

            updater.installAndRelaunch();
            // Checked without a wait: the state must change within the call itself, before the
            // event loop runs again.
            QCOMPARE(updater.state(), UpdateState::installing(QStringLiteral("1.2.0")));
            QCOMPARE(updater.status(), std::optional<QString>(QStringLiteral("Waiting for Ormiva to quit…")));
            QVERIFY(updater.canRetryInstall());
            // The marker is the last thing to happen, since the script of the new tree writes it
            // after the swap. Once it has the full text, the checks on the tree can follow.
            QTRY_COMPARE_WITH_TIMEOUT(readAll(installation.marker),
                                      QByteArray("new ") + installation.marker.toUtf8() + " --restored", deadline);
        }
        QCOMPARE(installation.program(), treeProgram("new"));
        // Reading goes through the link to VERSION, so this shows that the link was unpacked as a
        // link and that its target is in place.
        QCOMPARE(readAll(installation.root + QStringLiteral("/share/current")), QByteArray("1.2.0\n"));
        // No work folder and no old tree may remain. The result file is still there because only
        // the next start reads it.
        QCOMPARE(installation.besideTree(), QStringList({QStringLiteral("ormiva"), QStringLiteral("relaunched"),
                                                         QStringLiteral("update-result")}));

        // The next run tells the outcome once.
        Updater next(bundle(key_.publicKey), installation.host);
        // Starting reads the outcome the installer left and removes the file, so a later start has
        // nothing to tell.
        next.start();
        QTRY_COMPARE_WITH_TIMEOUT(next.status(), std::optional<QString>(QStringLiteral("Update installed")), deadline);
        QCOMPARE(next.state(), UpdateState::none());
        QVERIFY(!QFile::exists(installation.host.resultFile));
    }

    void theBetaChannelOffersBetaReleases() {
        const QByteArray beta =
            archiveOf({{QStringLiteral("bin/ormiva"), treeProgram("beta"), AE_IFREG, 0755, {}}}, scratch_.path());
        peer_.routes[QStringLiteral("/feed.xml")].body = feed(
            peer_,
            {signedRelease(QStringLiteral("1.2.0"), QStringLiteral("/1.2.0.tar.xz"), newTree_),
             signedRelease(QStringLiteral("1.3.0"), QStringLiteral("/1.3.0.tar.xz"), beta, QStringLiteral("beta"))});
        Installation installation;
        Updater updater(bundle(key_.publicKey), installation.host);
        // Set before the check, so the feed is judged with beta allowed. 1.3.0 then beats 1.2.0,
        // which the default channel would have offered.
        updater.setChannel(UpdateChannel::beta);
        updater.start();
        updater.checkForUpdates();
        QTRY_COMPARE_WITH_TIMEOUT(updater.state(), UpdateState::ready(QStringLiteral("1.3.0")), deadline);
        QCOMPARE(installation.program(), treeProgram("old"));
    }

    void nothingNewer() {
        // Neither release counts: 1.0.0 equals the installed version, and 1.1.0 is newer but beta.
        peer_.routes[QStringLiteral("/feed.xml")].body =
            feed(peer_, {signedRelease(QStringLiteral("1.0.0"), QStringLiteral("/1.0.0.tar.xz"), newTree_),
                         signedRelease(QStringLiteral("1.1.0"), QStringLiteral("/1.1.0.tar.xz"), newTree_,
                                       QStringLiteral("beta"))});
        Installation installation;
        Updater updater(bundle(key_.publicKey), installation.host);
        updater.start();
        updater.checkForUpdates();
        QTRY_COMPARE_WITH_TIMEOUT(
            updater.status(), std::optional<QString>(QStringLiteral("Ormiva 1.0.0 is the newest version available")),
            deadline);
        QCOMPARE(updater.state(), UpdateState::none());
        // The status may appear a moment before the check has wound up, so this is polled.
        QTRY_VERIFY_WITH_TIMEOUT(updater.canCheckForUpdates(), deadline);
    }

    void refusedUpdatesLeaveTheTree_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("status");
        QTest::newRow("tampered archive") << "tampered" << "Update failed: The update's signature does not match";
        QTest::newRow("signed with another key")
            << "other key" << "Update failed: The update's signature does not match";
        QTest::newRow("no signature") << "unsigned" << "Update failed: The update has no signature";
        QTest::newRow("redirect to http")
            << "http redirect" << "Update failed: The update address redirects to an address that is not https";
        QTest::newRow("member climbing out") << "dot dot"
                                             << "Update failed: The update archive holds a member outside its folder: "
                                                "../escaped";
        QTest::newRow("link leaving the folder")
            << "link out" << "Update failed: The update archive holds a link leaving its folder: bin/link";
        QTest::newRow("device") << "device"
                                << "Update failed: The update archive holds a member of a refused kind: dev";
        QTest::newRow("longer than announced") << "oversize" << "Update failed: The download is larger than announced";
        QTest::newRow("feed that is not a feed")
            << "bad feed" << "Update failed: The update feed is not an RSS document";
        QTest::newRow("missing archive") << "missing" << "Update failed: The server answered 404";
    }

    void refusedUpdatesLeaveTheTree() {
        QFETCH(QString, kind);
        QFETCH(QString, status);
        const QString path = QStringLiteral("/1.2.0.tar.xz");
        // Each row starts from a release that would install, then spoils one thing, so the status
        // can only come from that one fault.
        Release release = signedRelease(QStringLiteral("1.2.0"), path, newTree_);
        if (kind == QLatin1String("tampered")) {
            QByteArray changed = newTree_;
            // Flips the lowest bit of the middle byte. The length stays as announced, which leaves
            // the signature as the only sign of the change.
            changed[changed.size() / 2] = static_cast<char>(changed[changed.size() / 2] ^ 1);
            peer_.routes[path].body = changed;
        } else if (kind == QLatin1String("other key")) {
            // A correct signature over the correct bytes, but made with a fresh key whose public
            // half the bundle does not carry.
            release.signature = KeyPair().sign(newTree_);
        } else if (kind == QLatin1String("unsigned")) {
            release.signature.clear();
        } else if (kind == QLatin1String("http redirect")) {
            // Nothing needs to listen on this port, as the update must fail on the scheme of the
            // address.
            const QString plain = QStringLiteral("http://127.0.0.1:9") + path;
            peer_.routes[path] = {302, {}, {{"Location", plain.toUtf8()}}, -1};
        } else if (kind == QLatin1String("dot dot") || kind == QLatin1String("link out") ||
                   kind == QLatin1String("device")) {
            QList<TarArchive::Member> members{{QStringLiteral("bin/ormiva"), treeProgram("new"), AE_IFREG, 0755, {}}};
            if (kind == QLatin1String("dot dot"))
                members.append({QStringLiteral("../escaped"), "out", AE_IFREG, 0644, {}});
            // Seen from bin/, the first ".." reaches the top of the tree and the second leaves it,
            // so the target lies outside even though the link itself does not.
            if (kind == QLatin1String("link out"))
                members.append({QStringLiteral("bin/link"), {}, AE_IFLNK, 0777, QStringLiteral("../../escaped")});
            if (kind == QLatin1String("device")) members.append({QStringLiteral("dev"), {}, AE_IFCHR, 0644, {}});
            // Signed anew after the members are chosen, so the signature matches and the refusal
            // has to come from looking at the members.
            release = signedRelease(QStringLiteral("1.2.0"), path, archiveOf(members, scratch_.path()));
        } else if (kind == QLatin1String("oversize")) {
            // Announces one byte less than the server sends. The signature still fits the archive,
            // so only the count of bytes can stop it.
            release.length = newTree_.size() - 1;
        } else if (kind == QLatin1String("missing")) {
            peer_.routes.remove(path);
        }
        peer_.routes[QStringLiteral("/feed.xml")].body =
            kind == QLatin1String("bad feed") ? QByteArray("<html><body>moved</body></html>") : feed(peer_, {release});

        Installation installation;
        Updater updater(bundle(key_.publicKey), installation.host);
        updater.start();
        updater.checkForUpdates();
        QTRY_COMPARE_WITH_TIMEOUT(updater.status(), std::optional<QString>(status), deadline);
        QCOMPARE(updater.state(), UpdateState::none());
        QVERIFY(!updater.canCancel());
        QTRY_VERIFY_WITH_TIMEOUT(updater.canCheckForUpdates(), deadline);
        QCOMPARE(installation.program(), treeProgram("old"));
        // A refused update also clears away what it had downloaded or unpacked beside the tree.
        QCOMPARE(installation.besideTree(), QStringList{QStringLiteral("ormiva")});
        // The application was never asked to quit.
        QCOMPARE(installation.application.state(), QProcess::Running);
    }

    // A prefix shared with other programs and the data folder, the application installed into it
    // as the README says (or, in the refused rows, laid out as it must not be), then updated.
    void anUpdateReplacesOnlyTheApplicationsFolder_data() {
        QTest::addColumn<QString>("layout");
        QTest::addColumn<QString>("refusal");
        QTest::newRow("installed into its own folder") << "own" << "";
        QTest::newRow("installed straight into the prefix")
            << "prefix" << "Ormiva is not installed in a folder of its own: %1 has no list of installed files";
        QTest::newRow("a file the install did not write")
            << "foreign"
            << "Ormiva is not installed in a folder of its own: %1 holds bin/notes.txt, which Ormiva "
               "did not install";
    }

    void anUpdateReplacesOnlyTheApplicationsFolder() {
        QFETCH(QString, layout);
        QFETCH(QString, refusal);
        QTemporaryDir scratch;
        const QString prefix = scratch.filePath(QStringLiteral(".local"));
        const QString data = prefix + QStringLiteral("/share/Ormiva");
        writeProgram(prefix + QStringLiteral("/bin/claude"), "#!/bin/sh\necho engine\n");
        QVERIFY(QDir().mkpath(data));
        QFile store(data + QStringLiteral("/kelvaran.sqlite"));
        QVERIFY(store.open(QIODevice::WriteOnly));
        store.write("SQLite format 3");
        store.close();

        QString program = prefix + QStringLiteral("/bin/Ormiva");
        // No install runs here, so the program's folder has no list of installed files, which is
        // the reason this row expects.
        if (layout == QLatin1String("prefix")) {
            writeProgram(program, treeProgram("old"));
        } else {
            QProcess install;
            install.setProcessChannelMode(QProcess::MergedChannels);
            install.start(QStandardPaths::findExecutable(QStringLiteral("cmake")),
                          {QStringLiteral("--install"), QString::fromStdString(ORMIVA_BUILD_TREE),
                           QStringLiteral("--prefix"), prefix});
            QVERIFY(install.waitForFinished(deadline));
            QVERIFY2(install.exitCode() == 0, install.readAll().constData());
            program = prefix + QStringLiteral("/lib/ormiva/bin/Ormiva");
            // Both sides are resolved to their real paths, as bin/ormiva is a link into the
            // application's own folder.
            QCOMPARE(QFileInfo(prefix + QStringLiteral("/bin/ormiva")).canonicalFilePath(),
                     QFileInfo(program).canonicalFilePath());
            QVERIFY(readAll(prefix + QStringLiteral("/share/applications/ormiva.desktop"))
                        .contains("\nExec=\"" + program.toUtf8() + "\"\n"));
            if (layout == QLatin1String("foreign"))
                writeProgram(prefix + QStringLiteral("/lib/ormiva/bin/notes.txt"), "mine\n");
        }
        // The host works out the installed tree from the program's path and keeps its result file
        // in the data folder. The test takes the tree from it below instead of repeating that
        // rule.
        UpdateHost host = UpdateHost::installedAt(program, data);
        const QString marker = scratch.filePath(QStringLiteral("relaunched"));
        host.relaunchArguments = {marker};
        // Stands in for the running application: it ends when its input closes, as a quit.
        QProcess application;
        // Only a row that goes through with the update needs an application to quit; the refused
        // rows stop before that.
        if (refusal.isEmpty()) {
            application.start(QStringLiteral("cat"), QStringList());
            QVERIFY(application.waitForStarted());
            host.processId = application.processId();
            host.quit = [&application] { application.closeWriteChannel(); };
        }
        const QString tree = host.installRoot;
        // Taken once the layout is complete and before an updater exists, so any later difference
        // is the update's doing.
        const QMap<QString, QByteArray> before = snapshot(prefix);

        const QByteArray update =
            archiveOf({{QStringLiteral("bin/Ormiva"), treeProgram("new"), AE_IFREG, 0755, {}}}, scratch_.path());
        peer_.routes[QStringLiteral("/feed.xml")].body =
            feed(peer_, {signedRelease(QStringLiteral("1.2.0"), QStringLiteral("/1.2.0.tar.xz"), update)});
        Updater updater(bundle(key_.publicKey), host);
        updater.start();
        if (!refusal.isEmpty()) {
            // The expected text has %1 for the tree, whose path is known only now that the
            // temporary folder exists.
            const QString reason = refusal.arg(tree);
            QCOMPARE(updater.status().value_or(QString()), QStringLiteral("Updates could not start: ") + reason);
            QVERIFY(!updater.canCheckForUpdates());
            QCOMPARE(snapshot(prefix), before);

            // The installer, handed such a tree all the same, leaves it as it is.
            const QString work = QFileInfo(tree).path() + QStringLiteral("/.") + QFileInfo(tree).fileName() +
                                 QStringLiteral("-update-1");
            // The updater never got as far as unpacking, so the staged tree is laid out by hand,
            // in a hidden folder beside the installed one.
            writeProgram(work + QStringLiteral("/tree/bin/stand-in"), treeProgram("new"));
            QProcess installer;
            // Falls back to the built installer when the host names none or names one that is not
            // there, as in the layout made without an install.
            installer.start(host.installer.isEmpty() || !QFile::exists(host.installer)
                                ? QString::fromStdString(ORMIVA_UPDATE_INSTALLER)
                                : host.installer,
                            {QStringLiteral("--installed"), tree, QStringLiteral("--staged"),
                             work + QStringLiteral("/tree"), QStringLiteral("--work"), work, QStringLiteral("--result"),
                             host.resultFile, QStringLiteral("--version"), QStringLiteral("1.2.0"),
                             QStringLiteral("--relaunch"), QStringLiteral("bin/stand-in"), QStringLiteral("--")});
            QVERIFY(installer.waitForFinished(deadline));
            QCOMPARE(installer.exitCode(), 1);
            // The installer must come to the same reason, word for word, as the updater did, so
            // the two share one rule for refusing a tree.
            QCOMPARE(readAll(host.resultFile), "failed\n" + reason.toUtf8() + "\n");
            // Removed first, because the result file lies in the prefix and would count as a
            // difference. In the "foreign" row the work folder lies there too, so the comparison
            // also shows that the installer cleared it.
            QVERIFY(QFile::remove(host.resultFile));
            QCOMPARE(snapshot(prefix), before);
            return;
        }

        updater.checkForUpdates();
        QTRY_COMPARE_WITH_TIMEOUT(updater.state(), UpdateState::ready(QStringLiteral("1.2.0")), deadline);
        updater.installAndRelaunch();
        QTRY_COMPARE_WITH_TIMEOUT(readAll(marker), QByteArray("new ") + marker.toUtf8(), deadline);
        // It ended before the relaunch, and waiting for the marker may have seen it end already.
        QTRY_COMPARE_WITH_TIMEOUT(application.state(), QProcess::NotRunning, deadline);
        const QString folder = QStringLiteral("lib/ormiva/");
        QMap<QString, QByteArray> after = snapshot(prefix);
        // take() checks the result file and removes it from the map, the one entry outside the
        // application's folder that may be new.
        QCOMPARE(after.take(QStringLiteral("share/Ormiva/update-result")), QByteArray("installed\n1.2.0\n"));
        QCOMPARE(outside(after, folder), outside(before, folder));
        // Builds the full list of names allowed afterwards: all that was outside the folder, plus
        // four entries inside it. Anything the old install had there and the archive lacks must be
        // gone, while installed-files appears though the archive does not hold it.
        QStringList expected = outside(before, folder).keys();
        expected << QStringLiteral("lib/ormiva/") << QStringLiteral("lib/ormiva/bin/")
                 << QStringLiteral("lib/ormiva/bin/Ormiva") << QStringLiteral("lib/ormiva/installed-files");
        // The keys of a QMap come in ascending order, so the list must be sorted the same way to
        // compare equal.
        expected.sort();
        QCOMPARE(after.keys(), expected);
        QCOMPARE(after.value(QStringLiteral("lib/ormiva/bin/Ormiva")), treeProgram("new"));
        // The new folder is listed too, so the next update may replace it.
        QVERIFY(!InstallManifest::refusal(QFile::encodeName(tree).toStdString()));
    }

    // Run under umask 077, as hardened systems run, an update leaves the tree, the folders its
    // archive does not name and the list of installed files with the modes they had.
    void anUpdateKeepsTheModesOfTheTreeItReplaces_data() {
        QTest::addColumn<int>("folderMode");
        QTest::addColumn<int>("listMode");
        QTest::newRow("open to every user") << 0755 << 0644;
        // Under umask 077 a new folder would get 0700 and a new file 0600, so in both rows only
        // modes carried over from the old tree can match.
        QTest::newRow("open to a group") << 0750 << 0640;
    }

    void anUpdateKeepsTheModesOfTheTreeItReplaces() {
        QFETCH(int, folderMode);
        QFETCH(int, listMode);
        const QByteArray update = archiveOf({{QStringLiteral("bin/ormiva"), treeProgram("new"), AE_IFREG, 0755, {}},
                                             {QStringLiteral("share/VERSION"), "1.2.0\n", AE_IFREG, 0644, {}}},
                                            scratch_.path());
        peer_.routes[QStringLiteral("/feed.xml")].body =
            feed(peer_, {signedRelease(QStringLiteral("1.2.0"), QStringLiteral("/1.2.0.tar.xz"), update)});
        Installation installation;
        const QString list = installation.root + QLatin1Char('/') + QLatin1String(InstallManifest::fileName);
        for (const QString& folder : {installation.root, installation.root + QStringLiteral("/bin")})
            QVERIFY(::chmod(QFile::encodeName(folder).constData(), static_cast<mode_t>(folderMode)) == 0);
        QVERIFY(::chmod(QFile::encodeName(list).constData(), static_cast<mode_t>(listMode)) == 0);

        // The umask belongs to the whole process and passes to the programs it starts, so the
        // installer runs under it too. The Installation is made before this, with its modes set by
        // chmod.
        const mode_t umask = ::umask(077);
        // A failing check returns from the method at once. The guard restores the umask on that
        // path too, so the tests that follow do not run under 077.
        const auto restore = qScopeGuard([umask] { ::umask(umask); });
        {
            Updater updater(bundle(key_.publicKey), installation.host);
            updater.start();
            updater.checkForUpdates();
            QTRY_COMPARE_WITH_TIMEOUT(updater.state(), UpdateState::ready(QStringLiteral("1.2.0")), deadline);
            updater.installAndRelaunch();
            QTRY_COMPARE_WITH_TIMEOUT(readAll(installation.marker),
                                      QByteArray("new ") + installation.marker.toUtf8() + " --restored", deadline);
        }
        QCOMPARE(installation.program(), treeProgram("new"));
        // share/ was not in the old tree and has no entry of its own in the archive, yet it must
        // get the same mode as the other folders.
        for (const QString& folder : {installation.root, installation.root + QStringLiteral("/bin"),
                                      installation.root + QStringLiteral("/share")})
            QVERIFY2(fileMode(folder) == static_cast<unsigned>(folderMode),
                     qPrintable(folder + QStringLiteral(" has mode ") + QString::number(fileMode(folder), 8)));
        QCOMPARE(fileMode(list), static_cast<unsigned>(listMode));
        // A file's mode comes from the archive: in the second row the program is 0755 although the
        // folders around it are 0750.
        QCOMPARE(fileMode(installation.root + QStringLiteral("/bin/ormiva")), 0755u);
    }

    void cancelWhileDownloading() {
        const QString path = QStringLiteral("/1.2.0.tar.xz");
        // 8 << 20 is 8 MiB of filler. It is no archive, which does not matter, because the
        // download is canceled before anything would unpack it.
        const QByteArray large(8 << 20, 'x');
        Release release = signedRelease(QStringLiteral("1.2.0"), path, large);
        // The server stops sending after 1 MiB of the 8, so the download is sure to be still
        // running when cancel() is called. This must follow signedRelease(), which replaces the
        // whole route.
        peer_.routes[path].stallAfter = 1 << 20;
        peer_.routes[QStringLiteral("/feed.xml")].body = feed(peer_, {release});
        Installation installation;
        Updater updater(bundle(key_.publicKey), installation.host);
        updater.start();
        updater.checkForUpdates();
        // The text with the dot carries progress, unlike "Downloading update…", so seeing it means
        // the transfer is under way.
        QTRY_VERIFY_WITH_TIMEOUT(
            updater.status().value_or(QString()).startsWith(QStringLiteral("Downloading update · ")), deadline);
        QVERIFY(updater.canCancel());
        // The tree and one entry for the download in progress, which shows that there is something
        // for cancel() to clear away.
        QCOMPARE(installation.besideTree().size(), 2);
        updater.cancel();
        // These checks do not wait: the status, the state and the removal of the download must all
        // be done when cancel() returns.
        QCOMPARE(updater.status(), std::optional<QString>(QStringLiteral("Update canceled")));
        QCOMPARE(updater.state(), UpdateState::none());
        QCOMPARE(installation.besideTree(), QStringList{QStringLiteral("ormiva")});
        QTRY_VERIFY_WITH_TIMEOUT(updater.canCheckForUpdates(), deadline);
        // Looked at again after the event loop has run, since the aborted transfer must not
        // replace the status with a failure.
        QCOMPARE(updater.status(), std::optional<QString>(QStringLiteral("Update canceled")));
    }
};

ORMIVA_TEST_GUILESS_MAIN(UpdateInstallTest)
#include "update_install_test.moc"
