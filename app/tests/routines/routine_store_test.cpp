/*
 * Drives a RoutineStore against real files and a real core and checks what it keeps in memory, on
 * disk and in the user defaults. Routine definitions go through setDefinitions and save into
 * agents/routines.json and are read again when a store is constructed. Runs go through persist
 * into the core and a copy in memory, which works only after attach; the inbox is that copy
 * filtered by the seen marks, which attach loads. One scratch home serves the whole class, so
 * tests stay apart through their temporary data directories, whose paths the marks' key is made
 * from. A second store on the same directory stands for a relaunch.
 */
#include <QDir>
#include <QFile>
#include <QtTest>

#include "bridge/CoreProxies.h"
#include "foundation/UserDefaults.h"
#include "routines/RoutineJson.h"
#include "routines/RoutineSeenMarks.h"
#include "routines/RoutineStore.h"
#include "support/RaisedToasts.h"
#include "support/ScratchHome.h"
#include "support/TestRegistry.h"

namespace {

// Both times are plain numbers, the due time first and the start second, so swapping them still
// compiles. A call with one time, such as makeRun("b", r, 45), gives a run due at 45 that has not
// started. Fields not set here keep the defaults of RoutineRun, which the local API test below
// depends on.
RoutineRun makeRun(const QString& id, const QString& routine, std::int64_t scheduled,
                   std::optional<std::int64_t> started = std::nullopt,
                   RoutineRunOutcome outcome = RoutineRunOutcome::running) {
    RoutineRun run;
    run.id = id;
    run.routineId = routine;
    run.scheduledAt = scheduled;
    run.startedAt = started;
    run.outcome = outcome;
    return run;
}

// Works on its own copy, so the caller's run keeps its earlier state and can still be used as the
// version before the finish. The outcome is replaced along with the time, while other fields such
// as the caughtUp flag carry over.
RoutineRun finished(RoutineRun run, std::int64_t at, RoutineRunOutcome outcome = RoutineRunOutcome::completed) {
    run.finishedAt = at;
    run.outcome = outcome;
    return run;
}

// Keeps the order of the list, so one comparison checks both which runs are there and how they are
// sorted.
QStringList ids(const QList<RoutineRun>& runs) {
    QStringList found;
    for (const RoutineRun& run : runs) found.append(run.id);
    return found;
}

// A file that cannot be opened gives an empty array, the same as an empty file. Callers therefore
// compare with content that is not empty, so that an absent file fails the comparison.
QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Replaces whatever the file held and creates its folder first. A failure ends the whole test
// program through qFatal, because a QVERIFY in a helper would only return from the helper and let
// the test go on with a wrong setup. The file is closed on return, so a store opened next sees all
// the bytes.
void writeAll(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(path));
}

// A data directory with the core's store opened in it.
struct DataDirectory {
    // The order of the two members matters: core is opened with the path of dir, so dir has to be
    // constructed first. Destruction runs the other way, letting go of the core before the
    // directory is removed. Tests declare their stores after this struct for the same reason.
    QTemporaryDir dir;
    std::shared_ptr<Core> core = Core::open(dir.path());

    QString path() const { return dir.path(); }
};

}  // namespace

// The routines file, the run history over the core's SQLite store, and the seen marks in the
// user defaults of a scratch home.
class RoutineStoreTest : public QObject {
    Q_OBJECT

    ScratchHome home_;

private slots:
    // An absent file is the normal first start and no error. The save has to write even an empty
    // list: had it written nothing, readAll would give an empty array instead of "[]".
    void aStoreWithoutAFileSavesAnEmptyList() {
        DataDirectory data;
        RoutineStore store(data.path());
        QVERIFY(store.definitions().isEmpty());
        QCOMPARE(store.persistenceError(), std::nullopt);
        store.save();
        QCOMPARE(store.persistenceError(), std::nullopt);
        QCOMPARE(readAll(store.filePath()), QByteArray("[]"));
    }

    void routinesSurviveASaveAndAReload() {
        DataDirectory data;
        RoutineStore store(data.path());
        // A fixed creation time in whole seconds and UTC keeps the comparison after the reload
        // independent of the clock and of the local time zone.
        Routine daily = Routine::make(QStringLiteral("A1"), QDateTime::fromSecsSinceEpoch(1'700'000'000, Qt::UTC));
        daily.name = QStringLiteral("Morning report");
        daily.cadence.value = Routine::Daily{9};
        store.setDefinitions({daily});
        store.save();
        // The constructor alone loads the definitions; no attach is needed, since the core holds
        // the runs and not the routines.
        const RoutineStore reread(data.path());
        QCOMPARE(reread.persistenceError(), std::nullopt);
        QCOMPARE(reread.definitions(), QList<Routine>{daily});
    }

    // A file the store cannot read is never written over: it stays in place, said so, until the
    // first save keeps it aside, byte for byte; from then on the message names the kept file.
    void anUnreadableFileIsKeptAside_data() {
        // Qt Test calls the function ending in _data once to fill the table, then the function of
        // the same name without the ending once for each row. The two names and the column names
        // used in QFETCH have to be changed together.
        QTest::addColumn<QByteArray>("content");
        // Well-formed JSON whose single routine lacks one field. The store does not fill in a
        // default for it but treats the file as unreadable, the same as text that does not parse
        // or a root that is not a list.
        QTest::newRow("a routine without enabled")
            << QByteArray(R"([{"id":"R1","agentId":"A1","name":"n","prompt":"p","cadence":{"manual":{}},)"
                          R"("createdAt":1}])");
        QTest::newRow("no JSON") << QByteArray("{not json");
        QTest::newRow("an object, not a list") << QByteArray("{}");
    }
    void anUnreadableFileIsKeptAside() {
        QFETCH(QByteArray, content);
        DataDirectory data;
        // Has to come before the store is constructed, because that is when the file is read.
        writeAll(data.path() + QStringLiteral("/agents/routines.json"), content);
        RoutineStore store(data.path());
        QVERIFY(store.definitions().isEmpty());
        // Falling back to an empty text lets an absent error fail the next check with a printable
        // message instead of throwing.
        const QString loadError = store.persistenceError().value_or(QString());
        QVERIFY2(loadError.startsWith(QStringLiteral("Could not load routines: ")), qPrintable(loadError));
        QVERIFY2(loadError.endsWith(
                     QStringLiteral(". routines.json stays as it is until it is set aside or a change is saved.")),
                 qPrintable(loadError));
        // True while the unreadable file still stands under its own name. It turns false once the
        // save has moved the content aside, as checked further down.
        QVERIFY(store.unreadableFileHeld());
        QCOMPARE(readAll(data.path() + QStringLiteral("/agents/routines.json")), content);

        store.setDefinitions({Routine::make(QStringLiteral("A1"))});
        store.save();
        // The end of the kept file's name is chosen by the store, so it is found by pattern.
        // entryList gives bare names, which is why the folder is put in front again before the
        // file is read.
        const QStringList aside = QDir(data.path() + QStringLiteral("/agents"))
                                      .entryList({QStringLiteral("routines.json.unreadable-*")}, QDir::Files);
        QCOMPARE(aside.size(), 1);
        const QString keptAs = data.path() + QStringLiteral("/agents/") + aside.first();
        QCOMPARE(readAll(keptAs), content);
        QCOMPARE(store.keptAs(), keptAs);
        QVERIFY(!store.unreadableFileHeld());
        // The message keeps its beginning, the reason of the failed load, and only its ending
        // changes from "stays as it is" to the path of the kept file. A successful save does not
        // clear it.
        const QString told = store.persistenceError().value_or(QString());
        QVERIFY2(told.startsWith(QStringLiteral("Could not load routines: ")), qPrintable(told));
        QVERIFY2(told.endsWith(QStringLiteral(". It was kept as ") + keptAs + QLatin1Char('.')), qPrintable(told));
        // A fresh store finds one routine, so the save did put a readable list in the place of the
        // old content.
        QCOMPARE(RoutineStore(data.path()).definitions().size(), 1);

        // Once kept aside, later saves replace the new file only, and the message stays.
        store.save();
        QCOMPARE(store.persistenceError(), std::optional<QString>(told));
        QCOMPARE(QDir(data.path() + QStringLiteral("/agents"))
                     .entryList({QStringLiteral("routines.json.unreadable-*")}, QDir::Files)
                     .size(),
                 1);
    }

    // A name or prompt longer than a routine keeps is cut when read, with a notice that stays
    // through saves; the file as it was is kept beside. Whoever sets routines gets the same limits.
    void longTextsAreCutWithANotice() {
        DataDirectory data;
        Routine huge = Routine::make(QStringLiteral("A1"), QDateTime::fromSecsSinceEpoch(1'700'000'000, Qt::UTC));
        // "Nightly " has 8 characters, so the name is 16,000 long; the prompt is 19 times 60,000,
        // or 1,140,000. Both have to stay above the limits of Routine, or nothing would be cut and
        // no notice given.
        huge.name = QStringLiteral("Nightly ").repeated(2000);
        huge.prompt = QStringLiteral("Summarise the day.\n").repeated(60 * 1000);
        // Encoded directly instead of through a store, because setDefinitions cuts texts as well
        // and the long ones would never reach the file.
        const QByteArray written = RoutineJson::encodeList({huge});
        writeAll(data.path() + QStringLiteral("/agents/routines.json"), written);
        RoutineStore store(data.path());
        QCOMPARE(store.definitions().size(), 1);
        const Routine read = store.definitions().first();
        // The cut keeps the beginning of the text, exactly as many characters as the limit allows.
        QCOMPARE(read.name, huge.name.left(Routine::nameLimit));
        QCOMPARE(read.prompt, huge.prompt.left(Routine::promptLimit));
        const QStringList kept = QDir(data.path() + QStringLiteral("/agents"))
                                     .entryList({QStringLiteral("routines.json.uncut-*")}, QDir::Files);
        QCOMPARE(kept.size(), 1);
        QCOMPARE(readAll(data.path() + QStringLiteral("/agents/") + kept.first()), written);
        const QString notice = store.persistenceError().value_or(QString());
        // The failure output is limited to 300 characters because the notice is built from routine
        // texts, which are very long in this test.
        QVERIFY2(notice.startsWith(QStringLiteral("routines.json held texts longer than Ormiva keeps, now cut: the "
                                                  "name of Nightly")),
                 qPrintable(notice.left(300)));
        QVERIFY(notice.contains(QStringLiteral(", the prompt of Nightly")));
        QVERIFY(notice.endsWith(QStringLiteral(" The file as it was is kept as ") + data.path() +
                                QStringLiteral("/agents/") + kept.first() + QLatin1Char('.')));
        store.save();
        QCOMPARE(store.persistenceError(), std::optional<QString>(notice));
        // The save wrote the cut texts, so a new store reads the same routine that the first one
        // showed.
        QCOMPARE(RoutineStore(data.path()).definitions(), QList<Routine>{read});

        Routine typed = read;
        // Setting a routine cuts silently to the same limit as reading. The check holds only while
        // nameLimit is at most 500: with a higher limit the 500 letters would stay whole and
        // differ from the expected text, so a raised limit needs a longer name here.
        typed.name = QStringLiteral("n").repeated(500);
        store.setDefinitions({typed});
        QCOMPARE(store.definitions().first().name, QStringLiteral("n").repeated(Routine::nameLimit));
    }

    // A file standing where the folder belongs: nothing is written and the reason is shown.
    void aSaveThatCannotWriteSaysSo() {
        DataDirectory data;
        // Relies on Core::open not having made a folder named agents: writeAll cannot open a
        // folder for writing and would end the program.
        writeAll(data.path() + QStringLiteral("/agents"), "not a folder");
        RoutineStore store(data.path());
        // A path that leads through a plain file counts as no routines file, so loading reports
        // nothing and only the save fails.
        QCOMPARE(store.persistenceError(), std::nullopt);
        store.save();
        QVERIFY(store.persistenceError().value_or(QString()).startsWith(QStringLiteral("Could not save routines: ")));
    }

    // Without attach there is no core to write to, so persist refuses and returns false. The
    // second call fails with the same text, which is why only one toast is raised, and the refused
    // run does not enter the copy in memory either.
    void writesBeforeAttachFailWithOneToast() {
        DataDirectory data;
        RoutineStore store(data.path());
        RaisedToasts toasts;
        QVERIFY(!store.persist(makeRun(QStringLiteral("r1"), QStringLiteral("R1"), 10), true));
        QVERIFY(!store.persist(makeRun(QStringLiteral("r1"), QStringLiteral("R1"), 10), true));
        QCOMPARE(store.runError(), std::optional<QString>(QStringLiteral("Routine history is not ready")));
        QCOMPARE(toasts.raised.size(), 1);
        QCOMPARE(toasts.raised.first().title, QStringLiteral("Routine history unavailable"));
        QCOMPARE(toasts.raised.first().body, QStringLiteral("Routine history is not ready"));
        QCOMPARE(toasts.raised.first().kind, ToastCenter::Toast::Kind::error);
        QVERIFY(store.runRecords().isEmpty());
    }

    // The copy is kept in the core's order: by start (due time before a start), newest first,
    // the written run first among equal times.
    void runsStayNewestFirst_data() {
        // The runs in inserted are written with true as the second argument of persist, which adds
        // a new run; those in updated with false, which changes a stored one. The ids in order are
        // what runRecords should then give.
        QTest::addColumn<QList<RoutineRun>>("inserted");
        QTest::addColumn<QList<RoutineRun>>("updated");
        QTest::addColumn<QStringList>("order");
        const QString r = QStringLiteral("R1");
        QTest::newRow("inserts") << QList<RoutineRun>{makeRun("a", r, 10, 10), makeRun("b", r, 30, 30),
                                                      makeRun("c", r, 20, 20)}
                                 << QList<RoutineRun>{} << QStringList{"b", "c", "a"};
        // Both runs start at 50, so the start does not decide; b was written after a and goes in
        // front.
        QTest::newRow("equal starts: the later written first")
            << QList<RoutineRun>{makeRun("a", r, 10, 50), makeRun("b", r, 20, 50)} << QList<RoutineRun>{}
            << QStringList{"b", "a"};
        // Run b has no start, so its due time 45 is compared with the start 40 of a and puts b
        // first.
        QTest::newRow("a run not started counts by its due time")
            << QList<RoutineRun>{makeRun("a", r, 10, 40), makeRun("b", r, 45)} << QList<RoutineRun>{}
            << QStringList{"b", "a"};
        // Run b first counts by its due time 5 and lies behind a at 40. The update gives it the
        // start 60, so it has to move to the front and not just be replaced where it lies.
        QTest::newRow("an update that starts a run moves it")
            << QList<RoutineRun>{makeRun("a", r, 10, 40), makeRun("b", r, 5)}
            << QList<RoutineRun>{makeRun("b", r, 5, 60)} << QStringList{"b", "a"};
        // After the inserts the order is c, b, a, all at 50. Updating a leaves its start at 50,
        // yet a moves to the front as the run written last, giving a, c, b.
        QTest::newRow("an update among equals comes first")
            << QList<RoutineRun>{makeRun("a", r, 10, 50), makeRun("b", r, 20, 50), makeRun("c", r, 20, 50)}
            << QList<RoutineRun>{finished(makeRun("a", r, 10, 50), 70)} << QStringList{"a", "c", "b"};
    }
    void runsStayNewestFirst() {
        QFETCH(QList<RoutineRun>, inserted);
        QFETCH(QList<RoutineRun>, updated);
        QFETCH(QStringList, order);
        DataDirectory data;
        RoutineStore store(data.path());
        // Has to come before the first persist, which would otherwise fail because the history is
        // not ready.
        store.attach(data.core, nullptr);
        for (const RoutineRun& run : inserted) QVERIFY(store.persist(run, true));
        for (const RoutineRun& run : updated) QVERIFY(store.persist(run, false));
        QCOMPARE(ids(store.runRecords()), order);
        // Without updates the core keeps the same order, so a later attach reads the list written
        // (among equal times the core puts the later inserted run first, whatever was updated).
        if (updated.isEmpty()) {
            RoutineStore again(data.path());
            again.attach(data.core, nullptr);
            QCOMPARE(again.runRecords(), store.runRecords());
        }
    }

    // A failed write changes nothing in the copy; each new failure text shows one toast, and a
    // success in between lets the same text show again.
    void failedWritesShowEachDistinctErrorOnce() {
        DataDirectory data;
        RoutineStore store(data.path());
        store.attach(data.core, nullptr);
        const RoutineRun kept = makeRun(QStringLiteral("r1"), QStringLiteral("R1"), 10, 10);
        QVERIFY(store.persist(kept, true));
        RaisedToasts toasts;

        // An update of an id that was never stored, so the core answers with NotFound. Repeating
        // it gives the same text and the count of toasts stays at 1.
        QVERIFY(!store.persist(makeRun(QStringLiteral("ghost"), QStringLiteral("R1"), 10, 10), false));
        const QString missing = store.runError().value_or(QString());
        QVERIFY(missing.startsWith(QStringLiteral("Could not save routine run: ")));
        QVERIFY(missing.contains(QStringLiteral("CoreError.NotFound")));
        QVERIFY(!store.persist(makeRun(QStringLiteral("ghost"), QStringLiteral("R1"), 10, 10), false));
        QCOMPARE(toasts.raised.size(), 1);

        QVERIFY(!store.persist(kept, true));  // the id is stored already
        // A duplicate insert fails with another text than the unknown id did, so it raises the
        // second toast without a success in between.
        QVERIFY(store.runError() != std::optional<QString>(missing));
        QCOMPARE(toasts.raised.size(), 2);
        QCOMPARE(store.runRecords(), QList<RoutineRun>{kept});

        RoutineRun tooMany = kept;
        // The largest signed 64-bit number plus one, 9223372036854775808, still fits the unsigned
        // field but not a signed one. The cast comes before the addition so that the sum is made
        // in unsigned arithmetic and does not overflow.
        tooMany.tokens = std::uint64_t(std::numeric_limits<std::int64_t>::max()) + 1;
        QVERIFY(!store.persist(tooMany, false));
        QVERIFY(store.runError().value_or(QString()).contains(QStringLiteral("Routine token count exceeds")));
        QCOMPARE(store.runRecords(), QList<RoutineRun>{kept});

        QVERIFY(store.persist(finished(kept, 20), false));
        // A successful write clears the error. That lets the NotFound text, already shown at the
        // start, raise a toast again.
        QCOMPARE(store.runError(), std::nullopt);
        QVERIFY(!store.persist(makeRun(QStringLiteral("ghost"), QStringLiteral("R1"), 10, 10), false));
        // One toast each for the unknown id, the duplicate, the token count and the unknown id
        // after the success.
        QCOMPARE(toasts.raised.size(), 4);
        for (const ToastCenter::Toast& toast : toasts.raised)
            QCOMPARE(toast.title, QStringLiteral("Routine history unavailable"));
    }

    // What the inbox lists, and the missed-run notice, as runs finish and are seen.
    void seenMarksFollowTheRunsState() {
        DataDirectory data;
        RoutineStore store(data.path());
        store.attach(data.core, nullptr);
        // Started at 100 and without a finish time, but listed in the inbox all the same because
        // of its outcome; a run that is merely running is not.
        RoutineRun caught =
            makeRun(QStringLiteral("caught"), QStringLiteral("R1"), 10, 100, RoutineRunOutcome::caughtUp);
        // The flag is separate from the outcome: it stays true when the run later finishes as
        // failed.
        caught.caughtUp = true;
        const RoutineRun running = makeRun(QStringLiteral("running"), QStringLiteral("R2"), 10, 90);
        const RoutineRun done = finished(makeRun(QStringLiteral("done"), QStringLiteral("R2"), 10, 80), 85);
        for (const RoutineRun& run : {caught, running, done}) QVERIFY(store.persist(run, true));

        // Newest start first: caught at 100, then done at 80. The run started at 90 is still
        // running and left out.
        QCOMPARE(ids(store.inboxRuns()), (QStringList{"caught", "done"}));
        QVERIFY(store.hasMissedNotice(QStringLiteral("R1")));
        QVERIFY(!store.hasMissedNotice(QStringLiteral("R2")));

        store.markSeen(caught);
        // The mark holds the run's signature at this moment, "caught_up:0". Once the run has
        // failed at 120 its signature is "failed:120", no longer equal to the mark, and the run
        // counts as unseen again.
        QCOMPARE(ids(store.inboxRuns()), QStringList{"done"});
        QVERIFY(!store.hasMissedNotice(QStringLiteral("R1")));

        // Finishing after it was seen brings it back to the inbox, not the notice.
        QVERIFY(store.persist(finished(caught, 120, RoutineRunOutcome::failed), false));
        QCOMPARE(ids(store.inboxRuns()), (QStringList{"caught", "done"}));
        // The finished run still carries the caughtUp flag and is unseen again, so the notice
        // cannot rest on those two alone.
        QVERIFY(!store.hasMissedNotice(QStringLiteral("R1")));

        // Marks the runs of R2 whether the inbox lists them or not. The running one gets
        // "running:0", which stops matching when it finishes with "completed:95".
        store.markRoutineSeen(QStringLiteral("R2"));
        QCOMPARE(ids(store.inboxRuns()), QStringList{"caught"});
        // The running run was marked too: once it finishes its signature differs.
        QVERIFY(store.persist(finished(running, 95), false));
        QCOMPARE(ids(store.inboxRuns()), (QStringList{"caught", "running"}));

        // The marks are kept on disk and read again at the next attach.
        RoutineStore relaunched(data.path());
        relaunched.attach(data.core, nullptr);
        QCOMPARE(ids(relaunched.inboxRuns()), (QStringList{"caught", "running"}));
    }

    // Each data directory keeps its marks in a file of its own, named after a hash of its key,
    // also where a name made of the path would fold two directories into one.
    void marksOfTwoDataDirectoriesDoNotMix_data() {
        // Both names are folders below one temporary base. In the second row, replacing the slash
        // with an underscore would turn both paths into the same text; in the third, one path is
        // the beginning of the other.
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("second");
        QTest::newRow("two folders") << QStringLiteral("one") << QStringLiteral("two");
        QTest::newRow("a slash or an underscore") << QStringLiteral("one/marks") << QStringLiteral("one_marks");
        QTest::newRow("a folder inside the other") << QStringLiteral("one") << QStringLiteral("one/two");
    }
    void marksOfTwoDataDirectoriesDoNotMix() {
        QFETCH(QString, first);
        QFETCH(QString, second);
        // Declared first, so the directory is removed only after the stores and cores that use it
        // are gone.
        const QTemporaryDir base;
        const QString firstPath = base.filePath(first);
        const QString secondPath = base.filePath(second);
        QVERIFY(QDir().mkpath(firstPath) && QDir().mkpath(secondPath));
        const std::shared_ptr<Core> firstCore = Core::open(firstPath);
        const std::shared_ptr<Core> secondCore = Core::open(secondPath);
        RoutineStore one(firstPath);
        RoutineStore two(secondPath);
        one.attach(firstCore, nullptr);
        two.attach(secondCore, nullptr);
        // The same id and finish time in both directories give the same signature, so a mark
        // shared between them would hide the run in the second store too.
        const RoutineRun run = finished(makeRun(QStringLiteral("same-id"), QStringLiteral("R1"), 1, 1), 2);
        QVERIFY(one.persist(run, true));
        QVERIFY(two.persist(run, true));
        one.markSeen(run);
        QVERIFY(one.inboxRuns().isEmpty());
        QCOMPARE(ids(two.inboxRuns()), QStringList{"same-id"});
        // The stores checked above hold their marks in memory. New ones read them from disk, which
        // shows that the files themselves are separate.
        RoutineStore relaunched(secondPath);
        relaunched.attach(secondCore, nullptr);
        QCOMPARE(ids(relaunched.inboxRuns()), QStringList{"same-id"});
        RoutineStore firstAgain(firstPath);
        firstAgain.attach(firstCore, nullptr);
        QVERIFY(firstAgain.inboxRuns().isEmpty());

        // Both files lie beside the user defaults; no part of a path is in their names.
        const QString defaultsFolder = QFileInfo(UserDefaults::filePath(QLatin1String(UserDefaults::appDomain))).path();
        // A 256-bit hash in lowercase hex takes 64 digits. The pattern is anchored at both ends,
        // so any piece of a path in the name would fail it.
        const QRegularExpression name(QStringLiteral("^ormiva\\.routine-runs-seen-[0-9a-f]{64}\\.json$"));
        for (const RoutineStore* store : {&one, &two}) {
            const QFileInfo file(store->seenMarksPath());
            QCOMPARE(file.path(), defaultsFolder);
            QVERIFY2(name.match(file.fileName()).hasMatch(), qPrintable(file.fileName()));
        }
        QVERIFY(one.seenMarksPath() != two.seenMarksPath());
    }

    // Marks an older build kept in the user defaults move into their own file at attach, and
    // leave the defaults; where both hold marks, those under the key were written last.
    void marksInTheUserDefaultsAreTakenOver_data() {
        // The content of file is put in the marks file before attach, kept is stored under the key
        // in the user defaults, and taken is what the file should hold afterwards, compared byte
        // for byte with its keys in sorted order.
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QVariant>("kept");
        QTest::addColumn<QByteArray>("taken");
        // No run with the id "gone" is ever stored in this test, and its mark moves over all the
        // same: marks are not matched against the runs on the way.
        QTest::newRow("only in the user defaults")
            << QByteArray() << QVariant(QVariantMap{{"seen", "completed:2"}, {"gone", "completed:9"}})
            << QByteArray(R"({"gone":"completed:9","seen":"completed:2"})");
        // The marks are merged by id. For "seen" the value from the user defaults, "completed:2",
        // replaces "running:0" from the file, while "other", found only in the file, is kept.
        QTest::newRow("in both") << QByteArray(R"({"other":"completed:5","seen":"running:0"})")
                                 << QVariant(QVariantMap{{"seen", "completed:2"}})
                                 << QByteArray(R"({"other":"completed:5","seen":"completed:2"})");
        // A plain text under the key adds nothing to the file, but the key is removed here as
        // well.
        QTest::newRow("no map of texts in the user defaults")
            << QByteArray(R"({"seen":"completed:2"})") << QVariant(QStringLiteral("completed:2"))
            << QByteArray(R"({"seen":"completed:2"})");
    }
    void marksInTheUserDefaultsAreTakenOver() {
        QFETCH(QByteArray, file);
        QFETCH(QVariant, kept);
        QFETCH(QByteArray, taken);
        DataDirectory data;
        const QString key = RoutineStore::seenKey(data.path());
        RoutineStore store(data.path());
        // A null array means that no marks file exists. Writing it after the store is constructed
        // is early enough, since the marks are read at attach.
        if (!file.isNull()) writeAll(store.seenMarksPath(), file);
        QVERIFY(UserDefaults::store(*UserDefaults::standard(), key, kept));
        // An unrelated value in the same user defaults, checked afterwards to show that only the
        // key of the marks is removed.
        QVERIFY(UserDefaults::store(*UserDefaults::standard(), QStringLiteral("qv.takeOverNeighbour"), 42));

        store.attach(data.core, nullptr);
        // Finished at 2, so its signature "completed:2" equals the mark in all three rows and the
        // run stays out of the inbox; the other run has no mark.
        const RoutineRun seen = finished(makeRun(QStringLiteral("seen"), QStringLiteral("R1"), 1, 1), 2);
        const RoutineRun unseen = finished(makeRun(QStringLiteral("unseen"), QStringLiteral("R1"), 3, 3), 4);
        QVERIFY(store.persist(seen, true));
        QVERIFY(store.persist(unseen, true));
        QCOMPARE(ids(store.inboxRuns()), QStringList{"unseen"});
        QCOMPARE(readAll(store.seenMarksPath()), taken);
        QVERIFY(!UserDefaults::standard()->contains(key));
        QCOMPARE(UserDefaults::standard()->value(QStringLiteral("qv.takeOverNeighbour")).toInt(), 42);

        // Later marks go to the file only, and a relaunch reads them there.
        store.markSeen(unseen);
        QVERIFY(!UserDefaults::standard()->contains(key));
        RoutineStore relaunched(data.path());
        relaunched.attach(data.core, nullptr);
        QVERIFY(relaunched.inboxRuns().isEmpty());
    }

    // Marks in the file an older build named after the defaults' domain move to the new name once:
    // read there, written under the new name, the old file gone; a relaunch reads the new one.
    void marksUnderTheOldFileNameAreTakenOver() {
        DataDirectory data;
        // Used only to learn the old file's path; it has to be given the same key that the store
        // derives from the data directory.
        const RoutineSeenMarks marks(RoutineStore::seenKey(data.path()));
        QVERIFY(QFileInfo(marks.legacyFilePath()).fileName().startsWith(QStringLiteral("app.ormiva.mac.")));
        writeAll(marks.legacyFilePath(), R"({"seen":"completed:2"})");
        RoutineStore store(data.path());
        store.attach(data.core, nullptr);
        QVERIFY(store.persist(finished(makeRun(QStringLiteral("seen"), QStringLiteral("R1"), 1, 1), 2), true));
        // The run's signature is "completed:2", so an empty inbox shows that the mark from the old
        // file was read.
        QVERIFY(store.inboxRuns().isEmpty());
        QCOMPARE(readAll(store.seenMarksPath()), QByteArray(R"({"seen":"completed:2"})"));
        QVERIFY(!QFileInfo::exists(marks.legacyFilePath()));

        // Later marks stay under the new name; an old file that shows up again is not read.
        writeAll(marks.legacyFilePath(), R"({"other":"completed:9"})");
        RoutineStore relaunched(data.path());
        relaunched.attach(data.core, nullptr);
        // Finished at 9, so the mark in the old file would match and hide this run if it were
        // read. The run showing in the inbox proves that it was not.
        QVERIFY(relaunched.persist(finished(makeRun(QStringLiteral("other"), QStringLiteral("R1"), 3, 3), 9), true));
        QCOMPARE(ids(relaunched.inboxRuns()), QStringList{"other"});
    }

    // Whatever texts the marks hold, the file reads back as they were written.
    void marksOfAnyTextReadBack_data() {
        // Each text is awkward in JSON in its own way: characters that must be escaped, control
        // characters, characters made of two UTF-16 units, and an empty key.
        QTest::addColumn<QString>("id");
        QTest::newRow("a quote and a backslash") << QStringLiteral("a\"b\\c");
        QTest::newRow("control characters") << QStringLiteral("line\nbreak\ttab\x01\x1f");
        QTest::newRow("beyond ASCII") << QStringLiteral("caf\u00e9 \U0001F469\u200D\U0001F4BB \u2028");
        QTest::newRow("empty") << QString();
    }
    void marksOfAnyTextReadBack() {
        QFETCH(QString, id);
        DataDirectory data;
        const RoutineSeenMarks marks(RoutineStore::seenKey(data.path()));
        // The text is used as the key and within the value, so both sides of an entry are checked.
        // The plain second entry shows whether its neighbour survives as well.
        const QVariantMap written{{id, id + QStringLiteral(":0")}, {QStringLiteral("plain"), QStringLiteral("x")}};
        QVERIFY(marks.write(written));
        QCOMPARE(marks.read(), written);
    }

    // A take-over that cannot write the file leaves the marks under the key for the next launch.
    void aTakeOverThatCannotWriteKeepsTheKey() {
        DataDirectory data;
        const QString key = RoutineStore::seenKey(data.path());
        RoutineStore store(data.path());
        // Makes a folder at the very path of the marks file, so opening it for writing fails. The
        // path belongs to this data directory alone, so the folder left in the scratch home does
        // not disturb other tests.
        QVERIFY(QDir().mkpath(store.seenMarksPath()));
        const QVariantMap marks{{QStringLiteral("seen"), QStringLiteral("completed:2")}};
        QVERIFY(UserDefaults::store(*UserDefaults::standard(), key, marks));
        store.attach(data.core, nullptr);
        QVERIFY(store.persist(finished(makeRun(QStringLiteral("seen"), QStringLiteral("R1"), 1, 1), 2), true));
        // The marks count for this launch even though they could not be written, while the key
        // still holds all of them for another try.
        QVERIFY(store.inboxRuns().isEmpty());
        QCOMPARE(UserDefaults::standard()->value(key).toMap(), marks);
    }

    // Marks stored as anything but a map of texts are dropped; the next mark writes a map.
    void marksThatAreNoMapOfTextsAreIgnored_data() {
        // An invalid QVariant in kept means nothing is stored under the key, and a null array in
        // file means there is no marks file, so each row tests one of the two places.
        QTest::addColumn<QVariant>("kept");
        QTest::addColumn<QByteArray>("file");
        // One value that is not a text spoils the whole map. The entry for r1 would match the run
        // by itself, so the run appearing in the inbox shows that it was dropped too.
        QTest::newRow("a number among texts, in the user defaults")
            << QVariant(QVariantMap{{"r1", "completed:2"}, {"r2", 7}}) << QByteArray();
        QTest::newRow("a text, in the user defaults") << QVariant(QStringLiteral("completed:2")) << QByteArray();
        QTest::newRow("a number among texts, in the file")
            << QVariant() << QByteArray(R"({"r1":"completed:2","r2":7})");
        QTest::newRow("a list, in the file") << QVariant() << QByteArray(R"(["r1"])");
        QTest::newRow("no JSON, in the file") << QVariant() << QByteArray(R"({"r1":"completed:2")");
    }
    void marksThatAreNoMapOfTextsAreIgnored() {
        QFETCH(QVariant, kept);
        QFETCH(QByteArray, file);
        DataDirectory data;
        const QString key = RoutineStore::seenKey(data.path());
        // Its signature is "completed:2", the same text the rows use, so a mark wrongly accepted
        // would hide the run.
        const RoutineRun run = finished(makeRun(QStringLiteral("r1"), QStringLiteral("R1"), 1, 1), 2);
        RoutineStore store(data.path());
        if (kept.isValid()) QVERIFY(UserDefaults::store(*UserDefaults::standard(), key, kept));
        if (!file.isNull()) writeAll(store.seenMarksPath(), file);
        store.attach(data.core, nullptr);
        QVERIFY(store.persist(run, true));
        QCOMPARE(ids(store.inboxRuns()), QStringList{"r1"});
        store.markSeen(run);
        // Only the new mark is in the file: neither the number for r2 nor anything else of the old
        // content is carried along.
        QCOMPARE(readAll(store.seenMarksPath()), QByteArray(R"({"r1":"completed:2"})"));
        QVERIFY(!UserDefaults::standard()->contains(key));
    }

    // Of the 25 runs r0 to r24, started at 0 to 24, the newest 20 are r24 down to r5. The run of
    // R2 is newer than all of them but must not take one of the places, so the routine is filtered
    // before the limit applies.
    void historyHoldsTheTwentyNewest() {
        DataDirectory data;
        RoutineStore store(data.path());
        store.attach(data.core, nullptr);
        for (int i = 0; i < 25; ++i)
            QVERIFY(store.persist(makeRun(QStringLiteral("r%1").arg(i), QStringLiteral("R1"), i, i), true));
        QVERIFY(store.persist(makeRun(QStringLiteral("other"), QStringLiteral("R2"), 100, 100), true));
        const QList<RoutineRun> history = store.history(QStringLiteral("R1"));
        QCOMPARE(history.size(), 20);
        QCOMPARE(history.first().id, QStringLiteral("r24"));
        QCOMPARE(history.last().id, QStringLiteral("r5"));
    }

    // Sorted by creation time, newest first: new at 20, the two ties at 10, old at 0; "other" is
    // newest but belongs to another agent. Ties keep the order of the definitions, unlike runs,
    // where the one written later goes first.
    void routinesOfAnAgentNewestFirst() {
        DataDirectory data;
        RoutineStore store(data.path());
        const QDateTime t = QDateTime::fromSecsSinceEpoch(1'700'000'000, Qt::UTC);
        QList<Routine> routines;
        for (const auto& [id, agent, created] :
             {std::tuple{"old", "A1", 0}, std::tuple{"other", "A2", 50}, std::tuple{"tie1", "A1", 10},
              std::tuple{"new", "A1", 20}, std::tuple{"tie2", "A1", 10}}) {
            Routine routine = Routine::make(QLatin1String(agent), t.addSecs(created));
            // Replaces the id from Routine::make with a readable one that the expected order can
            // name.
            routine.id = QLatin1String(id);
            routines.append(routine);
        }
        store.setDefinitions(routines);
        QStringList order;
        for (const Routine& routine : store.routinesFor(QStringLiteral("A1"))) order.append(routine.id);
        QCOMPARE(order, (QStringList{"new", "tie1", "tie2", "old"}));
    }

    void durations_data() {
        QTest::addColumn<std::optional<std::int64_t>>("started");
        QTest::addColumn<std::optional<std::int64_t>>("ended");
        QTest::addColumn<QString>("text");
        using At = std::optional<std::int64_t>;
        // The numbers are wrapped in At because Qt Test requires a row's values to have exactly
        // the type of their column.
        QTest::newRow("running") << At(100) << At() << QStringLiteral("In progress");
        // Both times are needed: a finish without a start also reads as in progress.
        QTest::newRow("never started") << At() << At(100) << QStringLiteral("In progress");
        // The difference of -5 seconds is shown as zero, not as a negative time.
        QTest::newRow("ended before it started") << At(100) << At(95) << QStringLiteral("0s");
        QTest::newRow("seconds") << At(100) << At(142) << QStringLiteral("42s");
        QTest::newRow("a minute") << At(0) << At(60) << QStringLiteral("1m 0s");
        // 3725 seconds are 62 full minutes, or 3720 seconds, and 5 more. Minutes go on past 60
        // because there is no hour unit.
        QTest::newRow("past an hour") << At(0) << At(3725) << QStringLiteral("62m 5s");
        QTest::newRow("no hour unit") << At(0) << At(4500) << QStringLiteral("75m 0s");
    }
    void durations() {
        QFETCH(std::optional<std::int64_t>, started);
        QFETCH(std::optional<std::int64_t>, ended);
        QFETCH(QString, text);
        // The due time is 0 in all rows and must not count: from 100 to 142 the text is 42s, not
        // 142s.
        RoutineRun run = makeRun(QStringLiteral("r"), QStringLiteral("R"), 0, started);
        run.finishedAt = ended;
        QCOMPARE(RoutineStore::duration(run), text);
    }

    // The signature is the outcome's name, a colon and the finish time, with 0 when there is none.
    // Seen marks store this text on disk, so a changed spelling would no longer match them and
    // would bring runs already seen back to the inbox.
    void outcomes_data() {
        QTest::addColumn<RoutineRunOutcome>("outcome");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("signature");
        QTest::newRow("scheduled") << RoutineRunOutcome::scheduled << "Scheduled" << "scheduled:0";
        QTest::newRow("running") << RoutineRunOutcome::running << "Running" << "running:0";
        QTest::newRow("completed") << RoutineRunOutcome::completed << "Completed" << "completed:0";
        QTest::newRow("failed") << RoutineRunOutcome::failed << "Failed" << "failed:0";
        QTest::newRow("skipped") << RoutineRunOutcome::skipped << "Skipped" << "skipped:0";
        QTest::newRow("caught up") << RoutineRunOutcome::caughtUp << "Caught up" << "caught_up:0";
    }
    void outcomes() {
        QFETCH(RoutineRunOutcome, outcome);
        QFETCH(QString, label);
        QFETCH(QString, signature);
        QCOMPARE(RoutineStore::outcomeLabel(outcome), label);
        // The start of 5 does not show in the signature, which ends in 0 until the run has
        // finished.
        QCOMPARE(RoutineStore::readSignature(makeRun(QStringLiteral("r"), QStringLiteral("R"), 0, 5, outcome)),
                 signature);
    }

    // The finish time is written as plain seconds without digit grouping; neither the due time 0
    // nor the start 5 is part of it.
    void signatureCarriesTheFinishTime() {
        const RoutineRun run = finished(makeRun(QStringLiteral("r"), QStringLiteral("R"), 0, 5), 1'700'000'123);
        QCOMPARE(RoutineStore::readSignature(run), QStringLiteral("completed:1700000123"));
    }

    // The name between the quotes after the marker picks the summary, and the text around the
    // marker is dropped. Where the marker is not found in full, the text comes back unchanged.
    void failureSummaries_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("summary");
        QTest::newRow("claude, as the core reports it")
            << QStringLiteral("Kelvaran.CoreError.EngineUnavailable(engine: \"claude\")")
            << QStringLiteral("Claude Code is not installed \u00b7 Install: npm i -g @anthropic-ai/claude-code");
        QTest::newRow("codex, inside other text")
            << QStringLiteral("start failed: EngineUnavailable(engine: \"codex\") and more")
            << QStringLiteral("Codex is not installed \u00b7 Install: npm i -g @openai/codex");
        // A name without a known install command is shown as it is, and the part after "Install: "
        // stays empty.
        QTest::newRow("an unknown command") << QStringLiteral("EngineUnavailable(engine: \"foo\")")
                                            << QStringLiteral("foo is not installed \u00b7 Install: ");
        // Without the closing quote the name has no end, so the whole text is returned instead of
        // a guess.
        QTest::newRow("no closing quote") << QStringLiteral("EngineUnavailable(engine: \"claude")
                                          << QStringLiteral("EngineUnavailable(engine: \"claude");
        // The marker is matched with its exact case.
        QTest::newRow("another marker case") << QStringLiteral("engineunavailable(engine: \"claude\")")
                                             << QStringLiteral("engineunavailable(engine: \"claude\")");
        QTest::newRow("any other failure") << QStringLiteral("Ormiva closed before this run finished")
                                           << QStringLiteral("Ormiva closed before this run finished");
    }
    void failureSummaries() {
        QFETCH(QString, text);
        QFETCH(QString, summary);
        QCOMPARE(RoutineStore::failureSummary(text), summary);
    }

    void runsAsTheLocalAPIShowsThem_data() {
        QTest::addColumn<RoutineRun>("run");
        QTest::addColumn<QByteArray>("object");
        // Values that are not set appear as null instead of being left out, so the object has the
        // same keys for every run. The keys come in alphabetical order without spaces, and the
        // comparison is made on the bytes.
        QTest::newRow("never started") << makeRun(QStringLiteral("r1"), QStringLiteral("R1"), 100, std::nullopt,
                                                  RoutineRunOutcome::scheduled)
                                       << QByteArray(R"({"caughtUp":false,"error":null,"finishedAt":null,"id":"r1",)"
                                                     R"("laneId":null,"outcome":"scheduled","routineId":"R1",)"
                                                     R"("scheduledAt":100,"startedAt":null,"tokens":0,"turnCount":0})");
        // The three times differ, 100, 105 and 160, so two fields exchanged by mistake would show.
        // The outcome is failed while caughtUp is true, as the object reports the two
        // independently.
        RoutineRun full =
            finished(makeRun(QStringLiteral("r2"), QStringLiteral("R1"), 100, 105), 160, RoutineRunOutcome::failed);
        full.laneId = QStringLiteral("L1");
        full.error = QStringLiteral("boom");
        full.turnCount = 2;
        full.tokens = 300;
        full.caughtUp = true;
        QTest::newRow("caught up and failed")
            << full
            << QByteArray(R"({"caughtUp":true,"error":"boom","finishedAt":160,"id":"r2","laneId":"L1",)"
                          R"("outcome":"failed","routineId":"R1","scheduledAt":100,"startedAt":105,"tokens":300,)"
                          R"("turnCount":2})");
    }
    void runsAsTheLocalAPIShowsThem() {
        QFETCH(RoutineRun, run);
        QFETCH(QByteArray, object);
        QCOMPARE(QByteArray::fromStdString(RoutineStore::apiObject(run).dump()), object);
    }

    // The local API's view of the routines: the stored list with cadence labels and next runs.
    void theLocalAPIsRoutines() {
        DataDirectory data;
        RoutineStore store(data.path());
        Routine weekly = Routine::make(QStringLiteral("A1"), QDateTime::fromSecsSinceEpoch(1'700'000'000, Qt::UTC));
        weekly.name = QStringLiteral("Weekly digest");
        // The label shows that weekday 2 is Monday, where Qt's own numbering has Monday as 1, and
        // that hour 7 is written as 07:00.
        weekly.cadence.value = Routine::Weekly{2, 7};
        weekly.enabled = false;
        store.setDefinitions({weekly});
        // Nothing was saved, so the view comes from the definitions in memory. The routine is
        // listed although it is not enabled.
        const QList<LocalAPIRoutines::Routine> shown = store.routines();
        QCOMPARE(shown.size(), 1);
        QCOMPARE(shown.first().id, weekly.id);
        QCOMPARE(shown.first().agentId, QStringLiteral("A1"));
        QCOMPARE(shown.first().name, QStringLiteral("Weekly digest"));
        QCOMPARE(shown.first().cadence, QStringLiteral("Weekly on Monday at 07:00"));
        QCOMPARE(shown.first().enabled, false);
        // The expected value comes from the routine itself, so this checks that the time is passed
        // on, not how it is worked out.
        QCOMPARE(shown.first().nextRunAt, weekly.nextRunAt());
    }
};

// The class with Q_OBJECT is defined in a .cpp file, so its generated moc code has to be included
// below it. Qt Test finds the tests through that meta object: a function placed outside the
// private slots section would not be run.
ORMIVA_TEST_GUILESS_MAIN(RoutineStoreTest)
#include "routine_store_test.moc"
