// What an engine says in passing while its turn runs (Codex retrying an unreachable service
// reports "Reconnecting... 2/5" only as a notice, never as an error) shows on the chat's working
// line, through the real core and the scripted Codex engine, until the turn moves on.

#include <QtTest>
#include <nlohmann/json.hpp>

#include "chatstate/EngineNotice.h"
#include "chatstate/ThreadState.h"
#include "support/ChatTestSupport.h"
#include "support/TestRegistry.h"
#include "support/TranscriptScene.h"

namespace {

using json = nlohmann::json;

// The window takes the chat as a required property, so the scene loads only when the test hands
// one in under the name "chat".
const QByteArray kScene = R"qml(
import QtQuick
import Ormiva

Window {
    id: window
    width: 720
    height: 360
    color: Theme.surface0
    required property ThreadState chat

    TranscriptView {
        objectName: "transcript"
        anchors.fill: parent
        chat: window.chat
    }
}
)qml";

// The protocol message is dumped to text first, so a script step holds the line as a string, as in
// {"out": "{\"method\":...}"}, and not as nested JSON.
json out(const json& line) { return {{"out", line.dump()}}; }
json notify(const char* method, const json& params) { return out({{"method", method}, {"params", params}}); }

// On the wire a retry is an "error" notification; willRetry set to true is what tells it from a
// failure that ends the turn. The ids must match those that offlineTurn() gives its thread and
// turn.
json retrying(const std::string& message) {
    return notify("error", {{"error", {{"message", message}, {"codexErrorInfo", nullptr}}},
                            {"willRetry", true},
                            {"threadId", "th-1"},
                            {"turnId", "turn-1"}});
}

// One Codex turn that cannot reach its service at first; each step waits for the test.
json offlineTurn() {
    // The await_file steps hold the script until allow() creates a file of that name. Without
    // these gates the second notice or the answer could replace a text before the test had seen
    // it.
    return json::array({
        {{"await", 3}},
        out({{"id", 2}, {"result", {{"thread", {{"id", "th-1"}}}}}}),
        {{"await", 4}},
        out({{"id", 3}, {"result", {{"data", json::array()}}}}),
        {{"await", 5}},
        notify("turn/started", {{"turn", {{"id", "turn-1"}}}}),
        retrying("Reconnecting... 2/5"),
        {{"await_file", "go1"}},
        retrying("Reconnecting... waiting for network"),
        {{"await_file", "go2"}},
        notify("item/agentMessage/delta", {{"delta", "Back online."}}),
        {{"await_file", "go3"}},
        notify("turn/completed", {{"turn", {{"status", "completed"}}}}),
        {{"await_eof", true}},
    });
}

}  // namespace

class EngineNoticeTest : public QObject {
    Q_OBJECT

    CoreChatFixture core_;

    // The file stays empty, since its existence is the signal. A failed QVERIFY here returns from
    // this helper only, so the calling test runs on until its next wait times out.
    static void allow(const ScriptedFolder& folder, const char* step) {
        QFile file(QDir(folder.path()).filePath(QLatin1String(step)));
        QVERIFY(file.open(QIODevice::WriteOnly));
    }

private slots:
    void initTestCase() {
        qputenv("QV_ENGINE_BINARY_CODEX", QByteArray::fromStdString(KELVARAN_FIXTURES_DIR + "/codex_app_server.py"));
        QVERIFY(core_.open());
    }
    void cleanupTestCase() { core_.close(); }

    void aRetryNoticeShowsWhileTheTurnWaits() {
        ScriptedFolder folder(QByteArray::fromStdString(offlineTurn().dump()));
        ThreadConfig config;
        config.workspaceId = core_.workspace.id;
        config.engine = Engine(Engine::codex);
        config.cwd = folder.path();
        auto chat = std::make_shared<ThreadState>(config, core_.workspace);
        core_.client->registerThread(chat);
        TranscriptScene scene;
        // The scene gets a bare pointer; the shared_ptr declared before it keeps the chat alive
        // until the scene is gone.
        QVERIFY2(scene.load(kScene, {{QStringLiteral("chat"), QVariant::fromValue<QObject*>(chat.get())}}),
                 qPrintable(scene.error));
        chat->setDraft(QStringLiteral("Fix the build"));
        chat->send();

        QQuickItem* working = scene.find(QStringLiteral("workingRow"));
        QQuickItem* notice = scene.find(QStringLiteral("workingNotice"));
        QVERIFY(working && notice);
        // A hidden item counts as no notice, whatever text it still holds.
        const auto shown = [&] { return notice->isVisible() ? notice->property("text").toString() : QString(); };
        // The script sends three dots, but the row is expected to show a single ellipsis character
        // after a "· " prefix.
        QTRY_COMPARE_WITH_TIMEOUT(shown(), QStringLiteral("· Reconnecting… 2/5"), 30000);
        QVERIFY(working->isVisible());
        allow(folder, "go1");
        QTRY_COMPARE_WITH_TIMEOUT(shown(), QStringLiteral("· Reconnecting… waiting for network"), 30000);
        scene.screenshot(QStringLiteral("transcript-engine-notice"));

        // The answer streams: the notice has had its day, the turn still runs.
        allow(folder, "go2");
        QTRY_VERIFY_WITH_TIMEOUT(chat->lastAssistantText().contains(QStringLiteral("Back online.")), 30000);
        // The turn can't complete before go3, so an empty notice here comes from the streamed
        // answer and not from the end of the turn.
        QTRY_COMPARE(shown(), QString());
        QVERIFY(working->isVisible());

        allow(folder, "go3");
        QTRY_COMPARE_WITH_TIMEOUT(chat->turnCount(), 1, 30000);
        QTRY_VERIFY(!working->isVisible());
        // With the row hidden, shown() could be empty over a stale text, so the notice object
        // itself is asked.
        QCOMPARE(EngineNotice::of(*chat).text(), QString());
        QVERIFY(core_.client->closeThread(chat->id(), std::nullopt));
    }
};

ORMIVA_TEST_MAIN(EngineNoticeTest)
#include "engine_notice_test.moc"
