/*
 * Drives the changed-file list and the Changes panel through real git repositories and compares
 * what they hold and draw after each load. The first test feeds the list model directly and
 * replays its row signals into a plain string list; the later ones load the panel in a QML scene,
 * or the model alone, and wait for loads that run through the core. The slots share one core, one
 * set of flag files steering the git wrapper, and one repository. They run in declaration order,
 * and failedLoadKeepsTheList needs the uncommitted edits that reloadsAfterATurnKeepingTheSelection
 * leaves in that repository. Tests needing other contents make their own temporary folder.
 */
#include <QAbstractItemModelTester>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtQuickTest/quicktest.h>
#include <QtTest>

#include "changes/ChangedFileList.h"
#include "changes/ChangesPanelModel.h"
#include "chatstate/ThreadState.h"
#include "coreclient/CoreClient.h"
#include "design/Theme.h"
#include "foundation/AppSettings.h"
#include "lanes/Lane.h"
#include "support/ChangesPanelScene.h"
#include "support/ChatTestSupport.h"
#include "support/GitRepository.h"
#include "support/QmlScene.h"
#include "support/ScriptedGit.h"
#include "support/TestRegistry.h"

namespace {

const QByteArray kScene = changesPanelScene(380, 640);

// The engine's line goes in as a string holding compact JSON, not as a nested object. Compact form
// has no line breaks, so one step stays one line of output.
QJsonObject out(const QJsonObject& line) {
    return {{QStringLiteral("out"), QString::fromUtf8(QJsonDocument(line).toJson(QJsonDocument::Compact))}};
}

// One turn of the scripted Claude engine that edits two files of its folder.
QByteArray editingTurn() {
    // The result line comes after both writes, so a load set off by the end of the turn finds both
    // files already changed.
    const QJsonArray steps{
        out({{QStringLiteral("type"), QStringLiteral("system")},
             {QStringLiteral("subtype"), QStringLiteral("init")},
             {QStringLiteral("session_id"), QStringLiteral("S1")}}),
        QJsonObject{{QStringLiteral("await"), 2}},
        QJsonObject{{QStringLiteral("write"),
                     QJsonArray{QStringLiteral("lib/util.py"), QStringLiteral("def util():\n    return 3\n")}}},
        QJsonObject{{QStringLiteral("write"), QJsonArray{QStringLiteral("notes.md"), QStringLiteral("# Notes\n")}}},
        out({{QStringLiteral("type"), QStringLiteral("result")},
             {QStringLiteral("subtype"), QStringLiteral("success")}}),
        QJsonObject{{QStringLiteral("await_eof"), true}},
    };
    return QJsonDocument(steps).toJson();
}

// What a view keeps of a list model when it follows only its row signals, reading each
// inserted row as it arrives.
struct FollowingView {
    // Starts empty and is not read from the list: the caller must set it to the list's present
    // rows before the next change, or the positions in the signals will not fit.
    QStringList rows;
    // Each entry is "first-last", both ends included, in the numbering the list had when that
    // signal came.
    QStringList inserts;
    QStringList removals;

    // The connections capture this and have no receiver object to end them, so the view must not
    // be copied or moved, and the list must send no row signals once the view is gone.
    explicit FollowingView(ChangedFileList& list) {
        QObject::connect(&list, &QAbstractItemModel::rowsInserted,
                         [&list, this](const QModelIndex&, int first, int last) {
                             inserts.append(QStringLiteral("%1-%2").arg(first).arg(last));
                             // Going upwards keeps each insert position valid. With rows a, b and
                             // a signal for 1-2, x goes in at 1 and y at 2, giving a, x, y, b. The
                             // data is read inside the signal, so the model must have it ready by
                             // then.
                             for (int row = first; row <= last; ++row)
                                 rows.insert(row, list.index(row).data(ChangedFileList::PathRole).toString());
                         });
        QObject::connect(&list, &QAbstractItemModel::rowsRemoved, [this](const QModelIndex&, int first, int last) {
            removals.append(QStringLiteral("%1-%2").arg(first).arg(last));
            // Both ends count, hence the + 1: a signal for 4-5 takes out two rows.
            rows.remove(first, last - first + 1);
        });
        QObject::connect(&list, &QAbstractItemModel::rowsMoved,
                         [this](const QModelIndex&, int first, int last, const QModelIndex&, int to) {
                             QVERIFY(first == last);  // the list moves one row at a time
                             // Qt gives the target as the row to land in front of, counted before
                             // the move, while QList::move wants the final index. Moving row 0 of
                             // a, b, c to the end arrives as to = 3 and must become 2; a move
                             // upwards needs no correction.
                             rows.move(first, to > first ? to - 1 : to);
                         });
    }
};

// The entries differ in nothing but their path, so two loads built here differ just in which paths
// they hold and in what order.
QList<ChangedFile> filesAt(const QStringList& paths) {
    QList<ChangedFile> files;
    for (const QString& path : paths) files.append({path, QStringLiteral("M"), 1, 0, QString()});
    return files;
}

// Joins status and path, as in "M app.py" or "? notes.md", so a single comparison checks status,
// path and order together.
QStringList paths(const ChangesPanelModel& model) {
    QStringList out;
    for (const ChangedFile& file : model.files()) out.append(file.status + QLatin1Char(' ') + file.path);
    return out;
}

}  // namespace

// The Changes panel over a real core and real repositories; git is the real one behind a
// wrapper that can fail or hold a status call on request.
class ChangesPanelTest : public QObject {
    Q_OBJECT

    QTemporaryDir tools_;
    // Flag files shared with the git wrapper. The tests create fail, hold and release; they wait
    // for holding to appear, and clear away held afterwards.
    QTemporaryDir control_;
    // Gets its base commit in initTestCase and is then edited but not committed again, so changes
    // made by one test are still there for the next.
    QTemporaryDir repo_;
    CoreChatFixture core_;
    QTemporaryDir home_;
    // Declared before theme_, which is given a plain pointer to it, so the theme is destroyed
    // first; home_, the folder behind the settings, outlives both.
    std::unique_ptr<AppSettings> settings_;
    std::unique_ptr<Theme> theme_;

    // Tests that run no turn leave out the state and so hand the lane a null one; loading changes
    // needs just the folder.
    std::unique_ptr<Lane> laneIn(const QString& folder, std::shared_ptr<ThreadState> state = {}) {
        return std::make_unique<Lane>(QStringLiteral("0D7E8A43-5C1B-4E1F-9A2B-3C4D5E6F7A8B"), core_.workspace,
                                      Lane::Model(std::move(state)), Engine(Engine::claudeCode), folder, std::nullopt,
                                      std::nullopt, QStringLiteral("New chat"));
    }

    // The panel of the lane on screen; null (and the load's error shown) when the scene fails.
    ChangesPanelModel* loadPanel(QmlScene& scene, Lane& lane) {
        // The scene gets plain pointers, so the lane must outlive it. Callers declare the lane
        // before the scene, and locals are destroyed in reverse order. The null store is typed as
        // QObject* so that QML receives a null object and not an invalid value.
        if (!scene.load(kScene, {{"client", QVariant::fromValue(core_.client.get())},
                                 {"lane", QVariant::fromValue(&lane)},
                                 {"store", QVariant::fromValue<QObject*>(nullptr)}})) {
            qWarning("%s", qPrintable(scene.error));
            return nullptr;
        }
        // Taken from the panel item itself, so a test checks the same model that the scene draws.
        return scene.find(QStringLiteral("panel"))->property("changes").value<ChangesPanelModel*>();
    }

    // A flag is on while its file exists; the content does not matter. Switching off a flag that
    // is not set does nothing. A failed QVERIFY marks the test as failed but returns from this
    // helper only, so the caller goes on.
    void control(const QString& name, bool on) {
        const QString path = control_.filePath(name);
        if (on)
            QVERIFY(writeFile(path, {}));
        else
            QFile::remove(path);
    }

private slots:
    // The order counts: the wrapper and the config folder are set up before the settings and the
    // theme are made, and the core opens the repository only once its base commit exists.
    void initTestCase() {
        QVERIFY(useScriptedGit(tools_.path(), control_.path()));
        qputenv("XDG_CONFIG_HOME", home_.filePath(QStringLiteral("config")).toLocal8Bit());
        settings_ = std::make_unique<AppSettings>(home_.path());
        theme_ = std::make_unique<Theme>(settings_.get(), nullptr);

        const QString root = repo_.path();
        QVERIFY(makeRepository(root));
        // The turn test puts script.json into this folder. Were these names not ignored, such
        // files would be listed as untracked and the exact file lists expected below would not
        // match.
        QVERIFY(writeFile(root + "/.gitignore", "script.json\nargs.json\nreceived.log\n"));
        QVERIFY(writeFile(root + "/app.py", "print('one')\nprint('two')\n"));
        QVERIFY(writeFile(root + "/lib/util.py", "def util():\n    return 1\n"));
        // Everything is committed, .gitignore included, so the repository starts with no changes
        // and later edits to these files show as M.
        QVERIFY(git(root, {"add", "-A"}) && git(root, {"commit", "-q", "-m", "base"}));
        QVERIFY(core_.open(root));
    }
    // Runs while the repository folder still exists; the temporary folders are deleted later, with
    // the test object.
    void cleanupTestCase() { core_.close(); }

    // A load inserts each run of new neighbouring rows in one signal and removes each run of
    // gone rows in one, and a view that follows those signals ends with the model's rows.
    void loadsInsertAndRemoveRuns_data() {
        // The two signal columns list ranges in the order they are sent, each counted in the list
        // as it stands at that moment.
        QTest::addColumn<QStringList>("before");
        QTest::addColumn<QStringList>("after");
        QTest::addColumn<QStringList>("inserts");
        QTest::addColumn<QStringList>("removals");
        QTest::newRow("into an empty list")
            << QStringList{} << QStringList{"a", "b", "c"} << QStringList{"0-2"} << QStringList{};
        // Inserts run from the top, so each range already has its final position: x, y at 1-2
        // makes a, x, y, b, and z, w then follow at 4-5.
        QTest::newRow("middle and end at once") << QStringList{"a", "b"} << QStringList{"a", "x", "y", "b", "z", "w"}
                                                << QStringList{"1-2", "4-5"} << QStringList{};
        QTest::newRow("front, middle and end") << QStringList{"b", "d"} << QStringList{"a", "b", "c", "d", "e"}
                                               << QStringList{"0-0", "2-2", "4-4"} << QStringList{};
        // Removals run from the bottom, so the rows above keep their numbers: e, f go as 4-5, then
        // b, c as 1-2.
        QTest::newRow("runs gone") << QStringList{"a", "b", "c", "d", "e", "f"} << QStringList{"a", "d"}
                                   << QStringList{} << QStringList{"4-5", "1-2"};
        // Without b and c, a and d are left. With d moved above a and n, m put in at 1-2 the rows
        // are d, n, m, a, and k lands at 4. The move is not recorded as a range; it shows only in
        // the final order.
        QTest::newRow("gone, moved and new") << QStringList{"a", "b", "c", "d"} << QStringList{"d", "n", "m", "a", "k"}
                                             << QStringList{"1-2", "4-4"} << QStringList{"1-2"};
        // Both ranges being 0-1 fixes the order too: the old rows go before the new ones come.
        // Inserting first would put one of the two ranges at 2-3.
        QTest::newRow("all new") << QStringList{"a", "b"} << QStringList{"c", "d"} << QStringList{"0-1"}
                                 << QStringList{"0-1"};
    }
    void loadsInsertAndRemoveRuns() {
        QFETCH(QStringList, before);
        QFETCH(QStringList, after);
        QFETCH(QStringList, inserts);
        QFETCH(QStringList, removals);
        ChangedFileList list;
        // Done before the tester, the view and the spy are attached, so they see the signals of
        // the second load only.
        list.setFiles(filesAt(before), QStringLiteral("/w"));
        QAbstractItemModelTester tester(&list, QAbstractItemModelTester::FailureReportingMode::QtTest);
        FollowingView view(list);
        view.rows = before;
        QSignalSpy resets(&list, &QAbstractItemModel::modelReset);

        list.setFiles(filesAt(after), QStringLiteral("/w"));
        QStringList shown;
        for (int row = 0; row < list.rowCount(); ++row)
            shown.append(list.index(row).data(ChangedFileList::PathRole).toString());
        // The first check asks whether the model holds the right rows, the second whether its
        // signals described the way there. A model can pass one and fail the other.
        QCOMPARE(shown, after);
        QCOMPARE(view.rows, after);
        QCOMPARE(view.inserts, inserts);
        QCOMPARE(view.removals, removals);
        // A reset would give the right rows as well, but a view would lose its place, so none may
        // happen.
        QCOMPARE(resets.size(), 0);
    }

    // On screen the panel loads and selects the first file; a chosen file stays selected
    // across the turn that edits it again, and its diff is parsed afresh.
    void reloadsAfterATurnKeepingTheSelection() {
        const QString root = repo_.path();
        // Each edit replaces one committed line, so each file counts 1 added and 1 removed, which
        // makes the totals of 2 and 2 checked below.
        QVERIFY(writeFile(root + "/app.py", "print('one')\nprint('2')\n"));
        QVERIFY(writeFile(root + "/lib/util.py", "def util():\n    return 2\n"));
        // Must be in the folder before the turn is sent further down.
        QVERIFY(writeFile(root + "/script.json", editingTurn()));

        ThreadConfig config;
        config.workspaceId = core_.workspace.id;
        config.engine = Engine(Engine::claudeCode);
        config.cwd = root;
        auto state = std::make_shared<ThreadState>(config, core_.workspace);
        core_.client->registerThread(state);
        const std::unique_ptr<Lane> lane = laneIn(root, state);

        QmlScene scene;
        QVERIFY2(scene.load(kScene, {{"client", QVariant::fromValue(core_.client.get())},
                                     {"lane", QVariant::fromValue(lane.get())},
                                     {"store", QVariant::fromValue<QObject*>(nullptr)}}),
                 qPrintable(scene.error));
        auto* model = scene.find(QStringLiteral("panel"))->property("changes").value<ChangesPanelModel*>();
        QVERIFY(model);
        QTRY_COMPARE_WITH_TIMEOUT(paths(*model), (QStringList{"M app.py", "M lib/util.py"}), 30000);
        QCOMPARE(model->selectedPath(), QStringLiteral("app.py"));
        QCOMPARE(model->reloadTick(), 1);
        QCOMPARE(model->totalAdditions(), QStringLiteral("2"));
        QCOMPARE(model->totalDeletions(), QStringLiteral("2"));
        QVERIFY(!model->loading());

        // The user picks the second file.
        QQuickItem* row = nullptr;
        // Retried because the rows' items may be created some time after the model has its files.
        // The row shows the bare file name, so the search is for util.py and not for the full
        // path.
        QTRY_VERIFY((row = [&]() -> QQuickItem* {
            for (QQuickItem* item : QmlScene::findItems(scene.window->contentItem(), QStringLiteral("fileName")))
                if (item->property("text").toString() == QLatin1String("util.py")) return item;
            return nullptr;
        }()));
        QTest::mouseClick(scene.window.get(), Qt::LeftButton, {}, QmlScene::centre(row));
        QTRY_COMPARE(model->selectedPath(), QStringLiteral("lib/util.py"));
        const DiffCacheKey before = model->parsed()->key();
        // Kept only to compare addresses. The reload puts another viewer in its place, so this
        // pointer must not be followed afterwards.
        DiffViewModel* viewerBefore = model->diff();
        // One parse for app.py, selected by the load, and one for lib/util.py, selected by the
        // click.
        QCOMPARE(model->cache().size(), 2);
        scene.screenshot(QStringLiteral("changes-panel-before-turn"));

        // The engine's turn edits the selected file again and adds one.
        state->setDraft(QStringLiteral("Bump util"));
        state->send();
        QTRY_COMPARE_WITH_TIMEOUT(state->turnCount(), 1, 30000);
        QTRY_COMPARE_WITH_TIMEOUT(paths(*model), (QStringList{"M app.py", "M lib/util.py", "? notes.md"}), 30000);
        QTRY_VERIFY(!model->loading());
        // The turn wrote two files but caused just one more load.
        QCOMPARE(model->reloadTick(), 2);
        QCOMPARE(model->selectedPath(), QStringLiteral("lib/util.py"));
        // The path and the counts are the same as before the turn, still 1 added and 1 removed
        // against the commit; only the text went from return 2 to return 3. The key must change
        // with the content.
        QVERIFY(!(model->parsed()->key() == before));
        QVERIFY(model->diff() != viewerBefore);
        QVERIFY(model->parsed()->hunks().value(0).lines.contains(
            ParsedDiff::Line{{}, 2, QStringLiteral("    return 3"), u'+'}));
        // The unchanged file kept its parse; the cache holds only current keys.
        QCOMPARE(model->cache().size(), 2);
        scene.screenshot(QStringLiteral("changes-panel-after-turn"));
        QVERIFY(core_.client->closeThread(state->id(), std::nullopt));

        // A folder change empties everything before the new folder's load ends.
        QTemporaryDir clean;
        QVERIFY(makeRepository(clean.path()));
        lane->setCwd(clean.path());
        // These checks do not wait, so no events are handled in between: setCwd itself must clear
        // the old folder's data and start the load.
        QVERIFY(model->files().isEmpty());
        QVERIFY(!model->selected());
        QVERIFY(!model->parsed());
        QVERIFY(model->cache().isEmpty());
        QVERIFY(model->loading());
        QTRY_VERIFY_WITH_TIMEOUT(!model->loading(), 30000);
        QVERIFY(model->files().isEmpty());
        QTRY_VERIFY(scene.find(QStringLiteral("noChanges"))->isVisible());
        // An empty list asks for the same height as the one-file list in listHeightAndTotalsFit.
        QCOMPARE(model->listIdealHeight(), 60.0);
        lane->setCwd(root);
        // The edits in the first repository are still uncommitted, so its three files come back.
        QTRY_COMPARE_WITH_TIMEOUT(model->fileCount(), 3, 30000);
    }

    // A failed load leaves the list and the selection under the failure line; the next
    // load takes the line away at once.
    void failedLoadKeepsTheList() {
        const std::unique_ptr<Lane> lane = laneIn(repo_.path());
        QmlScene scene;
        QVERIFY2(scene.load(kScene, {{"client", QVariant::fromValue(core_.client.get())},
                                     {"lane", QVariant::fromValue(lane.get())},
                                     {"store", QVariant::fromValue<QObject*>(nullptr)}}),
                 qPrintable(scene.error));
        auto* model = scene.find(QStringLiteral("panel"))->property("changes").value<ChangesPanelModel*>();
        // Relies on the changes left in the shared repository by the test before; in a repository
        // without changes the count would stay 0 and this would time out.
        QTRY_VERIFY_WITH_TIMEOUT(model->fileCount() > 0 && !model->loading(), 30000);
        model->select(QStringLiteral("lib/util.py"));
        const QList<ChangedFile> shown = model->files();

        // The load runs in the background, so the flag stays set until the failure has arrived and
        // is removed before the next reload.
        control(QStringLiteral("fail"), true);
        model->reload();
        QTRY_COMPARE_WITH_TIMEOUT(model->failureText(), QStringLiteral("Could not load changes. Try reloading"), 30000);
        control(QStringLiteral("fail"), false);
        QVERIFY(!model->loading());
        QCOMPARE(model->files(), shown);
        QCOMPARE(model->selectedPath(), QStringLiteral("lib/util.py"));
        QTRY_VERIFY(scene.find(QStringLiteral("failureLine"))->isVisible());
        QVERIFY(scene.find(QStringLiteral("changedFiles"))->isVisible());
        scene.screenshot(QStringLiteral("changes-panel-failure"));

        model->reload();
        // Checked without waiting: reload() itself has to clear the text, before any result is in.
        QVERIFY(model->failureText().isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(!model->loading(), 30000);
        QVERIFY(model->failureText().isEmpty());
    }

    // Outside any git work tree: the failure line over the empty state.
    void folderOutsideGit() {
        // Git also looks for a repository in the parent folders, so this works only where the
        // temporary folder does not lie inside a work tree.
        QTemporaryDir plain;
        const std::unique_ptr<Lane> lane = laneIn(plain.path());
        QmlScene scene;
        QVERIFY2(scene.load(kScene, {{"client", QVariant::fromValue(core_.client.get())},
                                     {"lane", QVariant::fromValue(lane.get())},
                                     {"store", QVariant::fromValue<QObject*>(nullptr)}}),
                 qPrintable(scene.error));
        auto* model = scene.find(QStringLiteral("panel"))->property("changes").value<ChangesPanelModel*>();
        QTRY_COMPARE_WITH_TIMEOUT(model->failureText(), QStringLiteral("Could not load changes. Try reloading"), 30000);
        QTRY_VERIFY(scene.find(QStringLiteral("failureLine"))->isVisible());
        QVERIFY(scene.find(QStringLiteral("noChanges"))->isVisible());
        QCOMPARE(model->totalAdditions(), QStringLiteral("0"));
        QCOMPARE(model->totalDeletions(), QStringLiteral("0"));
        QVERIFY(!model->selected());
        scene.screenshot(QStringLiteral("changes-panel-outside-git"));
    }

    // The file list takes its ideal height above the diff; in a tight header the totals
    // shrink down to 0.7 of their size, and only below that is their end cut off.
    void listHeightAndTotalsFit() {
        QTemporaryDir dir;
        const QString root = dir.path();
        QVERIFY(makeRepository(root));
        // Replaces the one line of the committed README, giving +12345 and −1. The long number
        // makes the totals wide enough for shrinking to be measured.
        QByteArray lines;
        for (int i = 0; i < 12345; ++i) lines += "line\n";
        QVERIFY(writeFile(root + "/README", lines));
        const std::unique_ptr<Lane> lane = laneIn(root);
        QmlScene scene;
        ChangesPanelModel* model = loadPanel(scene, *lane);
        QVERIFY(model);
        QTRY_VERIFY_WITH_TIMEOUT(model->fileCount() == 1 && model->diff() && !model->loading(), 30000);
        QCOMPARE(model->listIdealHeight(), 60.0);
        QTRY_COMPARE(scene.find(QStringLiteral("changedFiles"))->height(), 60.0);

        QQuickItem* totals = scene.find(QStringLiteral("totals"));
        QQuickItem* plus = scene.find(QStringLiteral("totalAdditions"));
        QQuickItem* minus = scene.find(QStringLiteral("totalDeletions"));
        QQuickItem* badge = scene.find(QStringLiteral("fileCountBadge"));
        QCOMPARE(plus->property("text").toString(), QStringLiteral("+12345"));
        QCOMPARE(minus->property("text").toString(), QStringLiteral("\u22121"));
        // Width and font size are read while the window is still wide; the checks below compare
        // against them.
        const qreal natural = totals->property("naturalWidth").toReal();
        const qreal fullSize = plus->property("font").value<QFont>().pointSizeF();
        QTRY_COMPARE(totals->width(), natural);
        QCOMPARE(totals->property("fit").toReal(), 1.0);
        // The free space between the badge and the totals, 4 points of spacing on each side.
        const qreal slack = totals->x() - badge->x() - badge->width() - 8;
        QVERIFY(slack > 0);
        const int width = scene.window->width();

        // Takes away all the free space and then 15% of the totals' width, leaving a fit of about
        // 0.85, between the limits. With slack 100 and natural 80 the window loses 112 and the
        // totals keep 68 of 80.
        scene.window->setWidth(width - int(slack + 0.15 * natural));
        QTRY_VERIFY(totals->width() < natural);
        const qreal fit = totals->property("fit").toReal();
        QVERIFY2(fit > 0.7 && fit < 1, qPrintable(QString::number(fit)));
        QCOMPARE(plus->property("font").value<QFont>().pointSizeF(), fullSize * fit);
        QVERIFY(!plus->property("truncated").toBool());
        QVERIFY(!minus->property("truncated").toBool());
        scene.screenshot(QStringLiteral("changes-panel-totals-shrunk"));

        // Counted from the first width, not from the narrowed one. Half the natural width is left,
        // but text at 0.7 still needs more: with natural 80 it wants 56 and gets 40, so something
        // must be cut.
        scene.window->setWidth(width - int(slack + 0.5 * natural));
        QTRY_COMPARE(totals->property("fit").toReal(), 0.7);
        QCOMPARE(plus->property("font").value<QFont>().pointSizeF(), fullSize * 0.7);
        // The removed count stands at the end and gives way first, either shortened or hidden,
        // while the added count must stay inside the totals.
        QTRY_VERIFY(minus->property("truncated").toBool() || !minus->isVisible());
        QVERIFY(plus->x() + plus->width() <= totals->width());
        scene.screenshot(QStringLiteral("changes-panel-totals-cut"));
    }

    // With room in the header, both totals are drawn whole at their full size, small counts too.
    void totalsWholeWhenThereIsRoom_data() {
        QTest::addColumn<QByteArray>("readme");
        QTest::addColumn<QString>("plus");
        QTest::addColumn<QString>("minus");
        // The committed README is a single line, hello. Keeping it and adding world gives +1 −0,
        // two other lines give +2 −1, and an empty file gives +0 −1. The expected text uses the
        // minus sign U+2212, not a hyphen.
        QTest::newRow("+1 -0") << QByteArray("hello\nworld\n") << QStringLiteral("+1") << QStringLiteral("\u22120");
        QTest::newRow("+2 -1") << QByteArray("bye\nfor now\n") << QStringLiteral("+2") << QStringLiteral("\u22121");
        QTest::newRow("+0 -1") << QByteArray() << QStringLiteral("+0") << QStringLiteral("\u22121");
    }
    void totalsWholeWhenThereIsRoom() {
        QFETCH(QByteArray, readme);
        QTemporaryDir dir;
        QVERIFY(makeRepository(dir.path()));
        QVERIFY(writeFile(dir.path() + "/README", readme));
        const std::unique_ptr<Lane> lane = laneIn(dir.path());
        QmlScene scene;
        ChangesPanelModel* model = loadPanel(scene, *lane);
        QVERIFY(model);
        QTRY_VERIFY_WITH_TIMEOUT(model->fileCount() == 1 && !model->loading(), 30000);
        QQuickItem* totals = scene.find(QStringLiteral("totals"));
        QQuickItem* plusText = scene.find(QStringLiteral("totalAdditions"));
        QQuickItem* minusText = scene.find(QStringLiteral("totalDeletions"));
        QFETCH(QString, plus);
        QFETCH(QString, minus);
        QTRY_COMPARE(plusText->property("text").toString(), plus);
        QTRY_COMPARE(minusText->property("text").toString(), minus);
        // Item sizes are settled in the polish step, so right after the text changes the widths
        // may still belong to the old text.
        QVERIFY(QQuickTest::qWaitForPolish(scene.window.get(), 30000));
        QCOMPARE(totals->property("fit").toReal(), 1.0);
        QVERIFY(minusText->isVisible());
        QVERIFY2(!plusText->property("truncated").toBool() && !minusText->property("truncated").toBool(),
                 qPrintable(QStringLiteral("%1 of %2, %3 of %4 in %5")
                                .arg(plusText->width())
                                .arg(plusText->implicitWidth())
                                .arg(minusText->width())
                                .arg(minusText->implicitWidth())
                                .arg(totals->width())));
    }

    // Two loads finishing in reverse order: the later one applies, the earlier one is dropped
    // when it finally arrives, and the spinner stays until the later one is done.
    void laterLoadWins() {
        QTemporaryDir dir;
        const QString root = dir.path();
        QVERIFY(makeRepository(root));
        QVERIFY(writeFile(root + "/README", "changed once\n"));
        // Used without a scene, so no panel can start loads of its own and upset the counts.
        ChangesPanelModel model;
        model.setClient(core_.client.get());
        const std::unique_ptr<Lane> lane = laneIn(root);
        model.setLane(lane.get());
        // Sends one signal per finished load; its first argument is true when the result was
        // applied and false when it was dropped.
        QSignalSpy settled(&model, &ChangesPanelModel::loadSettled);

        control(QStringLiteral("hold"), true);
        model.reload();
        // The first load must be caught before the flag is removed; otherwise the second one could
        // be held in its place.
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(control_.filePath(QStringLiteral("holding"))), 30000);
        control(QStringLiteral("hold"), false);
        // Written between the two requests, so the later load has to list it.
        QVERIFY(writeFile(root + "/second.txt", "new\n"));

        model.reload();
        QVERIFY(model.loading());
        QTRY_VERIFY_WITH_TIMEOUT(!model.loading(), 30000);
        QCOMPARE(settled.size(), 1);
        QCOMPARE(settled[0][0].toBool(), true);
        QCOMPARE(paths(model), (QStringList{"M README", "? second.txt"}));
        // The tick is already 2 with one load settled, so the held request has been counted as
        // well.
        QCOMPARE(model.reloadTick(), 2);

        control(QStringLiteral("release"), true);
        QTRY_COMPARE_WITH_TIMEOUT(settled.size(), 2, 30000);
        QCOMPARE(settled[1][0].toBool(), false);
        QCOMPARE(paths(model), (QStringList{"M README", "? second.txt"}));
        QVERIFY(!model.loading());
        // Clears what the hold left behind. A leftover holding file would end a later wait at
        // once, and the flags would reach the git calls of later tests.
        QVERIFY(QDir(control_.filePath(QStringLiteral("held"))).removeRecursively());
        control(QStringLiteral("holding"), false);
        control(QStringLiteral("release"), false);
    }

    // Collapsing is one switch for the panel: a collapsed row pressed in one file's diff
    // leaves every file expanded.
    void collapsedRowExpandsEveryFile() {
        QTemporaryDir dir;
        const QString root = dir.path();
        QVERIFY(makeRepository(root));
        QByteArray lines;
        // One changed line in the middle of twelve leaves unchanged lines above and below it in
        // both files, which gives the viewer something to collapse.
        for (int i = 1; i <= 12; ++i) lines += "line " + QByteArray::number(i) + "\n";
        QVERIFY(writeFile(root + "/a.txt", lines) && writeFile(root + "/b.txt", lines));
        QVERIFY(git(root, {"add", "-A"}) && git(root, {"commit", "-q", "-m", "two"}));
        // replace() edits in place, so it works on a copy; lines must stay as committed for the
        // edit of b.txt.
        QVERIFY(writeFile(root + "/a.txt", QByteArray(lines).replace("line 6\n", "line six\n")));
        QVERIFY(writeFile(root + "/b.txt", QByteArray(lines).replace("line 7\n", "line seven\n")));

        const std::unique_ptr<Lane> lane = laneIn(root);
        QmlScene scene;
        ChangesPanelModel* model = loadPanel(scene, *lane);
        QVERIFY(model);
        QTRY_COMPARE_WITH_TIMEOUT(model->fileCount(), 2, 30000);

        // The options menu, as the user opens it.
        QTest::mouseClick(scene.window.get(), Qt::LeftButton, {},
                          QmlScene::centre(scene.find(QStringLiteral("diffOptions"))));
        QQuickItem* collapseEntry = nullptr;
        // Several menu rows share the name rowButton, so the right one is told by the title two
        // levels above the button.
        QTRY_VERIFY((collapseEntry = [&]() -> QQuickItem* {
            for (QQuickItem* item : QmlScene::findItems(scene.window->contentItem(), QStringLiteral("rowButton")))
                if (item->parentItem()->parentItem()->property("title").toString() ==
                    QLatin1String("Collapse unchanged"))
                    return item;
            return nullptr;
        }()));
        QTest::mouseClick(scene.window.get(), Qt::LeftButton, {}, QmlScene::centre(collapseEntry));
        // The menu entry sets the panel's switch first of all; the open viewer has to follow it.
        QTRY_VERIFY(model->collapse());
        QTRY_VERIFY(model->diff()->collapse());
        scene.screenshot(QStringLiteral("changes-panel-collapsed"));

        QQuickItem* collapsed = nullptr;
        // Only a visible row will do, since the click is aimed at its place in the window.
        QTRY_VERIFY((collapsed = [&]() -> QQuickItem* {
            for (QQuickItem* item :
                 QmlScene::findItems(scene.window->contentItem(), QStringLiteral("diffCollapsedRow")))
                if (item->isVisible()) return item;
            return nullptr;
        }()));
        QTest::mouseClick(scene.window.get(), Qt::LeftButton, {}, QmlScene::centre(collapsed));
        QTRY_VERIFY(!model->collapse());
        model->select(QStringLiteral("b.txt"));
        // Read straight after the selection changes: the viewer of b.txt must come up expanded
        // without waiting for events.
        QVERIFY(!model->diff()->collapse());
        // The flag alone could be right while rows stay folded, so the count is compared with the
        // parse's rows when both options are off.
        QCOMPARE(model->diff()->rowCount(), int(model->parsed()->rows(false, false).size()));
    }
};

// The class with Q_OBJECT lives in a .cpp file, so the code moc generates for it must be included
// here, after the class; without it the program would not link.
ORMIVA_TEST_MAIN(ChangesPanelTest)
#include "changes_panel_test.moc"
