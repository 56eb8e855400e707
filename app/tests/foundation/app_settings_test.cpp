/*
 * Drives AppSettings against a real settings file and a per-test data folder. Most tests put raw
 * text in the settings file or call setters on a store, then look at the result from another side:
 * a second store, the static readers, or the bytes on disk. The settings file is shared by all the
 * tests, so init deletes it and the data folder before each one. Preferences live in the settings
 * file, while the onboarding state is a small marker file in the data folder. The feedback tests
 * build texts and mail addresses, one of them from engines that a CoreClient finds as fake
 * scripts.
 */
#include <QDir>
#include <QFile>
#include <QFontDatabase>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QUrlQuery>
#include <QtTest>

#include "coreclient/CoreClient.h"
#include "design/ToastCenter.h"
#include "foundation/AppSettings.h"
#include "foundation/CommandBus.h"
#include "foundation/UserDefaults.h"
#include "support/ScratchHome.h"
#include "support/TestRegistry.h"

namespace {

// Path of the one settings file that the store, the static readers and the raw helpers below all
// work on.
QString domainFile() { return UserDefaults::filePath(QLatin1String(UserDefaults::appDomain)); }

// Replaces the whole settings file, so a test passes only the key=value lines and repeats every
// key it wants kept. The folder is made first because opening a file for writing does not create
// missing folders. Call it before building the store under test.
void writeRaw(const QByteArray& text) {
    QDir().mkpath(QFileInfo(domainFile()).absolutePath());
    QFile file(domainFile());
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write("[General]\n" + text);
}

// Returns the bytes on disk without going through the store, which shows whether a change was
// really written. A missing file and an empty one both give an empty array.
QByteArray readRaw() {
    QFile file(domainFile());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

}  // namespace

// Qt Test runs the private slots as tests, except init, which it calls before each test and each
// data row, and the slots ending in _data, which fill the rows for the test of the same name.
class AppSettingsTest : public QObject {
    Q_OBJECT

    ScratchHome home_;
    // Only a path: init clears whatever is there and does not create the folder. Tests that need
    // files in it before a store exists have to make it themselves.
    QString dataDir_;

private slots:
    // Starts each test and each data row from no settings file and no data folder. The folder is
    // named after the running test, for example data-onboardingMarker, so the rows of one test
    // share a path and rely on the removal here.
    void init() {
        QFile::remove(domainFile());
        dataDir_ = home_.filePath(QStringLiteral("data-%1").arg(QTest::currentTestFunction()));
        QDir(dataDir_).removeRecursively();
    }

    void emptyDefaultsReadTheDefaults() {
        AppSettings settings(dataDir_);
        QCOMPARE(settings.appearance(), QStringLiteral("dark"));
        QCOMPARE(settings.defaultEngine(), QStringLiteral("claude"));
        QCOMPARE(settings.defaultMode(), QStringLiteral("supervised"));
        QCOMPARE(settings.idleStopMinutes(), 15.0);
        QVERIFY(settings.localAPI());
        QVERIFY(settings.kelvaranTools());
        QVERIFY(settings.defaultWorktree());
        QVERIFY(settings.notifyNeedsYou());
        QVERIFY(settings.notifyDone());
        QVERIFY(!settings.notifySound());
        QVERIFY(!settings.crashReportsEnabled());
        QCOMPARE(settings.terminalFontSize(), 13.0);
        QCOMPARE(settings.terminalFont(), QStringLiteral("system"));
        QCOMPARE(settings.terminalLineSpacing(), 1.25);
        QCOMPARE(settings.transcriptDensity(), QStringLiteral("comfortable"));
        QCOMPARE(settings.dictationLocale(), QString());
        QCOMPARE(settings.branchPrefix(), QStringLiteral("qv/"));
        // The value is optional, so this checks that there is no answer at all. A stored "not
        // done" would hold a value and fail here.
        QVERIFY(!settings.onboardingDone());
        QVERIFY(settings.recentFolders().isEmpty());
        QVERIFY(!settings.property("showSettings").toBool() && !settings.property("showPrompts").toBool());
        // Creating the store writes nothing.
        QVERIFY(!QFile::exists(domainFile()));
        // The data folder is likewise left alone until something has to be stored in it.
        QVERIFY(!QFileInfo::exists(dataDir_));
    }

    // Raw text in the settings file, read through the store and the static readers alike.
    void rawStoredTextReadsByType_data() {
        QTest::addColumn<QByteArray>("raw");
        QTest::addColumn<double>("idleStop");
        QTest::addColumn<bool>("localAPI");
        QTest::addColumn<bool>("tools");
        QTest::addColumn<double>("fontSize");
        QTest::addColumn<QString>("appearance");

        QTest::newRow("well typed") << QByteArray("qv.idleStopMinutes=30\nqv.localAPI=false\nqv.kelvaranTools=false\n"
                                                  "qv.terminalFontSize=14.5\nqv.appearance=light\n")
                                    << 30.0 << false << false << 14.5 << "light";
        // Text that is not a number counts as no value, so the defaults 15 and 13 come back rather
        // than 0.
        QTest::newRow("text for numbers") << QByteArray("qv.idleStopMinutes=soon\nqv.terminalFontSize=big\n") << 15.0
                                          << true << true << 13.0 << "dark";
        // Neither 0 nor FALSE switches a setting off: both leave the default of true. In the same
        // way notifySound=1 does not switch the sound on, which the test body checks for all rows.
        QTest::newRow("bools only from true/false")
            << QByteArray("qv.localAPI=0\nqv.kelvaranTools=FALSE\nqv.notifySound=1\n") << 15.0 << true << true << 13.0
            << "dark";
        // Zero is a real stored value and must not be mistaken for a missing one, which would read
        // as 15.
        QTest::newRow("zero minutes means never")
            << QByteArray("qv.idleStopMinutes=0\n") << 0.0 << true << true << 13.0 << "dark";
        // Qt's number parsing accepts inf and nan, so a successful conversion is not enough: the
        // readers also have to turn down values that are not finite.
        QTest::newRow("not finite") << QByteArray("qv.idleStopMinutes=inf\nqv.terminalFontSize=nan\n") << 15.0 << true
                                    << true << 13.0 << "dark";
        // In Qt's INI format a comma outside quotes splits the value into a list. The reader then
        // gives the default instead of the first item, "light".
        QTest::newRow("a list where text belongs")
            << QByteArray("qv.appearance=light, dark\n") << 15.0 << true << true << 13.0 << "dark";
    }

    void rawStoredTextReadsByType() {
        QFETCH(QByteArray, raw);
        QFETCH(double, idleStop);
        QFETCH(bool, localAPI);
        QFETCH(bool, tools);
        QFETCH(double, fontSize);
        QFETCH(QString, appearance);
        writeRaw(raw);

        AppSettings settings(dataDir_);
        QCOMPARE(settings.idleStopMinutes(), idleStop);
        QCOMPARE(settings.localAPI(), localAPI);
        QCOMPARE(settings.kelvaranTools(), tools);
        QCOMPARE(settings.terminalFontSize(), fontSize);
        QCOMPARE(settings.appearance(), appearance);
        // Holds for all rows: the key is either absent or, in the bool row, set to the unaccepted
        // text 1.
        QVERIFY(!settings.notifySound());

        // The static readers need no store object, so code without one must still get the same
        // answer from the same text.
        QCOMPARE(AppSettings::idleStopMinutesValue(), idleStop);
        QCOMPARE(AppSettings::localAPIValue(), localAPI);
        QCOMPARE(AppSettings::kelvaranToolsValue(), tools);
    }

    // Each of the three assignments changes a value and announces itself once, hence the count of
    // 3. The file is read while the store is still alive, so a store that saved only on
    // destruction would fail.
    void assignmentsAreStoredAsTextAtOnce() {
        AppSettings settings(dataDir_);
        QSignalSpy changed(&settings, &AppSettings::preferencesChanged);
        settings.setIdleStopMinutes(7.5);
        settings.setLocalAPI(false);
        settings.setAppearance(QStringLiteral("light"));
        QCOMPARE(changed.count(), 3);
        const QByteArray raw = readRaw();
        QVERIFY2(raw.contains("qv.idleStopMinutes=7.5") && raw.contains("qv.localAPI=false") &&
                     raw.contains("qv.appearance=light"),
                 raw.constData());
        QCOMPARE(AppSettings::idleStopMinutesValue(), 7.5);
        QVERIFY(!AppSettings::localAPIValue());
        AppSettings reread(dataDir_);
        QCOMPARE(reread.appearance(), QStringLiteral("light"));
    }

    // The store never overwrites a settings file it could not parse.
    void anUnreadableFileIsNeverOverwritten() {
        QDir().mkpath(QFileInfo(domainFile()).absolutePath());
        QFile file(domainFile());
        QVERIFY(file.open(QIODevice::WriteOnly));
        // The section header lacks its closing bracket, which makes the file one that cannot be
        // parsed although it is readable and holds a plausible line below.
        file.write("[General\nqv.appearance=light\n");
        file.close();
        AppSettings settings(dataDir_);
        settings.setAppearance(QStringLiteral("dark"));
        settings.noteRecentFolder(QStringLiteral("/x"));
        // This static setter does not go through the store object, so it has to respect the
        // damaged file on its own account.
        AppSettings::setPaneTarget(AppSettings::PaneTarget::chat, QStringLiteral("codex"));
        // After three attempted changes the file must be the same byte for byte, so a person can
        // still repair it by hand.
        QCOMPARE(readRaw(), QByteArray("[General\nqv.appearance=light\n"));
    }

    // A settings folder that cannot be written (a file in its place): every change holds for the
    // run, for the store and the readers of the same key alike, and the failure says where; once
    // the folder is usable, the next change writes the ones kept meanwhile too, and the failure goes.
    void anUnwritableFolderKeepsTheValuesForTheRun() {
        const QString folder = QFileInfo(domainFile()).absolutePath();
        // The folder has to go first, since a plain file can only take its path once nothing is
        // there. With that file in place, creating the folder or a file inside it fails.
        QDir(folder).removeRecursively();
        QFile blocker(folder);
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        // One failure record serves the whole process. The reference is kept and asked again after
        // each step, so it shows the current state and not a copy from the start.
        UserDefaults::WriteFailure& failure = UserDefaults::WriteFailure::shared();
        {
            AppSettings settings(dataDir_);
            QSignalSpy changed(&settings, &AppSettings::preferencesChanged);
            QSignalSpy told(&settings, &AppSettings::saveFailureChanged);
            settings.setAppearance(QStringLiteral("light"));
            settings.setLocalAPI(false);
            // Listeners hear of both changes although neither could be saved, because the new
            // values are in force for the run.
            QCOMPARE(changed.count(), 2);
            QCOMPARE(settings.appearance(), QStringLiteral("light"));
            QVERIFY(!AppSettings::localAPIValue());
            QCOMPARE(failure.reason(), folder + QStringLiteral(" is not a folder"));
            QCOMPARE(settings.saveFailure(), QStringLiteral("Settings cannot be saved: ") + failure.reason());
            // Two assignments failed for the same reason, but the failure is announced once: the
            // signal follows changes of the message, not attempts.
            QCOMPARE(told.count(), 1);

            // Clearing the obstacle writes nothing by itself. The kept values wait for the next
            // assignment.
            QVERIFY(QFile::remove(folder) && QDir().mkpath(folder));
            // Writing this third value also carries the two kept ones to disk. The reason then
            // becomes empty, which is a second change of the message and brings the count to 2.
            settings.setIdleStopMinutes(3);
            QCOMPARE(failure.reason(), QString());
            QCOMPARE(told.count(), 2);
            const QByteArray raw = readRaw();
            QVERIFY2(raw.contains("qv.appearance=light") && raw.contains("qv.localAPI=false") &&
                         raw.contains("qv.idleStopMinutes=3"),
                     raw.constData());
        }
        // A file that could not be read is said too; nothing is written over it.
        QFile damaged(domainFile());
        // The folder is usable again here, so the failure that follows can only come from the
        // file's own content.
        QVERIFY(damaged.open(QIODevice::WriteOnly | QIODevice::Truncate));
        damaged.write("[General\nqv.appearance=light\n");
        damaged.close();
        {
            AppSettings settings(dataDir_);
            settings.setAppearance(QStringLiteral("dark"));
            // The message names the file this time, where the earlier one named the folder.
            QCOMPARE(failure.reason(), domainFile() + QStringLiteral(" could not be read"));
        }
        QFile::remove(domainFile());
    }

    void recentFoldersNewestFirstAtMostEight() {
        {
            AppSettings settings(dataDir_);
            // Leaves the list as /f8, /f7 and so on down to /f1, which is exactly full at eight.
            for (int i = 1; i <= 8; ++i) settings.noteRecentFolder(QStringLiteral("/f%1").arg(i));
            QCOMPARE(settings.recentFolders().first(), QStringLiteral("/f8"));
            // A folder already in the list moves to the front instead of appearing twice: /f6,
            // /f8, /f7, /f5 and so on, still eight entries with /f1 last.
            settings.noteRecentFolder(QStringLiteral("/f6"));
            QCOMPARE(settings.recentFolders().mid(0, 3), (QStringList{"/f6", "/f8", "/f7"}));
            QCOMPARE(settings.recentFolders().size(), 8);
            // A ninth folder pushes out the oldest, /f1. The comma in its name checks that the
            // stored list is not split there when it is read back.
            settings.noteRecentFolder(QStringLiteral("/new, with comma"));
            QCOMPARE(settings.recentFolders().size(), 8);
            QVERIFY(!settings.recentFolders().contains(QStringLiteral("/f1")));
        }
        AppSettings reread(dataDir_);
        QCOMPARE(reread.recentFolders().first(), QStringLiteral("/new, with comma"));
        QCOMPARE(reread.recentFolders().size(), 8);
    }

    // A list of one is a case of its own, because Qt's INI format reads it back as plain text and
    // not as a list. The reader has to accept that form, and must not split the name at its comma.
    void recentFoldersOfOneAndOfWrongType() {
        {
            AppSettings settings(dataDir_);
            settings.noteRecentFolder(QStringLiteral("/only, one"));
        }
        QCOMPARE(AppSettings(dataDir_).recentFolders(), QStringList{QStringLiteral("/only, one")});
        // The doubled backslashes put the escapes into the file as text, for the settings parser
        // to read. The entry holds something other than a list of folders, and the list comes back
        // empty.
        writeRaw("qv.recentFolders=@Variant(\\0\\0\\0\\x2\\0\\0\\0\\x5)\n");
        QVERIFY(AppSettings(dataDir_).recentFolders().isEmpty());
    }

    void onboardingMarker_data() {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QVariant>("expected");
        QTest::newRow("done") << QByteArray("done") << QVariant(true);
        QTest::newRow("pending") << QByteArray("pending") << QVariant(false);
        // The content has to match exactly. A single trailing line feed makes the marker unknown,
        // which is neither done nor pending.
        QTest::newRow("done with line feed") << QByteArray("done\n") << QVariant();
        QTest::newRow("other") << QByteArray("yes") << QVariant();
    }

    void onboardingMarker() {
        QFETCH(QByteArray, content);
        QFETCH(QVariant, expected);
        // A marker is placed before any store exists, so the folder that init removed has to be
        // made here.
        QDir().mkpath(dataDir_);
        QFile marker(dataDir_ + QStringLiteral("/onboarding"));
        QVERIFY(marker.open(QIODevice::WriteOnly));
        marker.write(content);
        marker.close();
        // Read as a property, a missing answer is an invalid QVariant, which differs from one
        // holding false. That keeps "pending" and "unknown" apart.
        QCOMPARE(AppSettings(dataDir_).property("onboardingDone"), expected);
    }

    void onboardingAssignmentWritesTheMarker() {
        AppSettings settings(dataDir_);
        // The data folder does not exist at this point, so the setter has to create it before it
        // can write the marker.
        settings.setOnboardingDone(false);
        QFile marker(dataDir_ + QStringLiteral("/onboarding"));
        QVERIFY(marker.open(QIODevice::ReadOnly));
        QCOMPARE(marker.readAll(), QByteArray("pending"));
        marker.close();
        settings.setOnboardingDone(true);
        QCOMPARE(AppSettings(dataDir_).onboardingDone(), std::optional<bool>(true));
        // The three states map to the file like this: false writes "pending", true is read back as
        // done by a new store, and no value deletes the marker.
        settings.setOnboardingDone(std::nullopt);
        QVERIFY(!QFile::exists(marker.fileName()));
        QCOMPARE(AppSettings(dataDir_).onboardingDone(), std::nullopt);
    }

    void paneTargetsAndLastPane() {
        // Targets match by exact case. "Chat" is not recognised and gives terminal, the same as
        // for gemini, which has no entry. For the last pane, the unknown "Terminal" voids the
        // whole record, even though its engine is present.
        writeRaw("qv.paneTarget.codex=Chat\nqv.paneTarget.claude=chat\nqv.lastPane.engine=my-tool\nqv.lastPane.target="
                 "Terminal\n");
        QCOMPARE(AppSettings::paneTarget(QStringLiteral("codex")), AppSettings::PaneTarget::terminal);
        QCOMPARE(AppSettings::paneTarget(QStringLiteral("claude")), AppSettings::PaneTarget::chat);
        QCOMPARE(AppSettings::paneTarget(QStringLiteral("gemini")), AppSettings::PaneTarget::terminal);
        QVERIFY(!AppSettings::lastPane());

        // The engine may be any name, not just a known one: my-tool is stored and read back
        // unchanged.
        AppSettings::setLastPane(AppSettings::LastPane{QStringLiteral("my-tool"), AppSettings::PaneTarget::chat});
        QCOMPARE(AppSettings::lastPane(),
                 (AppSettings::LastPane{QStringLiteral("my-tool"), AppSettings::PaneTarget::chat}));
        AppSettings::setPaneTarget(AppSettings::PaneTarget::chat, QStringLiteral("gemini"));
        QCOMPARE(AppSettings::paneTarget(QStringLiteral("gemini")), AppSettings::PaneTarget::chat);
        AppSettings::setLastPane(std::nullopt);
        QVERIFY(!AppSettings::lastPane());
        // Clearing has to remove the engine and the target together, leaving no key of the pair in
        // the file.
        QVERIFY(!readRaw().contains("lastPane"));
    }

    void closePagesClearsEveryFlag() {
        AppSettings settings(dataDir_);
        settings.setProperty("showSettings", true);
        settings.setProperty("showInbox", true);
        QSignalSpy pages(&settings, &AppSettings::pagesChanged);
        settings.closePages();
        // Two flags were set, and the test leaves open whether clearing them is announced once or
        // once per flag.
        QVERIFY(pages.count() >= 1);
        for (const char* flag : {"showSettings", "showUsage", "showInbox", "showDelegations", "showPrompts"}) {
            QVERIFY(!settings.property(flag).toBool());
        }
    }

    void terminalFontFallsBack() {
        AppSettings settings(dataDir_);
        // The desktop's own fixed-width font is the fallback, so the expected family is asked for
        // at run time and not spelled out.
        const QString systemMono = QFontDatabase::systemFont(QFontDatabase::FixedFont).family();
        QCOMPARE(settings.terminalNSFont().family(), systemMono);
        settings.setTerminalFont(QStringLiteral("No Such Font At All"));
        QCOMPARE(settings.terminalNSFont().family(), systemMono);
        // Needs this family to be available to the test program. Otherwise the fallback would
        // answer and the comparison would fail.
        settings.setTerminalFont(QStringLiteral("JetBrains Mono"));
        QCOMPARE(settings.terminalNSFont().family(), QStringLiteral("JetBrains Mono"));
        QCOMPARE(settings.terminalNSFont().weight(), QFont::Normal);
        // A stored name may end in a style: "JetBrains Mono Bold" is resolved to the family
        // "JetBrains Mono" with bold weight.
        settings.setTerminalFont(QStringLiteral("JetBrains Mono Bold"));
        QCOMPARE(settings.terminalNSFont().family(), QStringLiteral("JetBrains Mono"));
        QCOMPARE(settings.terminalNSFont().weight(), QFont::Bold);
    }

    // Passing no sign-in state stands for a check still under way and gives "checking sign-in".
    // The body has seven lines, counting the blank one before "Feedback:" and the empty one that
    // its final line feed leaves for the user's text.
    void feedbackMailNamesThisSystem() {
        const QStringList engines{
            AppSettings::engineFeedbackText(QStringLiteral("Claude Code"), AppSettings::SignIn::signedIn),
            AppSettings::engineFeedbackText(QStringLiteral("Codex"), std::nullopt),
        };
        const QUrl mail = AppSettings::feedbackMail(QStringLiteral("team@example.org"), QStringLiteral("1.2.3"),
                                                    QStringLiteral("45"), engines, true);
        QCOMPARE(mail.scheme(), QStringLiteral("mailto"));
        QCOMPARE(mail.path(), QStringLiteral("team@example.org"));
        // Full decoding turns the escaped line feeds and spaces of the address back into text, so
        // the body can be split into lines.
        const QUrlQuery query(mail);
        QCOMPARE(query.queryItemValue(QStringLiteral("subject"), QUrl::FullyDecoded),
                 QStringLiteral("Ormiva 1.2.3 (45) feedback"));
        const QStringList lines =
            query.queryItemValue(QStringLiteral("body"), QUrl::FullyDecoded).split(QLatin1Char('\n'));
        QCOMPARE(lines.size(), 7);
        QCOMPARE(lines[0], QStringLiteral("Ormiva 1.2.3 (45)"));
        QVERIFY2(lines[1].startsWith(QSysInfo::prettyProductName()) && lines[1].contains(QSysInfo::kernelVersion()),
                 qPrintable(lines[1]));
        QCOMPARE(lines[2],
                 QStringLiteral("Engines: Claude Code: installed, signed in; Codex: installed, checking sign-in"));
        QCOMPARE(lines[3], QStringLiteral("Crash reports: on"));
        QCOMPARE(lines[4], QString());
        QCOMPARE(lines[5], QStringLiteral("Feedback:"));
        QCOMPARE(lines[6], QString());

        // With no engines the line says so instead of ending after the colon. The line feeds
        // around the expected text make sure that both lines match whole.
        const QUrl none =
            AppSettings::feedbackMail(QStringLiteral("a@b.c"), QStringLiteral("1"), QStringLiteral("2"), {}, false);
        const QString body = QUrlQuery(none).queryItemValue(QStringLiteral("body"), QUrl::FullyDecoded);
        QVERIFY(body.contains(QStringLiteral("\nEngines: none detected\nCrash reports: off\n")));
    }

    // The engine line names the known engines on the user's PATH, in the known order,
    // each with what its real sign-in probe answered.
    void feedbackEngineLineFromTheCoreClient() {
        QTemporaryDir scratch;
        QDir(scratch.path()).mkpath(QStringLiteral("bin"));
        QDir(scratch.path()).mkpath(QStringLiteral("home"));
        // Makes an executable shell script in the scratch bin folder. Without the owner's execute
        // permission it could not be started as an engine.
        auto script = [&](const QString& name, const QByteArray& body) {
            QFile file(scratch.filePath(QStringLiteral("bin/") + name));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("#!/bin/sh\n" + body);
            file.close();
            QVERIFY(file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        };
        script(QStringLiteral("gemini"), "echo 0.1.0\n");
        // Asked with "login" as first argument, it prints its message and exits with 1, which must
        // read as not signed in. With other arguments it just prints a version.
        script(QStringLiteral("codex"),
               "[ \"$1\" = login ] && { echo 'Not logged in'; exit 1; }\necho codex-cli 0.1.0\n");
        // An unfamiliar answer with exit code 3 must be reported as unknown, not taken for signed
        // out.
        script(QStringLiteral("cursor-agent"),
               "[ \"$1\" = status ] && { echo 'something else'; exit 3; }\necho 0.1.0\n");
        script(QStringLiteral("claude"),
               "[ \"$1\" = auth ] && { echo '{\"loggedIn\": true, \"email\": \"ann@example.com\"}'; exit 0; }\n"
               "echo '1.0.0 (Claude Code)'\n");
        // Takes the place of the user's login shell: whatever its arguments, it prints the scratch
        // bin folder, without a line feed, as the search path.
        script(QStringLiteral("login-shell"),
               "printf '%s' '" + QFile::encodeName(scratch.filePath(QStringLiteral("bin"))) + "'\n");
        const QByteArray savedShell = qgetenv("SHELL");
        const QByteArray savedHome = qgetenv("HOME");
        // Both variables must be set before the client is built, so that it looks for engines in
        // the scratch folder and not on the machine running the test.
        qputenv("SHELL", QFile::encodeName(scratch.filePath(QStringLiteral("bin/login-shell"))));
        qputenv("HOME", QFile::encodeName(scratch.filePath(QStringLiteral("home"))));

        CoreClient client(dataDir_);
        // Engines and sign-in answers arrive while the event loop runs, so the test waits for four
        // of each. The old environment comes back only afterwards, since programs started in the
        // meantime inherit the current one.
        QTRY_VERIFY_WITH_TIMEOUT(client.engines().size() == 4 && client.auth().size() == 4, 60000);
        qputenv("SHELL", savedShell);
        qputenv("HOME", savedHome);
        QCOMPARE(AppSettings::engineFeedbackTexts(client.engines(), client.auth()),
                 (QStringList{QStringLiteral("Claude Code: installed, signed in"),
                              QStringLiteral("Codex: installed, not signed in"),
                              QStringLiteral("Cursor Agent: installed, sign-in unknown"),
                              QStringLiteral("Gemini CLI: installed, not signed in")}));
        // A probe still running: the engine is there, its state is being checked.
        QMap<QString, AuthStatus> pending = client.auth();
        // Works on a copy with one answer taken out. Codex is second in the known order, hence
        // index 1 below.
        pending.remove(QStringLiteral("codex"));
        QCOMPARE(AppSettings::engineFeedbackTexts(client.engines(), pending).value(1),
                 QStringLiteral("Codex: installed, checking sign-in"));
        // Sign-in answers alone make no entries: the list follows the engines found.
        QVERIFY(AppSettings::engineFeedbackTexts({}, client.auth()).isEmpty());
    }

    // This build names no feedback address, so feedback is silent.
    void feedbackWithoutAnAddressDoesNothing() {
        QVERIFY(!AppSettings::feedbackAddress());
        AppSettings settings(dataDir_);
        CoreClient client(dataDir_);
        // The spy watches the bus shared by the whole process, so the count of 0 covers any
        // command posted during the call.
        QSignalSpy posted(&CommandBus::shared(), &CommandBus::posted);
        settings.sendFeedback(client);
        QCOMPARE(posted.count(), 0);
    }
};

ORMIVA_TEST_MAIN(AppSettingsTest)
#include "app_settings_test.moc"
