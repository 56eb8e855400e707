#include <QQuickItem>
#include <QtTest>

#include "chat/TranscriptRows.h"
#include "foundation/CommandBus.h"
#include "lanes/Lane.h"
#include "sidebar/SidebarModel.h"
#include "support/ChatLaneSupport.h"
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

// The chat search over real chats: what the loaded chats hold is found at once, the rest of
// each stored transcript by the core's message search off the main thread; a match of the
// core opens its chat at the message. The MCP server's session search asks the same core.
class ChatSearchTest : public QObject {
    Q_OBJECT

    ChatLaneSetup setup_;

private slots:
    void initTestCase() { QVERIFY(setup_.open()); }
    void cleanupTestCase() { setup_.close(); }

    void coreMatchesOpenTheirChatAtTheMessage() {
        using namespace chatlanes;
        writeScript(setup_.core.workspace.path, claudeAnswers({u"Hello there, ready."_qs, u"Parsers read text."_qs}));
        Lane* chat = setup_.store->newBlankChat(setup_.core.workspace, Engine(Engine::claudeCode), ApprovalMode::supervised,
                                                std::nullopt, std::nullopt, std::nullopt, false);
        QVERIFY(chat);
        for (const QString& prompt : {u"Say hi"_qs, u"Tell me about parsers"_qs}) {
            const int turns = chat->thread()->turnCount();
            chat->thread()->setDraft(prompt);
            chat->thread()->send();
            QTRY_VERIFY_WITH_TIMEOUT(chat->thread()->turnCount() == turns + 1, patience);
        }
        setup_.store->setMode(LaneStore::AppMode::chat);

        QmlScene scene;
        QVERIFY2(scene.load(kScene, {{u"laneStore"_qs, QVariant::fromValue(setup_.store.get())},
                                     {u"coreClient"_qs, QVariant::fromValue(setup_.core.client.get())}}),
                 qPrintable(scene.error));
        SidebarModel& model = *scene.find(u"sidebarColumn"_qs)->property("model").value<SidebarModel*>();

        // "hello" is in neither the first message nor the last answer: only the core finds it.
        QTest::mouseClick(scene.window.get(), Qt::LeftButton, {}, QmlScene::centre(scene.find(u"sidebarSearchField"_qs)));
        QmlScene::type(scene.window.get(), u"hello"_qs);
        QTRY_VERIFY_WITH_TIMEOUT(scene.find(u"row-message:0"_qs), patience);
        QVERIFY(scene.find(u"row-note:No chats match"_qs));
        const SidebarRow match = model.rows()->rows()[model.rows()->indexOf(u"message:0"_qs)];
        QCOMPARE(match.laneId, chat->id());
        QVERIFY(match.detail.contains(u"Hello there"_qs));
        scene.screenshot(u"sidebar-message-search"_qs);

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
        const QList<MessageSearchResult> found =
            setup_.server.searchMessages(u"parsers"_qs, {SearchSession{chat->id(), chat->title(), u"claude"_qs, {}}}, std::nullopt);
        QVERIFY(!found.isEmpty());
        QCOMPARE(found.first().sessionId, chat->id());
    }
};

ORMIVA_TEST_MAIN(ChatSearchTest)
#include "chat_search_test.moc"
