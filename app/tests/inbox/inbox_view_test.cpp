#include <QDir>
#include <QFile>
#include <QtQuickTest/quicktest.h>
#include <QtTest>
#include <memory>

#include "agents/AgentStore.h"
#include "connectors/ConnectorStore.h"
#include "connectors/KeychainSecretStore.h"
#include "delegation/DelegationCoding.h"
#include "delegation/DelegationStore.h"
#include "design/Theme.h"
#include "foundation/AppSettings.h"
#include "inbox/InboxPage.h"
#include "inbox/InboxStore.h"
#include "routines/Routine.h"
#include "routines/RoutineStore.h"
#include "support/ChatLaneSupport.h"
#include "support/ManualClock.h"
#include "support/QmlScene.h"
#include "support/TestRegistry.h"
#include "test_paths.h"

namespace {

using chatlanes::json;
using chatlanes::out;

constexpr int patience = 60000;

json greeting() { return out({{"type", "system"}, {"subtype", "init"}, {"session_id", "S1"}}); }

// The engine asks to run a shell command.
json permission(const std::string& id, const std::string& command) {
    return out({{"type", "control_request"},
                {"request_id", id},
                {"request",
                 {{"subtype", "can_use_tool"},
                  {"tool_name", "Bash"},
                  {"tool_use_id", "toolu_" + id},
                  {"input", {{"command", command}}}}}});
}

const QByteArray kScene = R"qml(
import QtQuick
import Ormiva

Window {
    id: window
    width: 1000
    height: 760
    color: Theme.surface0
    required property InboxStore inbox
    required property CoreClient client
    required property LaneStore store
    required property DelegationStore delegations
    required property QtObject routines
    required property QtObject agents

    InboxView {
        anchors.fill: parent
        inbox: window.inbox
        client: window.client
        store: window.store
        delegations: window.delegations
        routines: window.routines
        agents: window.agents
    }
}
)qml";

}  // namespace

// The inbox page over the real inbox, lane, delegation, routine and connector stores, with chats
// whose engines are the scripted fixture (asking for approvals, answering, exiting), driven by key
// presses and the pointer in an offscreen window; the rows' ages run on a clock moved by hand.
class InboxViewTest : public QObject {
    Q_OBJECT

    std::unique_ptr<ChatLaneSetup> setup_;
    std::unique_ptr<ManualClock> clock_;
    std::unique_ptr<ConnectorStore> connectors_;
    std::unique_ptr<DelegationStore> delegations_;
    std::unique_ptr<RoutineStore> routines_;
    std::unique_ptr<AgentStore> agents_;
    std::unique_ptr<InboxStore> inbox_;
    std::unique_ptr<AppSettings> settings_;
    std::unique_ptr<Theme> theme_;
    std::unique_ptr<QmlScene> scene_;
    QList<std::shared_ptr<ScriptedFolder>> folders_;

    Lane* asking_ = nullptr;
    Lane* answered_ = nullptr;
    Lane* exited_ = nullptr;
    Lane* worker_ = nullptr;

    QString dataDir() const { return setup_->core.dataDir.path(); }
    LaneStore& store() const { return *setup_->store; }
    QQuickWindow* window() const { return scene_->window.get(); }
    QQuickItem* shown(const QString& name) const { return QmlScene::shownItem(window()->contentItem(), name); }
    QQuickItem* view() const { return shown(QStringLiteral("inboxView")); }
    InboxPage* page() const { return view()->property("page").value<InboxPage*>(); }
    QString text(const QString& name) const {
        QQuickItem* item = shown(name);
        return item ? item->property("text").toString() : QStringLiteral("(none)");
    }
    QQuickItem* row(const QString& rowId) const { return shown(QStringLiteral("row:") + rowId); }
    QQuickItem* inRow(const QString& rowId, const QString& name) const {
        QQuickItem* found = row(rowId);
        return found ? QmlScene::findItems(found, name).value(0) : nullptr;
    }
    QStringList itemIds() const {
        QStringList ids;
        for (const InboxItem& item : inbox_->items()) ids.append(item.id());
        return ids;
    }
    QStringList hints() const {
        QStringList texts;
        for (const QVariant& hint : page()->keyHints())
            texts.append(hint.toMap().value(QStringLiteral("key")).toString() + QLatin1Char(' ') +
                         hint.toMap().value(QStringLiteral("label")).toString());
        return texts;
    }

    // The item id of the asking chat's request at this place.
    QString approvalId(int at) const {
        return QStringLiteral("approval:") + asking_->id() + QLatin1Char(':') +
               asking_->thread()->pendingApprovals().value(at).id;
    }

    // Runs the inbox's coalesced rebuilds until `done` holds.
    bool settle(const std::function<bool()>& done) {
        return QTest::qWaitFor(
            [&] {
                clock_->advance(InboxStore::rebuildDelay);
                return done();
            },
            patience);
    }

    // One key press and its release as the keyboard sends them; true when the page consumed it.
    bool press(int key, const QString& characters = {}, Qt::KeyboardModifiers modifiers = {}) {
        QKeyEvent down(QEvent::KeyPress, key, modifiers, characters);
        QCoreApplication::sendEvent(window(), &down);
        QKeyEvent up(QEvent::KeyRelease, key, modifiers, characters);
        QCoreApplication::sendEvent(window(), &up);
        return down.isAccepted();
    }

    // A supervised Claude chat in a workspace of its own, playing `script`.
    Lane* chat(const QString& title, const json& script) {
        auto folder = std::make_shared<ScriptedFolder>(QByteArray::fromStdString(script.dump()));
        folders_.append(folder);
        const std::optional<WorkspaceInfo> space = openWorkspaceNow(*setup_->core.client, folder->path());
        if (!space) return nullptr;
        Lane* lane = store().newBlankChat(*space, Engine(Engine::claudeCode), ApprovalMode::supervised, std::nullopt,
                                          std::nullopt, std::nullopt, false);
        if (lane) lane->setTitle(title);
        return lane;
    }
    static void send(Lane& lane, const QString& text) {
        lane.thread()->setDraft(text);
        lane.thread()->send();
    }

    // Writes the delegation file the delegation store reads: one ready delegation of the worker chat.
    void writeReadyDelegation(const Lane& worker) const {
        Delegation ready;
        ready.id = QStringLiteral("D1");
        ready.title = QStringLiteral("Tidy the parser");
        ready.workspacePath = worker.workspace().path;
        ready.workerEngine = QStringLiteral("claude");
        ready.reviewerEngine = QStringLiteral("codex");
        ready.workerLaneId = worker.id();
        ready.round = 1;
        ready.maxRounds = 2;
        ready.status = DelegationStatus::readyWith(QStringLiteral("Approved"));
        ready.createdAt = QDateTime::currentDateTimeUtc();
        DelegationReview review;
        review.id = QStringLiteral("R1");
        review.engine = QStringLiteral("codex");
        review.findings = QStringLiteral("No blockers.\nOne test could use a better name.");
        review.at = QDateTime::currentDateTimeUtc();
        ready.reviews = {review};
        QFile file(dataDir() + QStringLiteral("/delegations.json"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(DelegationCoding::encodeList({ready}));
    }

    bool showPage() {
        scene_ = std::make_unique<QmlScene>();
        if (!scene_->load(kScene, {{QStringLiteral("inbox"), QVariant::fromValue(inbox_.get())},
                                   {QStringLiteral("client"), QVariant::fromValue(setup_->core.client.get())},
                                   {QStringLiteral("store"), QVariant::fromValue(setup_->store.get())},
                                   {QStringLiteral("delegations"), QVariant::fromValue(delegations_.get())},
                                   {QStringLiteral("routines"), QVariant::fromValue<QObject*>(routines_.get())},
                                   {QStringLiteral("agents"), QVariant::fromValue<QObject*>(agents_.get())}})) {
            qWarning() << scene_->error;
            return false;
        }
        if (!view()) return false;
        page()->setClock(*clock_);
        // Keys reach the page without a click.
        return QTest::qWaitFor([&] { return view()->hasActiveFocus(); }, patience);
    }

    void screenshots(const QString& name) {
        const QDir output(QString::fromStdString(ORMIVA_TEST_OUTPUT_DIR));
        output.mkpath(QStringLiteral("."));
        for (const QString appearance : {QStringLiteral("dark"), QStringLiteral("light")}) {
            settings_->setAppearance(appearance);
            QTRY_VERIFY(QmlScene::fillsSettled(window()->contentItem()));
            QVERIFY(QQuickTest::qWaitForPolish(window(), patience));
            QVERIFY(window()->grabWindow().save(output.filePath(name + QLatin1Char('-') + appearance + ".png")));
        }
        settings_->setAppearance(QStringLiteral("dark"));
    }

private slots:
    void init() {
        setup_ = std::make_unique<ChatLaneSetup>();
        QVERIFY(setup_->open());
        clock_ = std::make_unique<ManualClock>(QDateTime::currentDateTimeUtc());
        connectors_ = std::make_unique<ConnectorStore>(dataDir(), ConnectorStore::defaultApprovalTimeoutNanoseconds,
                                                       KeychainSecretStore::shared(), QString());
        routines_ = std::make_unique<RoutineStore>(dataDir());
        agents_ = std::make_unique<AgentStore>(dataDir());
        settings_ = std::make_unique<AppSettings>(dataDir());
        settings_->setAppearance(QStringLiteral("dark"));
        theme_ = std::make_unique<Theme>(settings_.get(), nullptr);
        inbox_ = std::make_unique<InboxStore>(*connectors_, *clock_);
    }

    void cleanup() {
        // The pointer rests in the page's margin, so the next page does not open under it.
        if (scene_ && window()) QTest::mouseMove(window(), QPoint(1, 1));
        scene_.reset();
        inbox_.reset();
        delegations_.reset();
        setup_->close();
        connectors_.reset();
        routines_.reset();
        agents_.reset();
        theme_.reset();
        settings_.reset();
        folders_.clear();
        setup_.reset();
    }

    // Nothing waits: "Nothing needs you" with "Back to work", no key hints and a subtitle laid out
    // but transparent; Return and the letters are not consumed, the arrows are, and Escape and
    // "Back to work" leave the page.
    void theEmptyPage() {
        delegations_ = std::make_unique<DelegationStore>(dataDir());
        inbox_->attach(setup_->store.get(), routines_.get(), delegations_.get());
        inbox_->recompute();
        settings_->setProperty("showInbox", true);
        QVERIFY(showPage());

        QVERIFY(shown(QStringLiteral("inboxEmpty")));
        QVERIFY(QmlScene::showsText(window()->contentItem(), QStringLiteral("Nothing needs you")));
        QVERIFY(shown(QStringLiteral("backToWork")));
        QVERIFY(!shown(QStringLiteral("inboxList")));
        QCOMPARE(text(QStringLiteral("inboxSubtitle")),
                 QStringLiteral("Every chat is either working or waiting for you to start something"));
        QCOMPARE(shown(QStringLiteral("inboxSubtitle"))->opacity(), 0.0);
        QVERIFY(hints().isEmpty());
        QCOMPARE(page()->selectedId(), QString());

        QVERIFY(!press(Qt::Key_Return));
        QVERIFY(!press(Qt::Key_R, QStringLiteral("r")));
        QVERIFY(press(Qt::Key_Down));
        QVERIFY(press(Qt::Key_Up));
        QCOMPARE(page()->selectedId(), QString());
        QVERIFY(settings_->property("showInbox").toBool());
        screenshots(QStringLiteral("inbox-empty"));

        QVERIFY(press(Qt::Key_Escape));
        QVERIFY(!settings_->property("showInbox").toBool());
        settings_->setProperty("showInbox", true);
        QmlScene::clickShown(window(), QStringLiteral("backToWork"));
        QTRY_VERIFY(!settings_->property("showInbox").toBool());
    }

    // Every section listed: the arrows walk the inbox's order (Ready, then Needs you, then
    // Finished, then Stopped) although Needs you is drawn after Finished; letters act only where
    // the row offers them; Shift+A approves and Ctrl+A is left to the menus; a decision selects
    // the item that takes its place; the ages move on with the clock's 30-second tick.
    void keysWalkDecideAndOpen() {
        asking_ = chat(QStringLiteral("Release prep"), json::array({greeting(),
                                                                    {{"await", 2}},
                                                                    permission("r1", "npm test"),
                                                                    permission("r2", "make lint"),
                                                                    {{"await_eof", true}}}));
        answered_ =
            chat(QStringLiteral("Docs pass"),
                 chatlanes::claudeAnswers({QStringLiteral("All 42 tests pass.\n\n   The build is green.  \n")}));
        exited_ = chat(QStringLiteral("Flaky runner"), json::array({greeting(), {{"await", 2}}, {{"exit", 1}}}));
        worker_ = chat(QStringLiteral("Parser worker"), json::array({greeting(), {{"await_eof", true}}}));
        QVERIFY(asking_ && answered_ && exited_ && worker_);
        worker_->delegationId = QStringLiteral("D1");
        writeReadyDelegation(*worker_);
        delegations_ = std::make_unique<DelegationStore>(dataDir());
        QCOMPARE(delegations_->readyUnseen().size(), 1);

        send(*asking_, QStringLiteral("Prepare the release"));
        send(*answered_, QStringLiteral("Run the tests"));
        send(*exited_, QStringLiteral("Try again"));
        QTRY_COMPARE_WITH_TIMEOUT(asking_->thread()->pendingApprovals().size(), 2, patience);
        QTRY_VERIFY_WITH_TIMEOUT(answered_->thread()->lastTurnEndedAt().has_value(), patience);
        QTRY_COMPARE_WITH_TIMEOUT(exited_->thread()->status().kind, ThreadState::Status::exited, patience);

        inbox_->attach(setup_->store.get(), routines_.get(), delegations_.get());
        inbox_->recompute();
        const QString delegation = QStringLiteral("delegation:D1");
        const QString first = approvalId(0);
        const QString second = approvalId(1);
        const QString finished = QStringLiteral("finished:") + answered_->id();
        const QString stopped = QStringLiteral("exited:") + exited_->id();
        QVERIFY2(settle([&] { return itemIds() == QStringList{delegation, first, second, finished, stopped}; }),
                 qPrintable(itemIds().join(QLatin1Char(' '))));

        settings_->setProperty("showInbox", true);
        QVERIFY(showPage());
        QVERIFY(shown(QStringLiteral("inboxList")));
        QCOMPARE(text(QStringLiteral("inboxSubtitle")),
                 QStringLiteral("2 approvals waiting, 3 finished while you were elsewhere"));
        QCOMPARE(shown(QStringLiteral("inboxSubtitle"))->opacity(), 1.0);
        // The sections in page order, each with its count.
        for (const char* title : {"Ready", "Finished", "Needs you", "Stopped"})
            QVERIFY2(shown(QStringLiteral("section-") + QLatin1String(title)), title);
        QVERIFY(row(QStringLiteral("section:Ready"))->y() < row(QStringLiteral("section:Finished"))->y());
        QVERIFY(row(QStringLiteral("section:Finished"))->y() < row(QStringLiteral("section:Needs you"))->y());
        QVERIFY(row(QStringLiteral("section:Needs you"))->y() < row(QStringLiteral("section:Stopped"))->y());
        QVERIFY(inRow(QStringLiteral("section:Finished"), QStringLiteral("markAllRead"))->isVisible());
        QVERIFY(!inRow(QStringLiteral("section:Needs you"), QStringLiteral("markAllRead"))->isVisible());
        // With room on the line, a row's header shows its chat title whole and its workspace.
        for (const QString& id : {first, finished, stopped}) {
            QQuickItem* title = inRow(id, QStringLiteral("rowTitle"));
            QQuickItem* workspace = inRow(id, QStringLiteral("rowWorkspace"));
            QVERIFY2(title && workspace, qPrintable(id));
            QTRY_VERIFY2(!title->property("truncated").toBool() && workspace->width() > 0, qPrintable(id));
        }

        // Appearing selects the first row.
        QCOMPARE(page()->selectedId(), delegation);
        QCOMPARE(hints(), (QStringList{"\u2191\u2193 move", "\u23ce open", "R reply"}));
        screenshots(QStringLiteral("inbox-ready-selected"));

        // Down from Ready goes to Needs you, then on through the inbox's order.
        const QStringList walk{first, second, finished, stopped, stopped};
        for (const QString& expected : walk) {
            QVERIFY(press(Qt::Key_Down));
            QCOMPARE(page()->selectedId(), expected);
        }
        for (const QString& expected : {finished, second, first, delegation, delegation}) {
            QVERIFY(press(Qt::Key_Up));
            QCOMPARE(page()->selectedId(), expected);
        }

        // A held key's repeats do nothing.
        QKeyEvent repeated(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier, QString(), true);
        QCoreApplication::sendEvent(window(), &repeated);
        QCOMPARE(page()->selectedId(), delegation);

        // The stopped engine's row and the finished chat's row.
        press(Qt::Key_Down);
        press(Qt::Key_Down);
        press(Qt::Key_Down);
        press(Qt::Key_Down);
        QCOMPARE(page()->selectedId(), stopped);
        QCOMPARE(hints(), (QStringList{"\u2191\u2193 move", "\u23ce open", "R reply"}));
        screenshots(QStringLiteral("inbox-stopped-selected"));
        QVERIFY(press(Qt::Key_Up));
        QCOMPARE(page()->selectedId(), finished);
        screenshots(QStringLiteral("inbox-finished-selected"));
        // A finished chat offers no decision: "a", "d", "s" are left alone.
        for (const char* letter : {"a", "d", "s"})
            QVERIFY2(!press(Qt::Key_A + (letter[0] - 'a'), QLatin1String(letter)), letter);
        QCOMPARE(page()->selectedId(), finished);

        // The age counts on the clock, moved on by its 30-second tick only.
        QQuickItem* age = inRow(first, QStringLiteral("rowAge"));
        QVERIFY(age);
        const QString before = age->property("text").toString();
        clock_->advance(std::chrono::seconds(29));
        QCOMPARE(age->property("text").toString(), before);
        clock_->advance(std::chrono::seconds(31));
        QTRY_COMPARE(age->property("text").toString(), QStringLiteral("1m"));

        // Ctrl+A is the menus'; Shift+A approves the selected request, delivered to its engine.
        press(Qt::Key_Up);
        press(Qt::Key_Up);
        QCOMPARE(page()->selectedId(), first);
        QCOMPARE(hints(),
                 (QStringList{"\u2191\u2193 move", "\u23ce open", "A approve", "D decline", "S session", "R reply"}));
        screenshots(QStringLiteral("inbox-needs-you-selected"));
        QVERIFY(!press(Qt::Key_A, QStringLiteral("\x01"), Qt::ControlModifier));
        QVERIFY(!press(Qt::Key_A, QStringLiteral("a"), Qt::AltModifier));
        QCOMPARE(asking_->thread()->pendingApprovals().size(), 2);
        // Never on screen whole, the request is not let run from its one-line row: "a" and "s"
        // open its chat, whose banner shows all of it.
        for (const char* letter : {"a", "s"}) {
            QVERIFY2(press(Qt::Key_A + (letter[0] - 'a'), QLatin1String(letter)), letter);
            QVERIFY(!settings_->property("showInbox").toBool());
            QCOMPARE(store().focusedLaneId(), std::optional<QString>(asking_->id()));
            QCOMPARE(asking_->thread()->pendingApprovals().size(), 2);
            settings_->setProperty("showInbox", true);
            QCOMPARE(page()->selectedId(), first);
        }
        QVERIFY(!receivedLines(folders_[0]->path()).contains(QStringLiteral("\"r1\"")));
        // The chat's banner had it on screen whole (its window test shows that road).
        asking_->thread()->markApprovalSeen(asking_->thread()->pendingApprovals().first().id);
        QVERIFY(press(Qt::Key_A, QStringLiteral("A"), Qt::ShiftModifier));
        QCOMPARE(asking_->thread()->pendingApprovals().size(), 1);
        QTRY_VERIFY_WITH_TIMEOUT(receivedLines(folders_[0]->path()).contains(QStringLiteral("\"r1\"")), patience);
        // The second request took the first one's place and is selected.
        QCOMPARE(itemIds(), (QStringList{delegation, second, finished, stopped}));
        QCOMPARE(page()->selectedId(), second);
        QVERIFY(row(first) == nullptr);

        // "d" declines it; the finished chat moves into its place.
        QVERIFY(press(Qt::Key_D, QStringLiteral("d")));
        QVERIFY(asking_->thread()->pendingApprovals().isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(receivedLines(folders_[0]->path()).contains(QStringLiteral("\"r2\"")), patience);
        QCOMPARE(page()->selectedId(), finished);
        QVERIFY(!shown(QStringLiteral("section-Needs you")));

        // "r" on the delegation opens its worker chat and leaves it unseen; Return opens the
        // delegations page and marks it seen.
        QVERIFY(press(Qt::Key_Up));
        QCOMPARE(page()->selectedId(), delegation);
        QVERIFY(press(Qt::Key_R, QStringLiteral("r")));
        QVERIFY(!settings_->property("showInbox").toBool());
        QCOMPARE(store().focusedLaneId(), std::optional<QString>(worker_->id()));
        QCOMPARE(delegations_->readyUnseen().size(), 1);
        settings_->setProperty("showInbox", true);
        QVERIFY(press(Qt::Key_Return));
        QVERIFY(!settings_->property("showInbox").toBool());
        QVERIFY(settings_->property("showDelegations").toBool());
        QVERIFY(delegations_->readyUnseen().isEmpty());
        QVERIFY(settle([&] { return itemIds() == QStringList{finished, stopped}; }));
        // The selection whose row went falls back to the first row.
        QCOMPARE(page()->selectedId(), finished);

        // Return on the finished chat focuses it and leaves.
        settings_->setProperty("showDelegations", false);
        settings_->setProperty("showInbox", true);
        QVERIFY(press(Qt::Key_Return));
        QVERIFY(!settings_->property("showInbox").toBool());
        QCOMPARE(store().focusedLaneId(), std::optional<QString>(answered_->id()));
    }

    // The pointer: entering a row selects it, and only a selected or hovered row shows its buttons,
    // which keep their space while hidden; a button acts on its row; "Mark all read" clears the
    // Finished section; a double click opens the row's chat.
    void thePointerSelectsAndActs() {
        asking_ = chat(QStringLiteral("Release prep"),
                       json::array({greeting(), {{"await", 2}}, permission("r1", "npm test"), {{"await_eof", true}}}));
        answered_ = chat(QStringLiteral("Docs pass"), chatlanes::claudeAnswers({QStringLiteral("Done.")}));
        exited_ = chat(QStringLiteral("Flaky runner"), json::array({greeting(), {{"await", 2}}, {{"exit", 1}}}));
        QVERIFY(asking_ && answered_ && exited_);
        delegations_ = std::make_unique<DelegationStore>(dataDir());
        send(*asking_, QStringLiteral("Prepare the release"));
        send(*answered_, QStringLiteral("Write the docs"));
        send(*exited_, QStringLiteral("Try again"));
        QTRY_COMPARE_WITH_TIMEOUT(asking_->thread()->pendingApprovals().size(), 1, patience);
        QTRY_VERIFY_WITH_TIMEOUT(answered_->thread()->lastTurnEndedAt().has_value(), patience);
        QTRY_COMPARE_WITH_TIMEOUT(exited_->thread()->status().kind, ThreadState::Status::exited, patience);
        inbox_->attach(setup_->store.get(), routines_.get(), delegations_.get());
        inbox_->recompute();
        const QString approval = approvalId(0);
        const QString finished = QStringLiteral("finished:") + answered_->id();
        const QString stopped = QStringLiteral("exited:") + exited_->id();
        QVERIFY(settle([&] { return itemIds() == QStringList{approval, finished, stopped}; }));
        QVERIFY(showPage());
        QCOMPARE(page()->selectedId(), approval);

        // The unselected, unhovered finished row: its buttons are hidden, take no input, keep their space.
        QQuickItem* finishedRow = inRow(finished, QStringLiteral("inboxRow"));
        QQuickItem* actions = inRow(finished, QStringLiteral("rowActions"));
        QVERIFY(finishedRow && actions);
        QCOMPARE(actions->opacity(), 0.0);
        QVERIFY(!actions->isEnabled());
        QCOMPARE(finishedRow->property("color").value<QColor>().alpha(), 0);
        const qreal height = finishedRow->height();

        // The pointer over it selects it: surface2, buttons shown, the same height.
        QTest::mouseMove(window(), QmlScene::centre(finishedRow));
        QTRY_COMPARE(page()->selectedId(), finished);
        QTRY_COMPARE(actions->opacity(), 1.0);
        QVERIFY(actions->isEnabled());
        QCOMPARE(finishedRow->property("color").value<QColor>(), theme_->property("surface2").value<QColor>());
        QCOMPARE(finishedRow->height(), height);

        // The approval row's "Approve" button, reached with the pointer, decides it once the
        // request was on screen whole in its chat's banner.
        asking_->thread()->markApprovalSeen(asking_->thread()->pendingApprovals().first().id);
        QQuickItem* approve = inRow(approval, QStringLiteral("action-allowOnce"));
        QVERIFY(approve);
        QTest::mouseMove(window(), QmlScene::centre(approve));
        QTRY_COMPARE(page()->selectedId(), approval);
        QTRY_VERIFY(approve->isEnabled() && approve->opacity() > 0);
        QTRY_COMPARE(inRow(approval, QStringLiteral("rowActions"))->opacity(), 1.0);
        QTest::mouseClick(window(), Qt::LeftButton, {}, QmlScene::centre(approve));
        QTRY_VERIFY(asking_->thread()->pendingApprovals().isEmpty());
        QVERIFY(settle([&] { return itemIds() == QStringList{finished, stopped}; }));

        // "Mark all read" in the Finished header clears the finished chat; the stopped one stays.
        QQuickItem* markAll = inRow(QStringLiteral("section:Finished"), QStringLiteral("markAllRead"));
        QVERIFY(markAll);
        QTest::mouseClick(window(), Qt::LeftButton, {}, QmlScene::centre(markAll));
        QCOMPARE(itemIds(), QStringList{stopped});
        QVERIFY(!answered_->unread());
        QTRY_COMPARE(page()->selectedId(), stopped);

        // A double click on the stopped chat's row opens it.
        settings_->setProperty("showInbox", true);
        QTest::mouseDClick(window(), Qt::LeftButton, {}, QmlScene::centre(inRow(stopped, QStringLiteral("rowTitle"))));
        QTRY_VERIFY(!settings_->property("showInbox").toBool());
        QCOMPARE(store().focusedLaneId(), std::optional<QString>(exited_->id()));
    }

    // Unseen routine runs stand above the sections and come first in the walk: a failed run's
    // hints offer a retry, any other run's an open; a retry without a scheduler is reported; "m"
    // marks a run seen and its row goes; a run whose chat is gone is only marked seen by Return.
    void runRowsComeFirst() {
        answered_ = chat(QStringLiteral("Morning report"), chatlanes::claudeAnswers({QStringLiteral("Done.")}));
        QVERIFY(answered_);
        send(*answered_, QStringLiteral("Write the morning report"));
        QTRY_VERIFY_WITH_TIMEOUT(answered_->thread()->lastTurnEndedAt().has_value(), patience);

        Routine morning = Routine::make(QStringLiteral("ada"));
        morning.id = QStringLiteral("R1");
        morning.name = QStringLiteral("Morning report");
        routines_->setDefinitions({morning});
        routines_->attach(setup_->core.client->core(), nullptr);
        const std::int64_t now = QDateTime::currentSecsSinceEpoch();
        RoutineRun completed;
        completed.id = QStringLiteral("RUN-OK");
        completed.routineId = morning.id;
        completed.scheduledAt = now - 120;
        completed.startedAt = now - 120;
        completed.finishedAt = now - 60;
        completed.outcome = RoutineRunOutcome::completed;
        completed.laneId = QStringLiteral("gone-lane");
        RoutineRun failed = completed;
        failed.id = QStringLiteral("RUN-FAILED");
        failed.scheduledAt = now - 60;
        failed.startedAt = now - 60;
        failed.finishedAt = now - 30;
        failed.outcome = RoutineRunOutcome::failed;
        failed.error = QStringLiteral("Engine exited (1): boom");
        failed.laneId = answered_->id();
        QVERIFY(routines_->persist(completed, true));
        QVERIFY(routines_->persist(failed, true));
        QCOMPARE(routines_->inboxRuns().size(), 2);

        delegations_ = std::make_unique<DelegationStore>(dataDir());
        inbox_->attach(setup_->store.get(), routines_.get(), delegations_.get());
        inbox_->recompute();
        const QString finished = QStringLiteral("finished:") + answered_->id();
        QVERIFY(settle([&] { return itemIds() == QStringList{finished}; }));
        settings_->setProperty("showInbox", true);
        QVERIFY(showPage());
        QVERIFY(row(QStringLiteral("routines")));
        QVERIFY(row(QStringLiteral("routines"))->y() < row(QStringLiteral("section:Finished"))->y());
        QCOMPARE(text(QStringLiteral("inboxSubtitle")), QStringLiteral("2 routine updates \u00b7 1 chat item"));

        // The newest run first, selected on appearing.
        QCOMPARE(page()->selectedId(), QStringLiteral("run:RUN-FAILED"));
        QCOMPARE(hints(), (QStringList{"\u2191\u2193 move", "\u23ce open", "R retry", "M mark read"}));
        screenshots(QStringLiteral("inbox-routine-run-selected"));
        chatlanes::Notices notices;
        QVERIFY(press(Qt::Key_R, QStringLiteral("r")));
        QCOMPARE(notices.toasts, QStringList{"Routine history unavailable | Routine scheduler is not ready"});
        QVERIFY(settings_->property("showInbox").toBool());
        QCOMPARE(routines_->inboxRuns().size(), 2);
        // Letters the run row does not know are left alone.
        QVERIFY(!press(Qt::Key_A, QStringLiteral("a")));

        QVERIFY(press(Qt::Key_Down));
        QCOMPARE(page()->selectedId(), QStringLiteral("run:RUN-OK"));
        QCOMPARE(hints(), (QStringList{"\u2191\u2193 move", "\u23ce open", "R open", "M mark read"}));
        // Its chat is gone: Return marks it seen and the page stays.
        settings_->setProperty("showInbox", true);
        QVERIFY(press(Qt::Key_Return));
        QVERIFY(settings_->property("showInbox").toBool());
        QCOMPARE(routines_->inboxRuns().size(), 1);
        QTRY_VERIFY(!row(QStringLiteral("run:RUN-OK")));
        // The selection whose row went falls back to the first row.
        QCOMPARE(page()->selectedId(), QStringLiteral("run:RUN-FAILED"));

        QVERIFY(press(Qt::Key_M, QStringLiteral("m")));
        QVERIFY(routines_->inboxRuns().isEmpty());
        QTRY_VERIFY(!row(QStringLiteral("routines")));
        QCOMPARE(page()->selectedId(), finished);
        QCOMPARE(text(QStringLiteral("inboxSubtitle")), QStringLiteral("1 finished while you were elsewhere"));
    }

    void theSubtitleCountsWhatWaits_data() {
        QTest::addColumn<int>("runs");
        QTest::addColumn<int>("items");
        QTest::addColumn<int>("decisions");
        QTest::addColumn<QString>("subtitle");
        QTest::newRow("one run") << 1 << 0 << 0 << "1 routine update";
        QTest::newRow("two runs, one item") << 2 << 1 << 0 << "2 routine updates \u00b7 1 chat item";
        QTest::newRow("runs hide the decisions") << 1 << 3 << 3 << "1 routine update \u00b7 3 chat items";
        QTest::newRow("one decision") << 0 << 1 << 1 << "1 approval waiting";
        QTest::newRow("two decisions, three others")
            << 0 << 5 << 2 << "2 approvals waiting, 3 finished while you were elsewhere";
        QTest::newRow("one decision, one other")
            << 0 << 2 << 1 << "1 approval waiting, 1 finished while you were elsewhere";
        QTest::newRow("one other") << 0 << 1 << 0 << "1 finished while you were elsewhere";
        QTest::newRow("nothing") << 0 << 0 << 0 << "Every chat is either working or waiting for you to start something";
    }
    void theSubtitleCountsWhatWaits() {
        QFETCH(int, runs);
        QFETCH(int, items);
        QFETCH(int, decisions);
        QFETCH(QString, subtitle);
        QCOMPARE(InboxPage::subtitle(runs, items, decisions), subtitle);
    }
};

ORMIVA_TEST_MAIN(InboxViewTest)
#include "inbox_view_test.moc"
