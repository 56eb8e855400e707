/*
 * Tests the delegations page by loading its real QML over a DelegationStore and a LaneStore
 * connected to a running core, then clicking, typing and scrolling as a user would. Most tests
 * follow one path: records are written to delegations.json, a new store reads them, a scene shows
 * the page, and checks compare the cards with the store. Others let scripted engines carry a
 * delegation from a chat's request to a reviewed result. The core, repository, settings and theme
 * are shared by the whole run, while each page test loads its own store before it opens a scene. A
 * scene keeps raw pointers to that store, so it must be gone before the next load.
 */
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QtQuickTest/quicktest.h>
#include <QtTest>
#include <limits>

#include "chatstate/ThreadState.h"
#include "coreclient/CoreClient.h"
#include "delegation/DelegationCardModel.h"
#include "delegation/DelegationCardRows.h"
#include "delegation/DelegationCoding.h"
#include "delegation/DelegationPageModel.h"
#include "delegation/DelegationStore.h"
#include "design/Theme.h"
#include "foundation/AppSettings.h"
#include "foundation/CommandBus.h"
#include "lanes/Lane.h"
#include "support/ChangesPanelScene.h"
#include "support/ChatLaneSupport.h"
#include "support/GitRepository.h"
#include "support/QmlScene.h"
#include "support/TestRegistry.h"
#include "support/TreeFixture.h"
#include "support/WheelScroll.h"

using namespace chatlanes;

namespace {

using S = Delegation::Status;
const Engine claude(Engine::claudeCode);
// Milliseconds allowed for steps that wait on the core, engine turns or git. It is an upper bound
// only, as the waits end as soon as their condition holds.
constexpr int deadline = 60000;

// The page where the main window puts it: shown while AppSettings.showDelegations is true.
const QByteArray pageScene = R"qml(
import QtQuick
import Ormiva

Window {
    id: window
    required property DelegationStore delegations
    required property LaneStore store
    width: 1040
    height: 720
    color: Theme.surface0

    DropdownHost {
        anchors.fill: parent
        Loader {
            objectName: "pageLoader"
            anchors.fill: parent
            active: AppSettings.showDelegations
            sourceComponent: DelegationView {
                delegations: window.delegations
                store: window.store
            }
        }
    }
}
)qml";

// Every worker and reviewer turn reports, and every review approves.
json approvingScript() {
    // One text serves both roles: a worker's turn reads it as a report, a reviewer's turn finds
    // the verdict on the last line. The lines above the verdict become the findings that the copy
    // test looks for, so the words "greets by name now" must stay in step with that test.
    const QString answer = QStringLiteral("Work done.\n\n- notes.txt:1 \u2014 greets by name now\nVERDICT: approve");
    return claudeAnswers({answer, answer, answer});
}

// Returns a chat answer holding one fenced JSON request. The JSON is built as an object and
// dumped, so quotes or backslashes in a title or command are escaped and cannot break the block.
QString requestBlock(const QString& title, const QStringList& verify) {
    json request = {{"title", title.toStdString()},
                    {"goal", "Make notes.txt greet the reader by name."},
                    {"owned_paths", {"notes.txt"}},
                    {"verify", json::array()},
                    {"worker", "claude"},
                    {"reviewer", "self"},
                    {"max_rounds", 3},
                    {"start", true}};
    for (const QString& command : verify) request["verify"].push_back(command.toStdString());
    return QStringLiteral("Handing this off.\n```qv-delegation\n") + QString::fromStdString(request.dump()) +
           QStringLiteral("\n```");
}

// A stored delegation with every text derived from the id, so a test can tell from any shown text
// which record it came from. The worker lane id matches no lane; a test that needs a living worker
// overwrites workerLaneId.
Delegation record(const QString& id, const S& status, qint64 minutesAgo) {
    Delegation d;
    d.id = id;
    d.workspacePath = QStringLiteral("/repo");
    d.title = QStringLiteral("Task ") + id;
    d.brief.goal = QStringLiteral("Do ") + id;
    d.workerEngine = QStringLiteral("claude");
    d.reviewerEngine = QStringLiteral("codex");
    d.ownedPaths = {QStringLiteral("src/")};
    d.verify = {QStringLiteral("make")};
    d.workerLaneId = QStringLiteral("closed-worker-") + id;
    d.status = status;
    // A larger minutesAgo gives an older record: 5 becomes 300 seconds before now. The clock is
    // read on each call, so two records made with the same minutes can still differ slightly.
    d.createdAt = QDateTime::currentDateTimeUtc().addSecs(-60 * minutesAgo);
    return d;
}

}  // namespace

// The delegations page over a delegations.json with every status and real chat lanes: its
// order and counts, ready delegations marked seen, each card's view state kept by the page
// while its card moves, scrolls away and comes back; then a delegation the real core runs
// with the scripted engine as worker and reviewer, driven from its card: findings copied,
// verification run again in the worktree, instructions sent back, a refused one kept.
class DelegationPageTest : public QObject {
    Q_OBJECT

    TreeFixture repo_;
    // Declared before delegations_, which is attached to raw pointers from this setup. Members are
    // destroyed in reverse order, so the delegation store goes first.
    ChatLaneSetup setup_;
    std::unique_ptr<AppSettings> settings_;
    std::unique_ptr<Theme> theme_;
    std::unique_ptr<DelegationStore> delegations_;
    QString root_;

    LaneStore& lanes() { return *setup_.store; }

    // A chat in the main checkout, idle, whose engine waits.
    Lane* idleChat() {
        // The script is written before the chat is made, so an engine that starts with the chat
        // finds it. It holds no answers, because these chats are never sent a prompt.
        writeScript(root_, claudeAnswers({}));
        Lane* lane = lanes().newBlankChat(setup_.core.workspace, claude, ApprovalMode::supervised, std::nullopt,
                                          std::nullopt, std::nullopt, false);
        // The null test comes first because the wait dereferences the lane. A lane that is not
        // idle by the deadline is reported as null too, so callers need just one check.
        if (!lane ||
            !QTest::qWaitFor([&] { return lane->thread()->status().kind == ThreadState::Status::idle; }, deadline))
            return nullptr;
        return lane;
    }
    // Every worktree made from now on gets a scripted engine whose turns report and approve.
    bool approvingWorktrees() {
        // The script lies outside the repository and git's post-checkout hook copies it in,
        // because the worktree does not exist yet when the test prepares it. Git runs this hook
        // after it adds a worktree, with the new checkout as the working directory. An existing
        // script.json is kept, so a checkout whose script a test wrote itself is not overwritten.
        // The hook stays in the repository for later tests.
        const QString role = setup_.core.home.filePath(QStringLiteral("role.json"));
        QFile file(role);
        if (!file.open(QIODevice::WriteOnly)) return false;
        file.write(QByteArray::fromStdString(approvingScript().dump()));
        file.close();
        const QString hook = repo_.path(QStringLiteral(".git/hooks/post-checkout"));
        repo_.file(QStringLiteral(".git/hooks/post-checkout"),
                   ("#!/bin/sh\n[ -f script.json ] || cp '" + role + "' script.json\n").toUtf8());
        // Git skips a hook that is not executable, so without this step the new worktrees would
        // get no script.
        return QFile::setPermissions(hook, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    // A chat in full access asks for the delegation, which starts at once and runs until the
    // reviewer approved it and the worker is idle; its worker, or null.
    Lane* delegateUntilReady(const QString& title, const QStringList& verify) {
        // The chat's single answer is the request block itself, so one prompt is enough to hand
        // over the work. Call approvingWorktrees() and loadStore({}) first: the worktree needs its
        // script, and the waits below look at the first delegation in the store.
        writeScript(root_, claudeAnswers({requestBlock(title, verify)}));
        Lane* source = lanes().newBlankChat(setup_.core.workspace, claude, ApprovalMode::fullAccess, std::nullopt,
                                            std::nullopt, std::nullopt, false);
        if (!source) return nullptr;
        source->thread()->setDraft(QStringLiteral("Please hand the greeting off."));
        source->thread()->send();
        // The comparison includes the verdict, so a delegation that turned ready with another
        // verdict does not end the wait. The empty check guards first() until the request has
        // reached the store.
        const auto ready = [&] {
            return !delegations_->delegations().isEmpty() &&
                   delegations_->delegations().first().status == S::readyWith(QStringLiteral("approve"));
        };
        if (!QTest::qWaitFor(ready, deadline)) return nullptr;
        // The worker is looked up only once the delegation is ready, when its lane is known to the
        // store.
        Lane* worker = delegations_->workerLane(delegations_->delegations().first());
        const auto idle = [&] { return worker->thread()->status().kind == ThreadState::Status::idle; };
        // The worker is tested for null before the wait calls the lambda that dereferences it.
        // Waiting for idle lets a test send the worker further instructions straight away.
        return worker && QTest::qWaitFor(idle, deadline) ? worker : nullptr;
    }
    // The store reads `records` from delegations.json, as at launch.
    void loadStore(const QList<Delegation>& records) {
        // The previous store is destroyed before its file is replaced, so two stores never work on
        // the same delegations.json. The helper is void because QVERIFY returns without a value
        // when it fails.
        delegations_.reset();
        QFile file(setup_.core.dataDir.filePath(QStringLiteral("delegations.json")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        // Records pass through the real encoding and back, so each test that loads records also
        // depends on their fields surviving the round trip.
        file.write(DelegationCoding::encodeList(records));
        file.close();
        delegations_ = std::make_unique<DelegationStore>(setup_.core.dataDir.path());
        QVERIFY(delegations_->error().isEmpty());
        // The fixture's verifying records stay as they are; no run left over is resumed.
        delegations_->reverifyDelayMs = std::numeric_limits<int>::max();
        // Attached last, when the file has been read without error and the delay is already set,
        // so the store meets its lanes with both in place.
        delegations_->attach(setup_.store.get(), setup_.core.client.get());
    }
    std::unique_ptr<QmlScene> showPage() {
        // Set before the scene loads, so the Loader is active from the start and the page exists
        // when load() returns. The caller owns the scene and must keep it alive for as long as it
        // uses items or models from it.
        settings_->setProperty("showDelegations", true);
        auto scene = std::make_unique<QmlScene>();
        if (!scene->load(pageScene, {{"delegations", QVariant::fromValue(delegations_.get())},
                                     {"store", QVariant::fromValue(setup_.store.get())}})) {
            qWarning() << scene->error;
            return nullptr;
        }
        return scene;
    }
    // The page now shown (a closed page may linger until it is deleted).
    static QQuickItem* pageItem(QmlScene& scene) {
        // Goes through the Loader's current item instead of searching the window, so a page on its
        // way out is not taken for the new one. The result is null while showDelegations is off,
        // which the tests use to wait for the page to close.
        QQuickItem* loader = scene.find(QStringLiteral("pageLoader"));
        return loader ? loader->property("item").value<QQuickItem*>() : nullptr;
    }
    static DelegationPageModel* pageOf(QmlScene& scene) {
        QQuickItem* view = pageItem(scene);
        return view ? view->property("page").value<DelegationPageModel*>() : nullptr;
    }
    static QQuickItem* list(QmlScene& scene) {
        // Needs a page on show, as the page item is used without a null check.
        return pageItem(scene)->findChild<QQuickItem*>(QStringLiteral("delegationList"));
    }
    // The card now showing the delegation, or null (a card scrolled away waits hidden).
    static QQuickItem* card(QmlScene& scene, const QString& id) {
        // The visibility test matters because the view keeps cards for reuse: a hidden card can
        // still be among the found items. Matching by delegationId and not by position keeps the
        // lookup right when rows move.
        for (QQuickItem* item : QmlScene::findItems(pageItem(scene), QStringLiteral("delegationCard")))
            if (item->isVisible() && item->property("delegationId").toString() == id) return item;
        return nullptr;
    }
    // Scrolls the card into view and returns it once built.
    static QQuickItem* showCard(QmlScene& scene, const QString& id) {
        // The page's order is also the row order of the view, so the id's place in it is the index
        // to scroll to. An id that is not on the page gives -1, and the wait below then ends with
        // null.
        const int row = int(pageOf(scene)->order().indexOf(id));
        QMetaObject::invokeMethod(list(scene), "positionViewAtIndex", Q_ARG(int, row), Q_ARG(int, 1));
        QQuickItem* found = nullptr;
        // The lambda stores what it found, so the card that ended the wait is the one returned.
        if (!QTest::qWaitFor([&] { return (found = card(scene, id)) != nullptr; }, 5000)) return nullptr;
        return found;
    }
    // Null means that the card does not show such an item now, even if a hidden one exists. The
    // tests rely on this to check that an action is not offered.
    static QQuickItem* inCard(QQuickItem* card, const QString& name) {
        for (QQuickItem* item : QmlScene::findItems(card, name))
            if (item->isVisible()) return item;
        return nullptr;
    }
    static DelegationCardModel* modelOf(QQuickItem* card) {
        return card->property("model").value<DelegationCardModel*>();
    }
    static void click(QmlScene& scene, QQuickItem* item) {
        // A missing, hidden or disabled item fails here and no click is sent, so a click that did
        // nothing cannot pass for one that worked. The helper is void because QVERIFY returns
        // without a value.
        QVERIFY(item && item->isVisible() && item->isEnabled());
        QTest::mouseClick(scene.window.get(), Qt::LeftButton, {}, QmlScene::centre(item));
    }
    // An empty list means that nothing of this name is visible. Otherwise the texts come in the
    // order findItems returns the items, which the comparisons with expected lists depend on.
    static QStringList visibleTexts(QQuickItem* root, const QString& name) {
        QStringList texts;
        for (QQuickItem* item : QmlScene::findItems(root, name))
            if (item->isVisible()) texts.append(item->property("text").toString());
        return texts;
    }

private slots:
    void initTestCase() {
        QVERIFY(makeRepository(repo_.root()));
        // The scripted engine's files are ignored by git, so writing them into a checkout does not
        // count as a change to the work.
        QVERIFY(commitFile(repo_.root(), QStringLiteral(".gitignore"), "args.json\nreceived.log\nscript.json\n",
                           QStringLiteral("ignore engine files")));
        QVERIFY(setup_.open(repo_.root()));
        // Scripts are written to the path the core reports for the workspace, the same workspace
        // the chats are opened in.
        root_ = setup_.core.workspace.path;
        // The engine list is filled some time after the setup opens, and the tests create chats
        // for an engine, so it is awaited once here for all of them.
        QTRY_VERIFY_WITH_TIMEOUT(!setup_.core.client->engines().isEmpty(), 30000);
        settings_ = std::make_unique<AppSettings>(setup_.core.home.filePath(QStringLiteral("settings")));
        theme_ = std::make_unique<Theme>(settings_.get(), nullptr);
    }
    void cleanupTestCase() {
        // The store is attached to the lane store and the client, so it has to go before the setup
        // that owns them closes.
        delegations_.reset();
        setup_.close();
    }
    // Runs after each test and after each data row. Tests that loop over appearances end in light,
    // so dark is restored, and leftover chats are removed so that none reaches the next test. The
    // delegation store is left alone, since loadStore() replaces it.
    void cleanup() {
        settings_->setAppearance(QStringLiteral("dark"));
        for (Lane* lane : lanes().allLanes()) lanes().remove(*lane);
    }

    void order_data() {
        // A record's id is its index in this list, so the expected order reads as indices into
        // statuses. minutesAgo must be as long as statuses.
        QTest::addColumn<QList<S>>("statuses");
        QTest::addColumn<QList<int>>("minutesAgo");
        QTest::addColumn<QStringList>("order");
        QTest::addColumn<QString>("subtitle");
        QTest::newRow("none") << QList<S>{} << QList<int>{} << QStringList{}
                              << QStringLiteral(
                                     "The brief is the contract, verification is the app's, the merge is yours");
        QTest::newRow("one running") << QList<S>{S::working} << QList<int>{1} << QStringList{QStringLiteral("0")}
                                     << QStringLiteral("1 running");
        QTest::newRow("one ready") << QList<S>{S::readyWith(QStringLiteral("reject"))} << QList<int>{1}
                                   << QStringList{QStringLiteral("0")} << QStringLiteral("1 ready for you");
        // Running records are 4 (30 minutes), 2 (40) and 6 (60), so they lead as 4, 2, 6. The rest
        // follow by age: 0 (1), 3 (2), 5 (3), 7 (4), 1 (50). The briefing at index 0 is the newest
        // of all, yet it stays out of the first group and out of the count of 3 running.
        QTest::newRow("active first, then newest; a proposal is not active")
            << QList<S>{S::briefing,
                        S::merged,
                        S::reviewing,
                        S::failedFor(QStringLiteral("x")),
                        S::changesRequestedIn(2),
                        S::readyWith(QStringLiteral("approve")),
                        S::verifying,
                        S::discarded}
            << QList<int>{1, 50, 40, 2, 30, 3, 60, 4}
            << QStringList{QStringLiteral("4"), QStringLiteral("2"), QStringLiteral("6"), QStringLiteral("0"),
                           QStringLiteral("3"), QStringLiteral("5"), QStringLiteral("7"), QStringLiteral("1")}
            << QStringLiteral("3 running, 1 ready for you");
        // All four are 5 minutes old, so only the group and the stored position decide: the
        // working records 1 and 3 come first, then 0 and 2. An unstable sort could swap either
        // pair.
        QTest::newRow("equal keys keep the stored order")
            << QList<S>{S::merged, S::working, S::failedFor(QStringLiteral("x")), S::working} << QList<int>{5, 5, 5, 5}
            << QStringList{QStringLiteral("1"), QStringLiteral("3"), QStringLiteral("0"), QStringLiteral("2")}
            << QStringLiteral("2 running");
    }
    // The display order and the header's counts from the store, then the same rows moved (never
    // reset) when a delegation leaves the active group.
    void order() {
        QFETCH(QList<S>, statuses);
        QFETCH(QList<int>, minutesAgo);
        // One clock reading is shared by all rows and replaces the time that record() set.
        // Otherwise records meant to be equally old would differ by the time between calls, and
        // the case with equal keys would not test a tie.
        const QDateTime now = QDateTime::currentDateTimeUtc();
        QList<Delegation> records;
        for (qsizetype i = 0; i < statuses.size(); ++i) {
            records.append(record(QString::number(i), statuses[i], 0));
            records.last().createdAt = now.addSecs(-60 * minutesAgo[i]);
        }
        QFETCH(QStringList, order);
        QFETCH(QString, subtitle);
        // The static sort is checked on the plain records first. A failure further down then
        // points at the store or the model and not at the sorting rule.
        QCOMPARE(DelegationPageModel::sorted(records), order);
        loadStore(records);
        DelegationPageModel page;
        // The tester is created before the model gets its store, so it also checks the signals
        // sent while the first rows arrive.
        QAbstractItemModelTester tester(&page, QAbstractItemModelTester::FailureReportingMode::QtTest);
        page.setDelegations(delegations_.get());
        QCOMPARE(page.order(), DelegationPageModel::sorted(records));
        QCOMPARE(page.subtitle(), subtitle);
    }

    // The expected counts follow one rule. Lines kept in order cost nothing; the remaining old and
    // new lines are paired, each pair being one change, and what is left over is inserted or
    // removed. With 2 old and 3 new lines that differ throughout, this gives 2 changes and 1
    // insertion.
    void cardRows_data() {
        QTest::addColumn<QStringList>("before");
        QTest::addColumn<QStringList>("after");
        QTest::addColumn<int>("changed");
        QTest::addColumn<int>("inserted");
        QTest::addColumn<int>("removed");
        QTest::newRow("same") << QStringList{"a", "b"} << QStringList{"a", "b"} << 0 << 0 << 0;
        QTest::newRow("a line appears mid-list")
            << QStringList{"a", "c", "d"} << QStringList{"a", "b", "c", "d"} << 0 << 1 << 0;
        QTest::newRow("a line leaves mid-list")
            << QStringList{"a", "b", "c", "d"} << QStringList{"a", "c", "d"} << 0 << 0 << 1;
        QTest::newRow("one line changes") << QStringList{"a", "b", "c"} << QStringList{"a", "x", "c"} << 1 << 0 << 0;
        QTest::newRow("changed and longer") << QStringList{"a", "b"} << QStringList{"x", "y", "z"} << 2 << 1 << 0;
        QTest::newRow("from none") << QStringList{} << QStringList{"a", "b"} << 0 << 2 << 0;
        QTest::newRow("to none") << QStringList{"a", "b"} << QStringList{} << 0 << 0 << 2;
        // Equal texts must be matched by count: two of the three are the old ones, so a single row
        // is inserted and no row changes.
        QTest::newRow("repeated lines") << QStringList{"a", "a"} << QStringList{"a", "a", "a"} << 0 << 1 << 0;
        // "start", "verified" and "reviewed" are kept. "working" leaves and "failed" arrives at
        // the end, so the one row is reused for the other: 1 change, with no insertion or removal.
        QTest::newRow("one stage gives way to another")
            << QStringList{"start", "working", "verified", "reviewed"}
            << QStringList{"start", "verified", "reviewed", "failed"} << 1 << 0 << 0;
        // The freed row is the last one and the new line belongs in the middle, so "ready" becomes
        // "working" and takes its place before "verified".
        QTest::newRow("a stage ends, another comes first")
            << QStringList{"start", "verified", "ready"} << QStringList{"start", "working", "verified"} << 1 << 0 << 0;
        // "a" and "b" are kept. Of the freed rows "x" and "y", one turns into "z" and the other is
        // removed, hence 1 change and 1 removal.
        QTest::newRow("two leave, one comes elsewhere")
            << QStringList{"a", "x", "b", "y"} << QStringList{"z", "a", "b"} << 1 << 0 << 1;
    }
    // A card's rows follow a new list with the fewest items built: only the rows that differ
    // change, a line that comes or goes is one insertion or removal, and a line that gives way
    // to another elsewhere lends it its item, so the repeater rebinds one line, not each after it.
    void cardRows() {
        QFETCH(QStringList, before);
        QFETCH(QStringList, after);
        const auto rowsOf = [](const QStringList& texts) {
            QVariantList rows;
            for (const QString& text : texts) rows.append(QVariantMap{{QStringLiteral("text"), text}});
            return rows;
        };
        DelegationCardRows rows({"text"}, nullptr);
        QAbstractItemModelTester tester(&rows, QAbstractItemModelTester::FailureReportingMode::QtTest);
        rows.setRows(rowsOf(before));
        // The spies start after the first fill, so they count only what the second setRows() does.
        QSignalSpy changes(&rows, &QAbstractItemModel::dataChanged);
        QSignalSpy insertions(&rows, &QAbstractItemModel::rowsInserted);
        QSignalSpy removals(&rows, &QAbstractItemModel::rowsRemoved);
        // The return value tells whether anything changed, so setting an equal list must give
        // false.
        QCOMPARE(rows.setRows(rowsOf(after)), before != after);
        QCOMPARE(rows.rows(), rowsOf(after));
        QStringList shown;
        // Role numbers start at Qt::UserRole + 1 in the order the names were given to the
        // constructor, so "text", the only role here, is the first. Reading through data() checks
        // what a view would see, apart from the rows() accessor above.
        for (int row = 0; row < rows.rowCount(); ++row) shown.append(rows.index(row).data(Qt::UserRole + 1).toString());
        QCOMPARE(shown, after);
        QFETCH(int, changed);
        QFETCH(int, inserted);
        QFETCH(int, removed);
        // Changes are counted as signals, so each changed row is expected to report by itself.
        // Insertions and removals are counted in rows below.
        QCOMPARE(changes.size(), changed);
        const auto count = [](const QSignalSpy& spy) {
            int rows = 0;
            // Arguments 1 and 2 of these signals are the first and last row, both included. A
            // single signal for rows 0 to 1 counts as 2, the same as two signals of one row each,
            // so the model is free to group them.
            for (const QList<QVariant>& signal : spy) rows += signal.at(2).toInt() - signal.at(1).toInt() + 1;
            return rows;
        };
        QCOMPARE(count(insertions), inserted);
        QCOMPARE(count(removals), removed);
    }

    // A row changed in place names only its roles that differ: the repeater's item rebinds those
    // and keeps every other property.
    void cardRowChangeNamesItsRoles() {
        // The order of the names fixes the role numbers used below: text is Qt::UserRole + 1,
        // toggle is + 2 and toggleTitle is + 3.
        DelegationCardRows rows({"text", "toggle", "toggleTitle"}, nullptr);
        const auto row = [](const QString& text, const QString& title) {
            return QVariantMap{{QStringLiteral("text"), text},
                               {QStringLiteral("toggle"), QStringLiteral("output")},
                               {QStringLiteral("toggleTitle"), title}};
        };
        rows.setRows({row(QStringLiteral("Started"), QString()), row(QStringLiteral("Verified"), "Show output")});
        QSignalSpy changes(&rows, &QAbstractItemModel::dataChanged);
        QVERIFY(
            rows.setRows({row(QStringLiteral("Started"), QString()), row(QStringLiteral("Verified"), "Hide output")}));
        QCOMPARE(changes.size(), 1);
        QCOMPARE(changes.first().at(0).toModelIndex().row(), 1);
        // Only the title went from "Show output" to "Hide output", so the signal must name that
        // role alone. An empty role list would mean that every role changed and would make the
        // item rebind everything.
        QCOMPARE(changes.first().at(2).value<QList<int>>(), QList<int>{Qt::UserRole + 3});
        QVERIFY(
            rows.setRows({row(QStringLiteral("Started"), QString()), row(QStringLiteral("Failed"), "Show output")}));
        QCOMPARE(changes.size(), 2);
        // Now text and title both differ while toggle is still "output", so the roles are + 1 and
        // + 3 without + 2. They are expected in ascending order.
        QCOMPARE(changes.last().at(2).value<QList<int>>(), (QList<int>{Qt::UserRole + 1, Qt::UserRole + 3}));
    }

    void pageOverEveryStatus() {
        Lane* worker = idleChat();
        QVERIFY(worker);
        Lane* reviewer = idleChat();
        QVERIFY(reviewer);
        QList<Delegation> records;
        Delegation working = record(QStringLiteral("working"), S::working, 5);
        // This is the one record tied to living chats. The test later closes this worker to watch
        // the delegation fail, which it could not do with a lane id that matches nothing.
        working.workerLaneId = worker->id();
        working.reviewerLaneId = reviewer->id();
        records.append(working);
        records.append(record(QStringLiteral("verifying"), S::verifying, 6));
        records.append(record(QStringLiteral("reviewing"), S::reviewing, 7));
        records.append(record(QStringLiteral("changes"), S::changesRequestedIn(2), 8));
        Delegation proposal = record(QStringLiteral("proposal"), S::briefing, 1);
        // A proposal has no worker yet. Its source chat is also absent from the lane store, which
        // is what disables Start further down, and the empty command list in its request gives the
        // "No commands specified" text.
        proposal.workerLaneId.clear();
        proposal.sourceLaneId = QStringLiteral("a-chat-closed-long-ago");
        proposal.sourceItemId = QStringLiteral("item-1");
        proposal.pendingRequest = Delegation::Request{proposal.title,
                                                      QStringLiteral("Make it <b>bold</b>"),
                                                      {QStringLiteral("src/"), QStringLiteral("docs/")},
                                                      QString(),
                                                      {},
                                                      QStringLiteral("claude"),
                                                      QStringLiteral("codex"),
                                                      2,
                                                      true};
        records.append(proposal);
        records.append(record(QStringLiteral("approved"), S::readyWith(QStringLiteral("approve")), 2));
        records.append(record(QStringLiteral("rejected"), S::readyWith(QStringLiteral("reject")), 3));
        Delegation seen = record(QStringLiteral("seen"), S::readyWith(QStringLiteral("approve")), 4);
        seen.seen = true;
        records.append(seen);
        records.append(record(QStringLiteral("failed"), S::failedFor(QStringLiteral("worker closed")), 9));
        records.append(record(QStringLiteral("merged"), S::merged, 10));
        records.append(record(QStringLiteral("discarded"), S::discarded, 11));
        // Twelve older records make the list longer than the window, so the working card can be
        // scrolled out of view. At 100 minutes and more they sort behind every other record.
        for (int i = 0; i < 12; ++i) records.append(record(QStringLiteral("old-%1").arg(i), S::merged, 100 + i));
        loadStore(records);

        // Installed before the page is shown, because the page marks delegations seen while it is
        // being built.
        QSignalSpy changes(delegations_.get(), &DelegationStore::delegationsChanged);
        auto scene = showPage();
        QVERIFY(scene);
        DelegationPageModel* page = pageOf(*scene);
        QVERIFY(page);
        // The four running records come first at 5, 6, 7 and 8 minutes. The rest follow by age
        // alone, from the proposal at 1 minute to "discarded" at 11, and then the first of the old
        // ones at 100.
        QCOMPARE(page->order().mid(0, 12),
                 QStringList({"working", "verifying", "reviewing", "changes", "proposal", "approved", "rejected",
                              "seen", "failed", "merged", "discarded", "old-0"}));
        QCOMPARE(scene->find(QStringLiteral("pageSubtitle"))->property("text").toString(),
                 QStringLiteral("4 running, 3 ready for you"));
        // Shown once: the two unseen ready delegations are marked seen, each once.
        QCOMPARE(changes.size(), 2);
        QVERIFY(delegations_->readyUnseen().isEmpty());
        // Being seen does not change the count: "approved", "rejected" and "seen" are still the 3
        // ready ones.
        QCOMPARE(scene->find(QStringLiteral("pageSubtitle"))->property("text").toString(),
                 QStringLiteral("4 running, 3 ready for you"));

        // The proposal of a closed chat cannot start; its request shows as plain text.
        QQuickItem* proposalCard = showCard(*scene, QStringLiteral("proposal"));
        QVERIFY(proposalCard);
        QQuickItem* start = inCard(proposalCard, QStringLiteral("startAction"));
        QVERIFY(start);
        QVERIFY(!start->isEnabled());
        QCOMPARE(modelOf(proposalCard)->actionControls().first().help,
                 QStringLiteral("The source chat was closed; create a new proposal from an open chat"));
        QQuickItem* goal = inCard(proposalCard, QStringLiteral("proposalGoal"));
        QCOMPARE(goal->property("text").toString(), QStringLiteral("Make it <b>bold</b>"));
        QCOMPARE(goal->property("textFormat").toInt(), int(Qt::PlainText));
        QCOMPARE(inCard(proposalCard, QStringLiteral("proposalVerification"))->property("text").toString(),
                 QStringLiteral("Verification: No commands specified"));

        // The working card's send-back row is opened and typed into.
        QQuickItem* workingCard = showCard(*scene, QStringLiteral("working"));
        QVERIFY(workingCard);
        // The worker chat runs in the main checkout and has no worktree, so the card has no branch
        // to name.
        QCOMPARE(visibleTexts(workingCard, QStringLiteral("branchName")), QStringList());
        click(*scene, inCard(workingCard, QStringLiteral("sendBackAction")));
        QQuickItem* field = inCard(workingCard, QStringLiteral("sendBackField"));
        QVERIFY(field);
        // The field takes focus on its own after the row opens. Keys go to the window's focused
        // item, so typing earlier could lose characters.
        QTRY_VERIFY(field->hasActiveFocus());
        QmlScene::type(scene->window.get(), QStringLiteral("Keep the old API"));
        QCOMPARE(modelOf(workingCard)->sendBackText(), QStringLiteral("Keep the old API"));
        // Another card's view state is its own.
        QVERIFY(!page->cardState(QStringLiteral("verifying")).sendBackPrompt);

        // Closing the worker fails the delegation: it leaves the active group and its row moves.
        QSignalSpy resets(page, &QAbstractItemModel::modelReset);
        QSignalSpy moves(page, &QAbstractItemModel::rowsMoved);
        lanes().remove(*worker);
        QTRY_COMPARE(delegations_->delegation(QStringLiteral("working"))->status,
                     S::failedFor(QStringLiteral("worker closed")));
        QCOMPARE(resets.size(), 0);
        QVERIFY(!moves.isEmpty());
        // Three running records remain at rows 0 to 2. The proposal, "approved", "rejected" and
        // "seen" are 1 to 4 minutes old and take rows 3 to 6, so "working" at 5 minutes lands on
        // row 7, just before "failed" at 9.
        QCOMPARE(page->order().indexOf(QStringLiteral("working")), 7);
        QCOMPARE(scene->find(QStringLiteral("pageSubtitle"))->property("text").toString(),
                 QStringLiteral("3 running, 3 ready for you"));

        // Scrolled out of view (its card is destroyed) and back: the row is open with its text.
        QMetaObject::invokeMethod(list(*scene), "positionViewAtEnd");
        QTRY_VERIFY(!card(*scene, QStringLiteral("working")));
        // The card and its field are looked up again, because the earlier pointers may refer to
        // items that are gone or that now show another delegation.
        workingCard = showCard(*scene, QStringLiteral("working"));
        QVERIFY(workingCard);
        field = inCard(workingCard, QStringLiteral("sendBackField"));
        QVERIFY(field);
        QCOMPARE(field->property("text").toString(), QStringLiteral("Keep the old API"));

        // Closing the page drops the view state; showing it again marks nothing new.
        changes.clear();
        // The page model belongs to the page being closed, so the pointer in page must not be used
        // after this. From here on the test asks pageOf() again.
        settings_->setProperty("showDelegations", false);
        QTRY_VERIFY(!pageOf(*scene));
        settings_->setProperty("showDelegations", true);
        QTRY_VERIFY(pageOf(*scene));
        QCOMPARE(changes.size(), 0);
        QVERIFY(!pageOf(*scene)->cardState(QStringLiteral("working")).sendBackPrompt);
        workingCard = showCard(*scene, QStringLiteral("working"));
        QVERIFY(workingCard);
        QVERIFY(!inCard(workingCard, QStringLiteral("sendBackField")));
    }

    // Six cards in different statuses, each with its command output and findings open.
    void sixCardsWithBothPanelsOpen() {
        const QDateTime now = QDateTime::currentDateTimeUtc();
        const QList<S> statuses{S::working,
                                S::reviewing,
                                S::changesRequestedIn(2),
                                S::readyWith(QStringLiteral("approve")),
                                S::failedFor(QStringLiteral("reviewer closed")),
                                S::merged};
        QList<Delegation> records;
        for (qsizetype i = 0; i < statuses.size(); ++i) {
            // Ages run from 30 to 180 minutes in steps of 30. The three running statuses are
            // listed first, so the cards appear on the page in the order of this list.
            Delegation d = record(QStringLiteral("card-%1").arg(i), statuses[i], 30 * (i + 1));
            d.title = QStringList{
                QStringLiteral("Greet the reader by name"),      QStringLiteral("Tidy the notes <i>parser</i>"),
                QStringLiteral("Split the config loader"),       QStringLiteral("Add a login rate limit"),
                QStringLiteral("Port the CLI to the new flags"), QStringLiteral("Rename the build targets")}[i];
            // Effort is set on odd cards and a model on card 3 only, so the screenshots show
            // worker summaries with neither, with effort alone and with both.
            d.workerEffort = i % 2 ? std::optional(QStringLiteral("xhigh")) : std::nullopt;
            d.workerModel = i == 3 ? std::optional(QStringLiteral("opus")) : std::nullopt;
            d.verify = {QStringLiteral("make"), QStringLiteral("make test")};
            d.round = i == 2 ? 2 : 1;
            // Cards 2 and 4 have a second command that exits with 1; on the other cards it exits
            // with 0. The check on the exit texts below derives its expected value from the same
            // run.
            const bool failing = i == 2 || i == 4;
            d.verification = {
                {QStringLiteral("run-%1").arg(i),
                 1,
                 now.addSecs(-600),
                 {{QStringLiteral("c1"), QStringLiteral("make"), 0, QStringLiteral("built 12 targets"), false},
                  {QStringLiteral("c2"), QStringLiteral("make test"), failing ? std::optional(1) : std::optional(0),
                   failing ? QStringLiteral("FAIL parser_test.cpp:42 expected 3, got 4")
                           : QStringLiteral("42 tests passed"),
                   false}}}};
            // Card 4 has a review without a verdict, matching a delegation that failed because its
            // reviewer closed.
            d.reviews = {
                {QStringLiteral("rev-%1").arg(i), 1, QStringLiteral("codex"),
                 i == 4 ? std::nullopt : std::optional(QStringLiteral("changes-requested")),
                 QStringLiteral("- src/notes.cpp:12 \u2014 the greeting ignores the name\n- tests: add a case for an "
                                "empty name"),
                 now.addSecs(-300)}};
            records.append(d);
        }
        loadStore(records);
        for (const QString appearance : {QStringLiteral("dark"), QStringLiteral("light")}) {
            settings_->setAppearance(appearance);
            auto scene = showPage();
            QVERIFY(scene);
            // The window is made tall enough to give six cards with opened panels room in one
            // picture.
            scene->window->resize(1040, 2900);
            for (const Delegation& d : records) {
                QQuickItem* shown = showCard(*scene, d.id);
                QVERIFY(shown);
                // Each appearance gets a new scene and with it a new page without view state, so
                // the panels start closed and one click opens each of them.
                click(*scene, inCard(shown, QStringLiteral("outputToggle")));
                click(*scene, inCard(shown, QStringLiteral("findingsToggle")));
                QVERIFY(inCard(shown, QStringLiteral("findingsText")));
                // The first command exits with 0 on every card, so only the second status depends
                // on whether the run failed.
                QCOMPARE(
                    visibleTexts(shown, QStringLiteral("commandStatus")),
                    QStringList({QStringLiteral("exit 0"),
                                 QStringLiteral("exit ") + QString::number(d.verification.last().failing() ? 1 : 0)}));
            }
            QMetaObject::invokeMethod(list(*scene), "positionViewAtBeginning");
            QQuickItem* first = card(*scene, records.first().id);
            QVERIFY(first);
            QCOMPARE(first->property("model").value<DelegationCardModel*>()->timeline().size(), 4);
            scene->screenshot(QStringLiteral("delegation_page_cards_") + appearance);
        }
    }

    // A short command reads whole on its line, and a one-line output takes one line in its box,
    // with no empty header line above it.
    void shortCommandsAndOneLineOutput() {
        Delegation d = record(QStringLiteral("lint"), S::readyWith(QStringLiteral("approve")), 3);
        d.title = QStringLiteral("Lint the notes");
        d.verify = {QStringLiteral("npm run lint"), QStringLiteral("ls")};
        d.verification = {
            {QStringLiteral("run"),
             1,
             QDateTime::currentDateTimeUtc().addSecs(-60),
             {{QStringLiteral("c1"), QStringLiteral("npm run lint"), 0, QStringLiteral("All files pass linting."),
               false},
              {QStringLiteral("c2"), QStringLiteral("ls"), 2, QStringLiteral("ls: cannot access 'x'"), false}}}};
        loadStore({d});
        auto scene = showPage();
        QVERIFY(scene);
        QQuickItem* shown = showCard(*scene, d.id);
        QVERIFY(shown);
        click(*scene, inCard(shown, QStringLiteral("outputToggle")));
        QTRY_COMPARE(QmlScene::findItems(shown, QStringLiteral("commandLine")).size(), 2);
        // Sizes are settled when the scene is polished. Measured earlier, the lines and boxes
        // could still have sizes from before the panel opened.
        QVERIFY(QQuickTest::qWaitForPolish(scene->window.get(), 30000));
        for (QQuickItem* line : QmlScene::findItems(shown, QStringLiteral("commandLine"))) {
            QVERIFY2(!line->property("truncated").toBool(), qPrintable(line->property("text").toString()));
            // A line at least as wide as its text needs shows that the command was not squeezed,
            // in addition to the check that it was not cut off.
            QVERIFY(line->width() >= line->implicitWidth());
        }
        for (QQuickItem* output : QmlScene::findItems(shown, QStringLiteral("commandOutput"))) {
            // value(0) gives null for an empty list where indexing would be invalid, so a missing
            // text fails the next check cleanly.
            QQuickItem* text = QmlScene::findItems(output, QStringLiteral("resultText")).value(0);
            QVERIFY(text);
            // The box's own 8-point margins around one line of text, nothing more.
            QCOMPARE(text->mapToItem(output, QPointF()).y(), 8.0);
            // 8 points above and 8 below make the 16. Together with the offset of 8 checked
            // before, this leaves no room for a second line or a header.
            QCOMPARE(output->height(), text->height() + 16);
        }
        scene->screenshot(QStringLiteral("delegation_verification_short_command"));
    }

    // A delegation the real core runs, with the scripted engine as worker and reviewer, driven
    // from its card on the page.
    void aDelegationDrivenFromItsCard() {
        // Created before anything runs, so the toast from the later verification is caught.
        Notices notices;
        const QString title = QStringLiteral("Greet by name");
        // Must come before the delegation starts, because the worktree receives its script at the
        // moment git creates it.
        QVERIFY(approvingWorktrees());
        loadStore({});
        // The first command prints the branch, which shows in which checkout the commands ran. The
        // second fails while notes.txt does not exist and passes once the test has committed it,
        // so the two runs have different results.
        Lane* worker = delegateUntilReady(
            title, {QStringLiteral("git rev-parse --abbrev-ref HEAD"), QStringLiteral("test -f notes.txt")});
        QVERIFY(worker && worker->worktreePath());
        // Reads the store anew on each use, so the waits below see the latest record and not an
        // old copy. An empty store gives a default Delegation, whose fields can be compared
        // without harm.
        const auto current = [&] {
            return delegations_->delegations().isEmpty() ? Delegation() : delegations_->delegations().first();
        };
        const QString id = current().id;
        QCOMPARE(current().verification.size(), 1);
        // The delegation is ready although its verification failed: the reviewer's verdict decides
        // the status, and the failing run is merely recorded beside it.
        QVERIFY(current().verification.last().failing());

        auto scene = showPage();
        QVERIFY(scene);
        QQuickItem* shown = showCard(*scene, id);
        QVERIFY(shown);
        DelegationCardModel* model = modelOf(shown);
        QCOMPARE(visibleTexts(shown, QStringLiteral("branchName")), QStringList{*worker->branch()});

        // "Copy findings" leaves exactly the findings on the clipboard.
        QGuiApplication::clipboard()->setText(QStringLiteral("something else"));
        click(*scene, inCard(shown, QStringLiteral("findingsToggle")));
        QCOMPARE(visibleTexts(shown, QStringLiteral("findingsHeader")),
                 QStringList{QStringLiteral("Findings \u00b7 Claude Code \u00b7 round 1")});
        click(*scene, inCard(shown, QStringLiteral("copyFindings")));
        QCOMPARE(QGuiApplication::clipboard()->text(), current().reviews.last().findings);
        QVERIFY(QGuiApplication::clipboard()->text().contains(QStringLiteral("greets by name now")));
        // The verdict line steers the delegation and is not part of the findings, so it must not
        // end up in the copied text.
        QVERIFY(!QGuiApplication::clipboard()->text().contains(QStringLiteral("VERDICT")));

        // Re-verify runs the commands again in the worktree and records the run; the status stays.
        QVERIFY(
            commitFile(*worker->worktreePath(), QStringLiteral("notes.txt"), "hello name\n", QStringLiteral("greet")));
        click(*scene, inCard(shown, QStringLiteral("reverifyAction")));
        // Checked without waiting: the click itself must put the card into its busy state, before
        // any command has finished.
        QCOMPARE(model->busyText(), QStringLiteral("Verifying\u2026"));
        QVERIFY(model->timeline()
                    .at(1)
                    .toMap()
                    .value(QStringLiteral("text"))
                    .toString()
                    .startsWith(QStringLiteral("Verifying \u00b7 2 commands")));
        QVERIFY(!inCard(shown, QStringLiteral("reverifyAction"))->isEnabled());
        QTRY_COMPARE_WITH_TIMEOUT(current().verification.size(), 2, deadline);
        const Delegation::VerificationRun rerun = current().verification.last();
        QVERIFY(!rerun.failing());
        // A repeated run counts toward the current round. Only a send-back starts a new one, as
        // the round check after it shows.
        QCOMPARE(rerun.round, current().round);
        // The output is the worker's branch name, which proves that the command ran in the
        // worktree and not in the main checkout.
        QCOMPARE(rerun.commands.first().output.trimmed(), *worker->branch());
        QCOMPARE(current().status, S::readyWith(QStringLiteral("approve")));
        QTRY_VERIFY(notices.toasts.contains(QStringLiteral("Verification passed | ") + title));
        QTRY_VERIFY(model->busyText().isEmpty());
        click(*scene, inCard(shown, QStringLiteral("outputToggle")));
        QCOMPARE(
            visibleTexts(shown, QStringLiteral("commandLine")),
            QStringList({QStringLiteral("$ git rev-parse --abbrev-ref HEAD"), QStringLiteral("$ test -f notes.txt")}));

        // A send-back reaches the worker as its next prompt; the row closes and empties.
        const qsizetype prompts = userTexts(*worker->thread()).size();
        click(*scene, inCard(shown, QStringLiteral("sendBackAction")));
        QTRY_VERIFY(inCard(shown, QStringLiteral("sendBackField")) &&
                    inCard(shown, QStringLiteral("sendBackField"))->hasActiveFocus());
        // With an empty field there is nothing to send, so the button must be disabled until text
        // is typed.
        QVERIFY(!inCard(shown, QStringLiteral("sendBackSend"))->isEnabled());
        QmlScene::type(scene->window.get(), QStringLiteral("  Also greet Ann."));
        // Return does not send: the row is still open for the click on the next line. It also adds
        // whitespace at the end, which has to be trimmed along with the two leading spaces.
        QTest::keyClick(scene->window.get(), Qt::Key_Return);
        click(*scene, inCard(shown, QStringLiteral("sendBackSend")));
        QVERIFY(!model->sendBackPrompt());
        QVERIFY(model->sendBackText().isEmpty());
        QTRY_COMPARE_WITH_TIMEOUT(userTexts(*worker->thread()).size(), prompts + 1, deadline);
        // The prompt starts with the fixed language line, then a blank line, then the typed text
        // without its outer whitespace.
        QCOMPARE(userTexts(*worker->thread()).last(), Delegation::englishLine + QStringLiteral("\n\nAlso greet Ann."));
        // The status was already ready with "approve" after the first round, so waiting for it
        // alone could succeed at once. The second review proves that the new round has finished.
        QTRY_VERIFY_WITH_TIMEOUT(current().reviews.size() == 2 &&
                                     current().status == S::readyWith(QStringLiteral("approve")) && model->idle(),
                                 deadline);
        QCOMPARE(current().round, 2);

        // A text the store refuses (the work was merged meanwhile) stays, with the reason.
        click(*scene, inCard(shown, QStringLiteral("sendBackAction")));
        QmlScene::type(scene->window.get(), QStringLiteral("Rename it too."));
        // The merge goes straight to the store while the card's row is open with text in it. This
        // creates the case of a card that still offers Send for work that can no longer be sent
        // back.
        delegations_->merge(current(), MergeMode::merge);
        QTRY_VERIFY_WITH_TIMEOUT(current().status == S::merged && model->idle(), deadline);
        QVERIFY(!inCard(shown, QStringLiteral("sendBackAction")));
        // Counted after the merge, so the final comparison shows that the refused text added no
        // prompt to the worker's chat.
        const qsizetype sent = userTexts(*worker->thread()).size();
        click(*scene, inCard(shown, QStringLiteral("sendBackSend")));
        QVERIFY(model->sendBackPrompt());
        QCOMPARE(inCard(shown, QStringLiteral("sendBackField"))->property("text").toString(),
                 QStringLiteral("Rename it too."));
        QCOMPARE(visibleTexts(shown, QStringLiteral("sendBackRefusal")),
                 QStringList{QStringLiteral("A delegation cannot be sent back while it is merged.")});
        QCOMPARE(userTexts(*worker->thread()).size(), sent);
        QCOMPARE(current().status, S{S::merged});
    }

    // Two clicks on the card's Remove, as the user confirms it.
    static void removeFromCard(QmlScene& scene, QQuickItem* card) {
        // The same button serves both clicks: the first changes its label to the question, the
        // second confirms. The helper is void because its checks return without a value.
        QQuickItem* remove = inCard(card, QStringLiteral("removeAction"));
        QVERIFY(remove);
        QQuickItem* button = QmlScene::findItems(remove, QStringLiteral("destructiveButton")).value(0);
        click(scene, button);
        QTRY_COMPARE(button->property("text").toString(), QStringLiteral("Remove record?"));
        // The longer label can resize the button. Waiting for the layout makes the second click
        // aim at its new centre.
        QVERIFY(QQuickTest::qWaitForPolish(scene.window.get(), 30000));
        click(scene, button);
    }

    // The worktree of a ready delegation discarded from the Changes panel beside its worker chat
    // ends the delegation: the chat now works in the main checkout, so its card offers neither
    // Re-verify nor Send back, only Remove, which drops the record and leaves the chat.
    void discardedFromTheChangesPanel() {
        QVERIFY(approvingWorktrees());
        loadStore({});
        Lane* worker = delegateUntilReady(QStringLiteral("Greet and go"), {QStringLiteral("test -f notes.txt")});
        QVERIFY(worker && worker->worktreePath());
        const QString id = delegations_->delegations().first().id;

        QmlScene panel;
        QVERIFY2(panel.load(changesPanelScene(380, 560), {{"client", QVariant::fromValue(setup_.core.client.get())},
                                                          {"lane", QVariant::fromValue(worker)},
                                                          {"store", QVariant::fromValue(setup_.store.get())}}),
                 qPrintable(panel.error));
        // The button may not exist when the panel loads, so the lookup is repeated inside the wait
        // and its result is kept for the click.
        QQuickItem* discard = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((discard = panel.find(QStringLiteral("discardButton"))) && discard->isVisible() &&
                                     discard->isEnabled(),
                                 deadline);
        // The button can be enabled before the panel has its final layout, and a click uses the
        // button's position, so the layout is awaited first.
        QVERIFY(QQuickTest::qWaitForPolish(panel.window.get(), 30000));
        click(panel, discard);
        QQuickItem* yes = panel.find(QStringLiteral("discardYes"));
        QTRY_VERIFY(yes->isVisible());
        QVERIFY(QQuickTest::qWaitForPolish(panel.window.get(), 30000));
        click(panel, yes);
        // Two separate parts must both catch up: the lane loses its worktree, and the delegation
        // store records the discard. The page is opened only when both have happened.
        QTRY_VERIFY_WITH_TIMEOUT(!worker->worktreePath() && delegations_->delegation(id)->status == S{S::discarded},
                                 deadline);

        auto scene = showPage();
        QVERIFY(scene);
        QQuickItem* shown = showCard(*scene, id);
        QVERIFY(shown);
        QVERIFY(!inCard(shown, QStringLiteral("reverifyAction")));
        QVERIFY(!inCard(shown, QStringLiteral("sendBackAction")));
        QVERIFY(inCard(shown, QStringLiteral("openWorkerAction"))->isEnabled());
        scene->screenshot(QStringLiteral("delegation_card_discarded_from_changes"));
        // Compared again after the removal, to show that dropping the record sends nothing to the
        // chat.
        const qsizetype prompts = userTexts(*worker->thread()).size();
        removeFromCard(*scene, shown);
        QTRY_VERIFY(!delegations_->delegation(id));
        QVERIFY(lanes().lane(worker->id()));
        QCOMPARE(userTexts(*worker->thread()).size(), prompts);
    }

    // A running delegation whose worker chat never came back (its lane is not in the restored
    // session) can be removed from its card; one whose worker is there cannot.
    void aStrandedRecordCanBeRemoved() {
        Lane* worker = idleChat();
        QVERIFY(worker);
        Delegation stranded = record(QStringLiteral("stranded"), S::reviewing, 5);
        Delegation running = record(QStringLiteral("running"), S::working, 6);
        // Only this record gets the id of an existing lane. The other keeps the id from record(),
        // which no lane has, and that difference alone decides which card offers Remove.
        running.workerLaneId = worker->id();
        loadStore({stranded, running});
        // A missing lane counts as gone only when the session is no longer being restored; before
        // that it could still come back. This makes sure the test is past that stage.
        QVERIFY(!lanes().restoring());
        auto scene = showPage();
        QVERIFY(scene);
        QQuickItem* alive = showCard(*scene, QStringLiteral("running"));
        QVERIFY(alive);
        QVERIFY(!inCard(alive, QStringLiteral("removeAction")));
        QQuickItem* shown = showCard(*scene, QStringLiteral("stranded"));
        QVERIFY(shown);
        QCOMPARE(modelOf(shown)->removeHelp(), QStringLiteral("Drop this record; its worker chat did not come back"));
        scene->screenshot(QStringLiteral("delegation_card_stranded"));
        removeFromCard(*scene, shown);
        QTRY_VERIFY(!delegations_->delegation(QStringLiteral("stranded")));
        // What was removed stays removed.
        QFile saved(delegations_->url());
        QVERIFY(saved.open(QIODevice::ReadOnly));
        // record() puts the id into the title, the goal and the worker lane id as well, so
        // searching the raw file for the word covers each of those fields.
        QVERIFY(!saved.readAll().contains("stranded"));
        // The store refuses the same for a delegation whose worker is there.
        delegations_->remove(*delegations_->delegation(QStringLiteral("running")));
        QVERIFY(delegations_->delegation(QStringLiteral("running")));
    }

    // A delegation that turns ready while the page is open stays unseen until the page is shown
    // again, both the first time and after it was seen, sent back and came back ready.
    void readyWhileThePageIsOpenStaysUnseen() {
        const QString title = QStringLiteral("Greet while watched");
        QVERIFY(approvingWorktrees());
        loadStore({});
        auto scene = showPage();
        QVERIFY(scene);
        // Connected after the page has been shown, so nothing from opening the page is counted.
        QSignalSpy changes(delegations_.get(), &DelegationStore::delegationsChanged);

        Lane* worker = delegateUntilReady(title, {QStringLiteral("test -f notes.txt")});
        QVERIFY(worker);
        const auto current = [&] {
            return delegations_->delegations().isEmpty() ? Delegation() : delegations_->delegations().first();
        };
        const QString id = current().id;
        // The open page shows it ready, and leaves it unseen.
        QTRY_COMPARE(scene->find(QStringLiteral("pageSubtitle"))->property("text").toString(),
                     QStringLiteral("1 ready for you"));
        // The subtitle already counts the delegation as ready, while its seen flag is still off.
        // Marking happens when the page is shown, not when a status changes under an open page.
        QVERIFY(!current().seen);
        QCOMPARE(delegations_->readyUnseen().size(), 1);

        // Shown again: marked seen, once.
        settings_->setProperty("showDelegations", false);
        QTRY_VERIFY(!pageOf(*scene));
        // Cleared only after the old page is gone, so the single change counted below comes from
        // showing the page again.
        changes.clear();
        settings_->setProperty("showDelegations", true);
        QTRY_VERIFY(pageOf(*scene));
        QCOMPARE(changes.size(), 1);
        QVERIFY(current().seen);

        // Sent back from its card while the page stays open, it comes back ready: unseen again.
        QQuickItem* shown = showCard(*scene, id);
        QVERIFY(shown);
        click(*scene, inCard(shown, QStringLiteral("sendBackAction")));
        QTRY_VERIFY(inCard(shown, QStringLiteral("sendBackField")) &&
                    inCard(shown, QStringLiteral("sendBackField"))->hasActiveFocus());
        QmlScene::type(scene->window.get(), QStringLiteral("Also greet Ann."));
        click(*scene, inCard(shown, QStringLiteral("sendBackSend")));
        // The second review is part of the condition because the status was the same before the
        // send-back.
        QTRY_VERIFY_WITH_TIMEOUT(
            current().reviews.size() == 2 && current().status == S::readyWith(QStringLiteral("approve")), deadline);
        // The worker settles before the spy is cleared, so that its activity does not add to the
        // one change expected from showing the page.
        QTRY_VERIFY_WITH_TIMEOUT(worker->thread()->status().kind == ThreadState::Status::idle, deadline);
        QVERIFY(!current().seen);
        QCOMPARE(delegations_->readyUnseen().size(), 1);

        changes.clear();
        settings_->setProperty("showDelegations", false);
        QTRY_VERIFY(!pageOf(*scene));
        settings_->setProperty("showDelegations", true);
        QTRY_VERIFY(pageOf(*scene));
        QCOMPARE(changes.size(), 1);
        QVERIFY(current().seen);
        QVERIFY(delegations_->readyUnseen().isEmpty());
    }

    // Scrolling builds cards, and every card holds several hover helps: a help's popup is built
    // only when the pointer rests on it, and then shows after its delay.
    void hoverHelpBuiltWhereThePointerRests() {
        QList<Delegation> records;
        // Each record is one minute older than the one before, so D0 is at the top and D39 at the
        // end of the list.
        for (int i = 0; i < 40; ++i)
            records.append(record(QStringLiteral("D%1").arg(i), S::readyWith(QStringLiteral("approve")), i));
        loadStore(records);
        auto scene = showPage();
        QVERIFY(scene);
        // A list's cards have only an item parent: through every item's objects.
        const auto popups = [&] {
            // findChildren() follows object parents and childItems() follows visual parents. A
            // card made by the list hangs on the second only, so each item is visited and
            // searched. The same tip is found through several ancestors, and the set keeps it
            // once.
            QSet<QObject*> tips;
            QList<QQuickItem*> pending{scene->window->contentItem()};
            while (!pending.isEmpty()) {
                QQuickItem* item = pending.takeLast();
                pending += item->childItems();
                for (QObject* object : item->findChildren<QObject*>())
                    if (object->inherits("QQuickToolTip")) tips.insert(object);
            }
            return tips.values();
        };
        QQuickItem* scroller = list(*scene);
        const QPointF middle = scroller->mapToScene(QPointF(scroller->width() / 2, scroller->height() / 2));
        // The pointer is parked in the corner, away from the cards, so that it does not rest on a
        // help while the list scrolls.
        QTest::mouseMove(scene->window.get(), QPoint(2, 2));
        for (int notch = 0; notch < 30; ++notch) QVERIFY(turnWheel(scene->window.get(), scroller, middle, false, 5000));
        // Shows that the list did scroll: the first card is out of view, so others were brought in
        // during the turns of the wheel.
        QVERIFY(!card(*scene, QStringLiteral("D0")));
        QCOMPARE(popups().size(), 0);

        // The highest card wholly below the list's top edge.
        QQuickItem* shownCard = nullptr;
        // A card cut off by the list's upper edge is no use here, as the tile the pointer must
        // reach could lie outside the visible part. Both positions are taken in scene coordinates,
        // so they can be compared directly.
        const qreal top = scroller->mapToScene(QPointF(0, 0)).y();
        for (QQuickItem* item : QmlScene::findItems(pageItem(*scene), QStringLiteral("delegationCard"))) {
            const qreal y = item->mapToScene(QPointF(0, 0)).y();
            if (item->isVisible() && y >= top && (!shownCard || y < shownCard->mapToScene(QPointF(0, 0)).y()))
                shownCard = item;
        }
        QVERIFY(shownCard);
        QQuickItem* tile = inCard(shownCard, QStringLiteral("workerTile"));
        QTest::mouseMove(scene->window.get(), QmlScene::centre(tile));
        QCOMPARE(popups().size(), 1);
        QObject* tip = popups().first();
        // The popup exists at once but stays hidden until its delay has passed, so this check
        // comes before the wait and tells creation apart from display.
        QVERIFY(!tip->property("visible").toBool());
        QTRY_VERIFY(tip->property("visible").toBool());
        QCOMPARE(tip->property("contentItem").value<QQuickItem*>()->property("text").toString(),
                 QStringLiteral("Worker: Claude Code"));
        QTest::mouseMove(scene->window.get(), QPoint(2, 2));
        QTRY_VERIFY(!tip->property("visible").toBool());
    }

    // Scrolling through forty delegations builds about a screenful of cards: a card scrolled away
    // comes back for the next delegation, and each card shown draws its own delegation.
    void scrollingReusesCards() {
        QList<Delegation> records;
        for (int i = 0; i < 40; ++i) {
            // Neighbours alternate between ready and merged, so a reused card that kept the status
            // of its previous delegation would be caught. Neither status is a running one, so the
            // order stays D0 to D39.
            const S status = i % 2 ? S::merged : S::readyWith(QStringLiteral("approve"));
            records.append(record(QStringLiteral("D%1").arg(i), status, i));
        }
        loadStore(records);
        auto scene = showPage();
        QVERIFY(scene);
        QQuickItem* scroller = list(*scene);
        const QPointF middle = scroller->mapToScene(QPointF(scroller->width() / 2, scroller->height() / 2));
        // Collects the distinct card items seen on the way down. A card that is reused has the
        // same address and is counted once, however many delegations it has shown.
        QSet<QQuickItem*> built;
        while (!scroller->property("atYEnd").toBool()) {
            // One notch at a time, so the cards are checked at each stop and not only at the end.
            // A failed turn ends the test, so the loop does not run on without scrolling.
            QVERIFY(turnWheel(scene->window.get(), scroller, middle, false, 5000));
            for (QQuickItem* shown : QmlScene::findItems(pageItem(*scene), QStringLiteral("delegationCard"))) {
                if (!shown->isVisible()) continue;
                built.insert(shown);
                const QString id = shown->property("delegationId").toString();
                QCOMPARE(visibleTexts(shown, QStringLiteral("cardTitle")), QStringList({QStringLiteral("Task ") + id}));
                QCOMPARE(inCard(shown, QStringLiteral("statusChip"))->property("status").value<S>(),
                         delegations_->delegation(id)->status);
            }
        }
        QVERIFY(card(*scene, QStringLiteral("D39")));
        // Without reuse, forty delegations would need forty cards. The limit of 12 allows for
        // those on screen and a few spare ones.
        QVERIFY2(built.size() <= 12, qPrintable(QString::number(built.size())));
    }

    // A verification run starting and a delegation sent back each rebuild nothing: the changed
    // card shows its spinner without building it and rebinds one timeline line per change, moving
    // the others; every other card keeps its texts.
    void oneChangeRebindsOnlyItsCard() {
        // All six delegations share this one lane as their worker. It exists, but the send-back
        // further down returns false for it and turns the delegation to failed, so the test sees a
        // status change without running an engine.
        Lane* worker = lanes().newFilesLane(setup_.core.workspace, std::nullopt, std::nullopt);
        QVERIFY(worker);
        const QDateTime now = QDateTime::currentDateTimeUtc();
        QList<Delegation> records;
        for (int i = 0; i < 6; ++i) {
            Delegation d = record(QStringLiteral("D%1").arg(i), S::readyWith(QStringLiteral("approve")), i);
            d.workerLaneId = worker->id();
            d.verification = {{QStringLiteral("R%1").arg(i),
                               1,
                               now.addSecs(-30 * i),
                               {{QStringLiteral("C"), QStringLiteral("make"), 0, QStringLiteral("ok"), false}}}};
            d.reviews = {{QStringLiteral("V%1").arg(i), 1, QStringLiteral("codex"), QStringLiteral("approve"),
                          QStringLiteral("- fine"), now.addSecs(-20 * i)}};
            records.append(d);
        }
        loadStore(records);
        auto scene = showPage();
        QVERIFY(scene);
        const QString id = QStringLiteral("D2");
        QQuickItem* shown = showCard(*scene, id);
        QVERIFY(shown);
        // Taken while the card is idle, so it finds the hidden spinner. The later comparisons with
        // this pointer prove that the spinner is shown and hidden, not built again.
        QQuickItem* spinner = QmlScene::findItems(shown, QStringLiteral("busySpinner")).value(0);

        // Every line text of the page, and how often each changed.
        std::vector<std::unique_ptr<QSignalSpy>> spies;
        QHash<QQuickItem*, QList<QSignalSpy*>> spiesOfCard;
        for (QQuickItem* item : QmlScene::findItems(pageItem(*scene), QStringLiteral("delegationCard"))) {
            if (!item->isVisible()) continue;
            for (QQuickItem* text : QmlScene::findItems(item, QStringLiteral("timelineText"))) {
                // A spy cannot be copied or moved, so each lives behind a unique_ptr while the
                // hash keeps plain pointers. The signal is named as text because the class of a
                // QML Text item is not part of Qt's public C++ headers.
                spies.push_back(std::make_unique<QSignalSpy>(text, SIGNAL(textChanged(QString))));
                spiesOfCard[item].append(spies.back().get());
            }
        }
        QCOMPARE(spiesOfCard.value(shown).size(), 4);
        QSignalSpy storeChanges(delegations_.get(), &DelegationStore::delegationsChanged);
        const auto rebound = [&](QQuickItem* card) {
            int count = 0;
            for (QSignalSpy* spy : spiesOfCard.value(card)) count += spy->size();
            return count;
        };
        // Covers the cards that were visible when the spies were made. The counts are never reset,
        // so one call at the end answers for both the verification run and the send-back.
        const auto othersKept = [&] {
            for (auto it = spiesOfCard.cbegin(); it != spiesOfCard.cend(); ++it)
                if (it.key() != shown && rebound(it.key()) > 0) return false;
            return true;
        };

        delegations_->rerunVerification(*delegations_->delegation(id));
        QCOMPARE(modelOf(shown)->busyText(), QStringLiteral("Verifying\u2026"));
        QVERIFY(spinner);
        QCOMPARE(inCard(shown, QStringLiteral("busySpinner")), spinner);
        // The new line is inserted beside the four existing ones, which gives five lines without
        // changing the text of any of them.
        QCOMPARE(rebound(shown), 0);
        QCOMPARE(visibleTexts(shown, QStringLiteral("timelineText")).size(), 5);
        QTRY_VERIFY_WITH_TIMEOUT(modelOf(shown)->busyText().isEmpty(), deadline);
        QVERIFY(!inCard(shown, QStringLiteral("busySpinner")));
        // The spinner is out of sight again, but the same object is still in the card.
        QCOMPARE(QmlScene::findItems(shown, QStringLiteral("busySpinner")).value(0), spinner);

        // The card's texts that do not follow the status are not notified.
        const auto notifications = [&](const char* name) {
            const QMetaObject* type = modelOf(shown)->metaObject();
            const QMetaMethod notify = type->property(type->indexOfProperty(name)).notifySignal();
            // QSignalSpy expects a signal in the form the SIGNAL macro produces, which is the
            // signature with a leading "2". Looking up the notify signal through the property
            // avoids having to know its name.
            return std::make_unique<QSignalSpy>(modelOf(shown), QByteArray("2") + notify.methodSignature());
        };
        const auto titles = notifications("title");
        const auto engines = notifications("workerSummary");
        const auto statuses = notifications("status");
        // Both counts are taken just before the send-back, so what the verification run caused is
        // left out of the comparison.
        const qsizetype changesBefore = storeChanges.size();
        const int reboundBefore = rebound(shown);
        QVERIFY(!delegations_->sendBack(*delegations_->delegation(id), QStringLiteral("Once more, please.")));
        QCOMPARE_GT(storeChanges.size(), changesBefore);
        QCOMPARE(delegations_->delegation(id)->status.kind, S::failed);
        // Each store change may rebind at most one line of the card. If the send-back changes the
        // store twice, for example, two rebound lines are accepted and a third is not.
        QVERIFY2(rebound(shown) - reboundBefore <= storeChanges.size() - changesBefore,
                 qPrintable(QString::number(rebound(shown) - reboundBefore)));
        QVERIFY(visibleTexts(shown, QStringLiteral("timelineText")).last().startsWith(QStringLiteral("Failed")));
        QVERIFY(othersKept());
        // The status has to notify while title and worker summary stay silent. Bindings on those
        // two would otherwise be evaluated again for each change of status.
        QCOMPARE_GT(statuses->size(), 0);
        QCOMPARE(titles->size(), 0);
        QCOMPARE(engines->size(), 0);
    }

    // The header's and the empty state's "Delegate…" post one request: the focused chat, else
    // nothing; "Back to work" closes the page.
    void emptyPage() {
        loadStore({});
        Lane* chat = idleChat();
        QVERIFY(chat);
        QList<QVariant> asked;
        // The command bus is shared and outlives this test, while the lambda holds a reference to
        // asked. The context object is destroyed before asked, since it is declared later, and
        // that ends the connection.
        QObject context;
        connect(&CommandBus::shared(), &CommandBus::posted, &context, [&](const QString& name, const QVariant& object) {
            if (name == QLatin1String(CommandBus::delegate)) asked.append(object);
        });
        for (const QString appearance : {QStringLiteral("dark"), QStringLiteral("light")}) {
            settings_->setAppearance(appearance);
            auto scene = showPage();
            QVERIFY(scene);
            QVERIFY(scene->find(QStringLiteral("emptyDelegations"))->isVisible());
            QVERIFY(!scene->find(QStringLiteral("delegationList"))->isVisible());
            QCOMPARE(scene->find(QStringLiteral("pageSubtitle"))->property("text").toString(),
                     QStringLiteral("The brief is the contract, verification is the app's, the merge is yours"));
            scene->screenshot(QStringLiteral("delegation_page_empty_") + appearance);
        }
        // A new scene for the clicks, as those in the loop were destroyed with their pass. It uses
        // the light appearance that the loop set last.
        auto scene = showPage();
        lanes().focus(*chat, LaneStore::FocusSource::pointer);
        click(*scene, scene->find(QStringLiteral("headerDelegate")));
        click(*scene, scene->find(QStringLiteral("emptyDelegate")));
        // One entry for each click shows that both buttons post the same request and that neither
        // posts twice.
        QCOMPARE(asked, QList<QVariant>({chat->id(), chat->id()}));
        lanes().remove(*chat);
        // The focus has to be cleared before the next click, or the request could still carry the
        // id of the removed chat.
        QTRY_VERIFY(!lanes().focusedLaneId());
        click(*scene, scene->find(QStringLiteral("headerDelegate")));
        // Without a focused chat the request is still posted, with an invalid QVariant as its
        // object.
        QVERIFY(!asked.last().isValid());
        click(*scene, scene->find(QStringLiteral("backToWork")));
        // The setting changes with the click itself, while the page is removed a little later,
        // which is why only the next check waits.
        QVERIFY(!settings_->property("showDelegations").toBool());
        QTRY_VERIFY(!pageOf(*scene));
    }
};

// The class is declared in a source file, so the moc output has to be included after it for its
// signals, slots and test functions to be known.
ORMIVA_TEST_MAIN(DelegationPageTest)
#include "delegation_page_test.moc"
