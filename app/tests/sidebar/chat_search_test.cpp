#include <QQuickItem>
#include <QRegularExpression>
#include <QtTest>

#include "chatpane/TranscriptRows.h"
#include "foundation/CommandBus.h"
#include "lanes/Lane.h"
#include "sidebar/SidebarModel.h"
#include "support/ChatLaneSupport.h"
#include "support/ManualClock.h"
#include "support/QmlScene.h"
#include "support/TestRegistry.h"

namespace {

constexpr int patience = 30000;

const QByteArray kScene = R"(
import QtQuick
import Ormiva
Window {
    id: window
    required property LaneStore laneStore
    required property CoreClient coreClient
    width: 250
    height: 600
    color: Theme.surface0
    DropdownHost {
        anchors.fill: parent
        Sidebar {
            objectName: "sidebarColumn"
            anchors.fill: parent
            store: window.laneStore
            client: window.coreClient
        }
    }
}
)";

}  // namespace

// The chat list over real chats: what the loaded chats hold is found at once, the rest of
// each stored transcript by the core's message search off the main thread; a match of the
// core opens its chat at the message. The MCP server's session search asks the same core.
// Right after an answer a chat's row reads the time since it ("now" or seconds), never a
// negative time, even when the row last read the clock well before the answer came.
class ChatSearchTest : public QObject {
    Q_OBJECT

    ChatLaneSetup setup_;

    // A new chat whose engine answers each prompt in turn with one of `answers`.
    Lane* chatAnswering(const QStringList& answers) {
        chatlanes::writeScript(setup_.core.workspace.path, chatlanes::claudeAnswers(answers));
        return setup_.store->newBlankChat(setup_.core.workspace, Engine(Engine::claudeCode), ApprovalMode::supervised,
                                          std::nullopt, std::nullopt, std::nullopt, false);
    }
    // Sends `prompt` and waits for the answer to end.
    static bool ask(Lane& chat, const QString& prompt) {
        const int turns = chat.thread()->turnCount();
        chat.thread()->setDraft(prompt);
        chat.thread()->send();
        return QTest::qWaitFor([&] { return chat.thread()->turnCount() == turns + 1; }, patience);
    }

private slots:
    void initTestCase() { QVERIFY(setup_.open()); }
    void cleanupTestCase() { setup_.close(); }

    void coreMatchesOpenTheirChatAtTheMessage() {
        Lane* chat = chatAnswering({u"**Hello** there, `ready`."_qs, u"Parsers read text."_qs});
        QVERIFY(chat);
        for (const QString& prompt : {u"Say hi"_qs, u"Tell me about parsers"_qs}) QVERIFY(ask(*chat, prompt));
        setup_.store->setMode(LaneStore::AppMode::chat);

        QmlScene scene;
        QVERIFY2(scene.load(kScene, {{u"laneStore"_qs, QVariant::fromValue(setup_.store.get())},
                                     {u"coreClient"_qs, QVariant::fromValue(setup_.core.client.get())}}),
                 qPrintable(scene.error));
        SidebarModel& model = *scene.find(u"sidebarColumn"_qs)->property("model").value<SidebarModel*>();

        // "hello" is in neither the first message nor the last answer: only the core finds it,
        // and the results count it.
        QQuickItem* field = scene.find(u"sidebarSearchField"_qs);
        QTest::mouseClick(scene.window.get(), Qt::LeftButton, {}, QmlScene::centre(field));
        QmlScene::type(scene.window.get(), u"hello"_qs);
        const QString messageRow = u"message:"_qs + chat->id();
        QTRY_VERIFY_WITH_TIMEOUT(scene.find(u"row-"_qs + messageRow), patience);
        QVERIFY(!scene.find(u"row-note:No chats match"_qs));
        QCOMPARE(model.rows()->rows().first().key, u"section:Results"_qs);
        QCOMPARE(model.rows()->rows().first().count, 1);
        const SidebarRow match = model.rows()->rows()[model.rows()->indexOf(messageRow)];
        QCOMPARE(match.laneId, chat->id());
        // The excerpt reads as the answer does, without its markup.
        QVERIFY2(match.detail.contains(u"Hello there, ready."_qs), qPrintable(match.detail));
        scene.screenshot(u"sidebar-message-search"_qs);

        // "parsers" is in the last answer and, for the core, in two stored messages: the chat
        // is one result, listed once.
        for (int typed = 0; typed < 5; ++typed) QTest::keyClick(scene.window.get(), Qt::Key_Backspace);
        QmlScene::type(scene.window.get(), u"parsers"_qs);
        QTRY_COMPARE_WITH_TIMEOUT(model.query(), u"parsers"_qs, patience);
        QTRY_VERIFY_WITH_TIMEOUT(scene.find(u"row-"_qs + chat->id()), patience);
        // Once the core has answered too.
        QTRY_VERIFY_WITH_TIMEOUT(!model.messageSearchPending(), patience);
        QCOMPARE(model.rows()->rows().size(), 2);
        QCOMPARE(model.rows()->rows().first().count, 1);
        QVERIFY(!scene.find(u"row-"_qs + messageRow));
        for (int typed = 0; typed < 7; ++typed) QTest::keyClick(scene.window.get(), Qt::Key_Backspace);
        QmlScene::type(scene.window.get(), u"hello"_qs);
        QTRY_VERIFY_WITH_TIMEOUT(scene.find(u"row-"_qs + messageRow), patience);

        QVariantMap revealed;
        QObject context;
        connect(&CommandBus::shared(), &CommandBus::posted, &context, [&](const QString& name, const QVariant& object) {
            if (name == QLatin1String(CommandBus::revealMessage)) revealed = object.toMap();
        });
        QTest::mouseClick(scene.window.get(), Qt::LeftButton, {}, QmlScene::centre(scene.find(u"messageMatch"_qs)));
        QCOMPARE(setup_.store->focusedLaneId(), chat->id());
        QTRY_COMPARE(revealed.value(u"laneId"_qs).toString(), chat->id());

        // The chat's transcript finds the row of the message the excerpt came from.
        TranscriptRows rows;
        rows.setState(chat->thread().get());
        const int row = rows.rowHolding(chat->id(), revealed.value(u"text"_qs).toString());
        QVERIFY(row >= 0 && row < rows.rowCount());
        QCOMPARE(rows.rowHolding(chat->id(), u"…no such words…"_qs), -1);
        QCOMPARE(rows.rowHolding(u"another lane"_qs, revealed.value(u"text"_qs).toString()), -1);

        // The MCP server's session search is the core's.
        QVERIFY(setup_.server.searchMessages);
        const QList<MessageSearchResult> found = setup_.server.searchMessages(
            u"parsers"_qs, {SearchSession{chat->id(), chat->title(), u"claude"_qs, {}}}, std::nullopt);
        QVERIFY(!found.isEmpty());
        QCOMPARE(found.first().sessionId, chat->id());
    }

    // Typing asks the core once the keys pause, and only one search at a time: a query typed while
    // one runs waits for it, the stale answer is dropped, and only the newest query is searched.
    void typingAsksTheCoreOnceItPausesAndNeverForAStaleQuery() {
        Lane* chat = chatAnswering({u"Parsers read text."_qs});
        QVERIFY(chat);
        QVERIFY(ask(*chat, u"Tell me about parsers"_qs));
        setup_.store->setMode(LaneStore::AppMode::chat);

        QmlScene scene;
        QVERIFY2(scene.load(kScene, {{u"laneStore"_qs, QVariant::fromValue(setup_.store.get())},
                                     {u"coreClient"_qs, QVariant::fromValue(setup_.core.client.get())}}),
                 qPrintable(scene.error));
        SidebarModel& model = *scene.find(u"sidebarColumn"_qs)->property("model").value<SidebarModel*>();
        ManualClock clock;
        model.setSearchClock(clock);
        // Each search reaches the real core only when the test lets it.
        struct Asked {
            QString query;
            QList<SearchSession> sessions;
            std::function<void(const CoreResult<QList<MessageSearchResult>>&)> answer;
        };
        QList<Asked> asked;
        model.messageSearch = [&](const QString& query, const QList<SearchSession>& sessions, auto answer) {
            asked.append({query, sessions, std::move(answer)});
        };
        const auto letCoreAnswer = [&](int search) {
            setup_.core.client->searchMessages(asked[search].query, asked[search].sessions, std::nullopt,
                                               asked[search].answer);
        };

        QQuickItem* field = scene.find(u"sidebarSearchField"_qs);
        QTest::mouseClick(scene.window.get(), Qt::LeftButton, {}, QmlScene::centre(field));
        QmlScene::type(scene.window.get(), u"pars"_qs);
        QCOMPARE(model.query(), u"pars"_qs);
        QVERIFY(asked.isEmpty());
        QVERIFY(model.messageSearchPending());
        clock.advance(std::chrono::milliseconds(250));
        QCOMPARE(asked.size(), 1);
        QCOMPARE(asked[0].query, u"pars"_qs);

        // Typed while "pars" runs: searched once it answers, as the newest query only.
        QmlScene::type(scene.window.get(), u"er"_qs);
        clock.advance(std::chrono::milliseconds(250));
        QmlScene::type(scene.window.get(), u"s"_qs);
        clock.advance(std::chrono::milliseconds(250));
        QCOMPARE(asked.size(), 1);
        letCoreAnswer(0);
        QTRY_COMPARE_WITH_TIMEOUT(asked.size(), 2, patience);
        QCOMPARE(asked[1].query, u"parsers"_qs);
        QVERIFY(model.messageSearchPending());
        letCoreAnswer(1);
        QTRY_VERIFY_WITH_TIMEOUT(!model.messageSearchPending(), patience);
        QCOMPARE(asked.size(), 2);
        QVERIFY(scene.find(u"row-"_qs + chat->id()));
        scene.screenshot(u"sidebar-search-after-typing"_qs);
        setup_.store->remove(*chat);
    }

    void aFreshAnswerReadsRight() {
        Lane* chat = chatAnswering({u"Hello there."_qs, u"Done."_qs});
        QVERIFY(chat);
        QVERIFY(ask(*chat, u"Say hi"_qs));
        setup_.store->setMode(LaneStore::AppMode::chat);

        QmlScene scene;
        QVERIFY2(scene.load(kScene, {{u"laneStore"_qs, QVariant::fromValue(setup_.store.get())},
                                     {u"coreClient"_qs, QVariant::fromValue(setup_.core.client.get())}}),
                 qPrintable(scene.error));
        QQuickItem* caption = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT(
            (caption = QmlScene::findItems(scene.find(u"row-"_qs + chat->id()), u"laneStatusText"_qs).value(0)),
            patience);
        static const QRegularExpression fresh(u"^(now|\\d{1,2}s)$"_qs);
        QTRY_VERIFY_WITH_TIMEOUT(fresh.match(caption->property("text").toString()).hasMatch(), patience);

        // The row last read the clock a minute before the next answer ends: the answer itself
        // makes it read the clock again.
        caption->setProperty("now", QDateTime::currentDateTime().addSecs(-60));
        QVERIFY(ask(*chat, u"Finish"_qs));
        static const QRegularExpression seconds(u"^\\d{1,2}s$"_qs);
        QVERIFY2(seconds.match(caption->property("text").toString()).hasMatch(),
                 qPrintable(caption->property("text").toString()));
        scene.screenshot(u"sidebar-chat-row-after-answer"_qs);
        setup_.store->remove(*chat);
    }
};

ORMIVA_TEST_MAIN(ChatSearchTest)
#include "chat_search_test.moc"
