/*
 * Lets outside MCP clients and a scripted engine use the application's MCP server through the
 * address a chat was given. One core, one server and the stores behind it are built once and
 * shared by the tests, which run in the order of their declaration; what a test leaves behind is
 * visible to the next. Answers of the engines come from scripts written before a prompt is sent.
 * The clients run as child processes while the server works on the test's own thread, so waiting
 * always goes through the event loop. The helpers turn a client's output into JSON, and the tests
 * compare that with the chats, delegations and questions in the stores.
 */
#include <QtTest>

#include <QProcess>

#include "agents/AskService.h"
#include "connectors/StoreTestSupport.h"
#include "coreclient/CoreClient.h"
#include "delegation/DelegationStore.h"
#include "localserver/LocalMCPServer.h"
#include "support/ChatLaneSupport.h"
#include "support/GitRepository.h"
#include "support/MemoryAgents.h"
#include "support/TestRegistry.h"
#include "support/TreeFixture.h"
#include "test_paths.h"

using namespace chatlanes;

namespace {

// For one step inside the application, such as an engine's answer. The client processes get 180 s,
// since one run may make several calls that each need such a step.
constexpr int deadline = 60000;

// Runs the SDK's client against the address with the bearer token; its one line of JSON.
json sdkClient(const QString& address, const QString& token, const json& calls) {
    QProcess client;
    client.start(QStringLiteral("node"),
                 {QString::fromStdString(KELVARAN_FIXTURES_DIR) + QStringLiteral("/mcp_sdk_client.mjs"), address, token,
                  QString::fromStdString(calls.dump())});
    // The server (and an agent chat answering a question) runs on this thread: wait with its
    // events running.
    if (!QTest::qWaitFor([&] { return client.state() == QProcess::NotRunning; }, 180000))
        return "the client did not finish";
    // Parsed without exceptions. Failures come back as a JSON string, which contains no member of
    // any name, so the caller's check for results fails and prints the reason.
    const json answer = json::parse(client.readAllStandardOutput().toStdString(), nullptr, false);
    if (answer.is_discarded()) return "no JSON: " + client.readAllStandardError().toStdString();
    return answer;
}

// Null when the result has no structured part, as with a tool error, so comparing it fails the
// test instead of throwing. The result itself has to be an object.
json structured(const json& result) { return result.value("structuredContent", json()); }

struct InspectorRun {
    // Stays -1 for a run that did not finish or crashed, which is told apart from the exit codes
    // of a normal end.
    int exitCode = -1;
    // What it printed on standard output, read as JSON; discarded when it was not JSON.
    json printed;
    // Standard error of the run, or a sentence saying that it did not finish; used as the message
    // of failed checks.
    QString errors;
};

// Runs the MCP inspector's command-line mode with these arguments after its target, from a
// temporary folder (it looks for a package file relative to where it runs).
InspectorRun inspector(const QString& target, const QStringList& arguments) {
    // Declared before the process, so the process object is gone before the folder it ran in is
    // removed.
    QTemporaryDir folder;
    QProcess run;
    run.setWorkingDirectory(folder.path());
    run.start(QString::fromStdString(KELVARAN_FIXTURES_DIR) + QStringLiteral("/../node_modules/.bin/mcp-inspector"),
              QStringList{QStringLiteral("--cli"), target, QStringLiteral("--transport"), QStringLiteral("http")} +
                  arguments);
    // The server answers on this thread: wait with its events running.
    if (!QTest::qWaitFor([&] { return run.state() == QProcess::NotRunning; }, 180000)) {
        // Waits for the killed process to end, so that it does not outlive its working folder.
        run.kill();
        run.waitForFinished();
        return {-1, json(), QStringLiteral("the inspector did not finish")};
    }
    // After a crash the exit code means nothing, so it counts as a failure whatever its value.
    // Output that is not JSON becomes a discarded value instead of an exception.
    return {run.exitStatus() == QProcess::NormalExit ? run.exitCode() : -1,
            json::parse(run.readAllStandardOutput().toStdString(), nullptr, false),
            QString::fromUtf8(run.readAllStandardError())};
}

}  // namespace

// The application's MCP server as engines meet it: the MCP SDK's own client, speaking to the
// endpoint a real chat was given, over a real core, lane store with its question service,
// delegation store, repository and connector store with the everything server over stdio.
class MCPRealClientsTest : public QObject {
    Q_OBJECT

    TreeFixture repo_;
    // This and the stores below are linked by plain pointers, so initTestCase builds them in the
    // order of their dependence and cleanupTestCase takes them down in its own order.
    CoreChatFixture core_;
    std::unique_ptr<ConnectorStore> connectors_;
    std::unique_ptr<LocalMCPServer> server_;
    std::unique_ptr<LaneStore> lanes_;
    std::unique_ptr<DelegationStore> delegations_;
    // The question service in the lane store keeps a pointer to this. As the last of these objects
    // it would be destroyed before the store, which is why cleanupTestCase drops the store first.
    MemoryAgents agents_;
    // The chat whose endpoint the inspector rows use; made by the first row.
    Lane* inspectorChat_ = nullptr;

private slots:
    // Builds from the inside out: core, connectors, server, lane store, delegation store. Then the
    // server is attached to the stores, since its tools work on them.
    void initTestCase() {
        QVERIFY(makeScriptedRepository(repo_.root()));
        // Cursor Agent speaks the Agent Client Protocol: the protocol library's own agent stands in.
        qputenv("QV_ENGINE_BINARY_CURSOR_AGENT", QByteArray::fromStdString(KELVARAN_FIXTURES_DIR + "/acp_agent.mjs"));
        QVERIFY(core_.open(repo_.root()));
        connectors_ =
            std::make_unique<ConnectorStore>(core_.dataDir.path(), ConnectorStore::defaultApprovalTimeoutNanoseconds,
                                             KeychainSecretStore::shared(), QString());
        // The connector's name becomes the prefix of its tools: the clients see its echo tool as
        // everything__echo.
        connectors_->add(everythingStdio(QStringLiteral("Everything")), {});
        LocalMCPServer::Options options;
        options.toolsEnabled = [] { return true; };
        // A plain pointer; the connector store is declared before the server and so outlives it.
        options.connectors = connectors_.get();
        server_ = std::make_unique<LocalMCPServer>(core_.dataDir.path(), std::move(options));
        // Has to come before the first chat is made, because a chat's configuration is expected to
        // hold an address of this server from the start.
        core_.client->setMCPServer(server_.get());
        lanes_ = std::make_unique<LaneStore>(core_.dataDir.path(), std::make_unique<AskService>(core_.dataDir.path()));
        lanes_->attach(core_.client.get());
        delegations_ = std::make_unique<DelegationStore>(core_.dataDir.path());
        delegations_->attach(lanes_.get(), core_.client.get());
        // Last, when both stores exist. The server was created without them, because the core
        // client needs it earlier than they can be attached.
        server_->attach(lanes_.get(), delegations_.get(), nullptr, true);
        // The one agent there is, run by the scripted engine. The other agent names in the tests
        // are unknown on purpose.
        agents_.list = {Agent::create(QStringLiteral("Alice Brown"), QStringLiteral("Knows the plan."),
                                      QStringLiteral("claude"), std::nullopt, std::nullopt)};
        lanes_->asks().attach(&agents_, lanes_.get(), core_.client.get());
        // Engines are reported some time after the core has opened, and the tests start chats with
        // them right away.
        QTRY_VERIFY_WITH_TIMEOUT(!core_.client->engines().isEmpty(), deadline);
    }
    // Chats go first, while the stores and the core still work. The server goes last: the core
    // client holds a plain pointer to it and is closed just before.
    void cleanupTestCase() {
        for (Lane* lane : lanes_->allLanes()) lanes_->remove(*lane);
        delegations_.reset();
        lanes_.reset();
        connectors_->shutdown();
        core_.close();
        server_.reset();
    }

    void sdkClientUsesEveryToolOfAChat() {
        // Written before the prompt is sent, as the engine takes its answer from there.
        writeScript(core_.workspace.path, claudeAnswers({QStringLiteral("The parser lives in src/parse.c.")}));
        Lane* chat = lanes_->newBlankChat(core_.workspace, Engine(Engine::claudeCode), ApprovalMode::supervised,
                                          std::nullopt, std::nullopt, std::nullopt, false);
        QVERIFY(chat);
        // Reads the address from the chat's own configuration, so the client uses exactly what the
        // engine was handed.
        const QStringList endpoints = chat->thread()->config().mcpHttpEndpoints;
        QCOMPARE(endpoints.size(), 1);
        chat->thread()->setDraft(QStringLiteral("Where is the parser?"));
        chat->thread()->send();
        // The transcript and the search below need the finished answer, so the client may not
        // start earlier.
        QTRY_VERIFY_WITH_TIMEOUT(chat->thread()->lastAssistantText().contains(QLatin1String("src/parse.c")), deadline);

        // The client takes address and token apart and sends the token as a header. The inspector
        // test covers the other way, the token in the query.
        const QString address = endpoints.first().section(u'?', 0, 0);
        const QString token = endpoints.first().section(QStringLiteral("token="), 1);
        const std::string chatId = chat->id().toStdString();
        // The order matters twice: the checks below go by position, and the status and the list of
        // delegations need the one created before them.
        const json calls = json::array({
            {{"name", "list_sessions"}, {"arguments", json::object()}},
            {{"name", "read_session"}, {"arguments", {{"id", chatId}}}},
            {{"name", "session_search"}, {"arguments", {{"query", "parser"}}}},
            {{"name", "delegate"},
             {"arguments",
              {{"title", "Greet"},
               {"goal", "Make README greet the reader."},
               {"owned_paths", {"README"}},
               {"verify", {"true"}},
               {"worker", "claude"}}}},
            {{"name", "delegation_status"}, {"arguments", {{"title", "Greet"}}}},
            {{"name", "list_delegations"}, {"arguments", json::object()}},
            {{"name", "send_back"}, {"arguments", {{"id", "no-such-delegation"}, {"message", "again"}}}},
            {{"name", "ask_agent"}, {"arguments", {{"agent", "Reviewer"}, {"question", "Why?"}}}},
            {{"name", "everything__echo"}, {"arguments", {{"message", "hello"}}}},
        });
        const json answer = sdkClient(address, token, calls);
        QVERIFY2(answer.contains("results"), answer.dump().c_str());
        QCOMPARE(answer["server"]["name"], "ormiva");

        const json& tools = answer["tools"];
        const json builtins = json::array({"ask_agent", "delegate", "delegation_status", "list_delegations",
                                           "send_back", "list_sessions", "session_search", "read_session"});
        // The built-in tools come first and in this order, followed by those of connectors. The
        // list holds plain names here, while the inspector prints objects.
        QCOMPARE(json(std::vector<json>(tools.begin(), tools.begin() + 8)), builtins);
        QVERIFY(std::find(tools.begin(), tools.end(), "everything__echo") != tools.end());

        const json& results = answer["results"];
        // The first entry is enough because this test runs before the others make chats.
        QCOMPARE(structured(results[0])["sessions"][0]["id"], chatId);
        QCOMPARE(structured(results[1])["text"],
                 "User: Where is the parser?\n\nAssistant: The parser lives in src/parse.c.");
        // The core's own message search found the chat.
        QCOMPARE(structured(results[2])["matches"][0]["session_id"], chatId);
        // The delegation waits for confirmation and no worker has run, which is why its last
        // verification is null below.
        QCOMPARE(structured(results[3])["status"], "created, awaiting confirmation");
        QCOMPARE(delegations_->delegations().first().title, QStringLiteral("Greet"));
        QCOMPARE(delegations_->delegations().first().sourceLaneId, chat->id());
        QCOMPARE(structured(results[4])["title"], "Greet");
        QCOMPARE(structured(results[4])["last_verification"], nullptr);
        QCOMPARE(structured(results[5])["delegations"].size(), std::size_t(1));
        // A tool that fails still gives a result, marked as an error and with the reason as text,
        // so the client's calls after it go on.
        QCOMPARE(results[6]["isError"], true);
        QCOMPARE(results[6]["content"][0]["text"], "Delegation not found.");
        QCOMPARE(results[7]["isError"], true);
        QCOMPARE(results[7]["content"][0]["text"], "Agent not found.");
        // The text is written by the everything server, so only the echoed word in it is checked.
        QVERIFY(results[8]["content"][0]["text"].get<std::string>().find("hello") != std::string::npos);

        // Closing the chat revokes its endpoint: the same client is refused.
        lanes_->remove(*chat);
        // No calls are needed: with the token revoked, the client already fails before it could
        // make one.
        const json refused = sdkClient(address, token, json::array());
        QVERIFY2(refused.contains("error"), refused.dump().c_str());
    }

    // The MCP inspector's command-line mode against a chat's endpoint as handed to the engine,
    // the token in its query: it lists the tools and calls built-in and connector tools, and a
    // changed or missing token is refused.
    void inspectorCliUsesTheQueryToken_data() {
        // The first column names a way to treat the chat's token, not a token, and the last one
        // selects the check that fits the output.
        QTest::addColumn<QString>("token");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("refused");
        QTest::addColumn<QString>("expected");
        const QStringList list{QStringLiteral("--method"), QStringLiteral("tools/list")};
        // Tool arguments follow one option as name=value pairs; the option is left out when there
        // are none.
        const auto call = [](const QString& tool, const QStringList& toolArguments = {}) {
            QStringList arguments{QStringLiteral("--method"), QStringLiteral("tools/call"),
                                  QStringLiteral("--tool-name"), tool};
            if (!toolArguments.isEmpty()) arguments += QStringList{QStringLiteral("--tool-arg")} + toolArguments;
            return arguments;
        };
        QTest::newRow("tools listed") << "chat's" << list << false << "tools";
        QTest::newRow("list_sessions") << "chat's" << call(QStringLiteral("list_sessions")) << false << "sessions";
        // The rows are made before the chat exists, so its id is a placeholder that the test fills
        // in.
        QTest::newRow("read_session") << "chat's" << call(QStringLiteral("read_session"), {QStringLiteral("id=CHAT")})
                                      << false << "transcript";
        QTest::newRow("connector tool") << "chat's"
                                        << call(QStringLiteral("everything__echo"), {QStringLiteral("message=hello")})
                                        << false << "echo";
        QTest::newRow("one digit changed") << "changed" << list << true << "";
        QTest::newRow("no token") << "none" << list << true << "";
    }
    void inspectorCliUsesTheQueryToken() {
        QFETCH(QString, token);
        QFETCH(QStringList, arguments);
        QFETCH(bool, refused);
        QFETCH(QString, expected);
        // The first row makes the chat and waits for its answer; later rows reuse it, which spares
        // an engine run each. It belongs to the lane store and stays until cleanupTestCase.
        if (!inspectorChat_) {
            writeScript(core_.workspace.path, claudeAnswers({QStringLiteral("The lexer lives in src/lex.c.")}));
            inspectorChat_ = lanes_->newBlankChat(core_.workspace, Engine(Engine::claudeCode), ApprovalMode::supervised,
                                                  std::nullopt, std::nullopt, std::nullopt, false);
            QVERIFY(inspectorChat_);
            inspectorChat_->thread()->setDraft(QStringLiteral("Where is the lexer?"));
            inspectorChat_->thread()->send();
            QTRY_VERIFY_WITH_TIMEOUT(inspectorChat_->thread()->lastAssistantText().contains(QLatin1String("src/lex.c")),
                                     deadline);
        }
        const QString chatId = inspectorChat_->id();
        const QStringList endpoints = inspectorChat_->thread()->config().mcpHttpEndpoints;
        QCOMPARE(endpoints.size(), 1);
        QString endpoint = endpoints.first();
        QVERIFY(endpoint.contains(QLatin1String("?token=")));
        // Swaps the last digit for 0, or for 1 if it was 0. The token keeps its length and its
        // hexadecimal form and is certain to be a different one.
        if (token == QLatin1String("changed")) {
            const QChar last = endpoint.back();
            endpoint.back() = last == u'0' ? u'1' : u'0';
        } else if (token == QLatin1String("none")) {
            // Drops the query as a whole, which leaves a good address without a token.
            endpoint = endpoint.section(u'?', 0, 0);
        }
        // Compares with case, so the arguments of rows without the placeholder stay as they are.
        arguments.replaceInStrings(QStringLiteral("CHAT"), chatId);

        const InspectorRun run = inspector(endpoint, arguments);
        if (refused) {
            QVERIFY2(run.exitCode != 0, run.errors.toUtf8());
            // A refused run may print nothing readable or an error as JSON, but no list of tools.
            QVERIFY(run.printed.is_discarded() || !run.printed.contains("tools"));
            return;
        }
        // Also rules out a run that ended well with output that is not JSON, before its members
        // are read.
        QVERIFY2(run.exitCode == 0 && run.printed.is_object(), run.errors.toUtf8());
        const json& printed = run.printed;
        if (expected == QLatin1String("tools")) {
            QStringList names;
            for (const json& tool : printed["tools"]) names.append(QString::fromStdString(tool["name"]));
            QCOMPARE(names.mid(0, 8), (QStringList{"ask_agent", "delegate", "delegation_status", "list_delegations",
                                                   "send_back", "list_sessions", "session_search", "read_session"}));
            QVERIFY(names.contains(QLatin1String("everything__echo")));
        } else if (expected == QLatin1String("sessions")) {
            // Looks through the whole list, since other chats may stand before this one.
            bool listed = false;
            const json sessions = structured(printed)["sessions"];
            for (const json& session : sessions) listed = listed || session["id"] == chatId.toStdString();
            QVERIFY2(listed, printed.dump().c_str());
        } else if (expected == QLatin1String("transcript")) {
            QCOMPARE(structured(printed)["text"],
                     "User: Where is the lexer?\n\nAssistant: The lexer lives in src/lex.c.");
        } else {
            QVERIFY2(printed["content"][0]["text"].get<std::string>().find("hello") != std::string::npos,
                     printed.dump().c_str());
        }
        // Results without the mark count as successes, such as the list of tools, which is not a
        // tool result.
        QVERIFY(!printed.value("isError", false));
    }

    // chat → core → engine → server: the agent calls the tool through the endpoint it was handed
    // in "session/new".
    void acpAgentCallsThroughItsEndpoint() {
        const json initialize = {
            {"result",
             {{"protocolVersion", 1},
              {"agentCapabilities", {{"loadSession", true}, {"mcpCapabilities", {{"http", true}}}}}}}};
        // A step that makes the agent call the tool and write what it got to a file, so the test
        // can see the result from the engine's side.
        const json call = {
            {"mcp_call", {{"tool", "list_sessions"}, {"arguments", json::object()}, {"file", "mcp-result.json"}}}};
        const json script = {{"initialize", initialize}, {"prompts", json::array({{{"steps", json::array({call})}}})}};
        // The chat gets a folder of its own, so this script and the result file stay apart from
        // the workspace whose script the other tests write.
        TreeFixture folder;
        writeScript(folder.root(), script);
        Lane* chat = lanes_->newBlankChat(core_.workspace, Engine(Engine::cursorAgent), ApprovalMode::supervised,
                                          folder.root(), std::nullopt, std::nullopt, false);
        QVERIFY(chat);
        chat->thread()->setDraft(QStringLiteral("List my sessions."));
        chat->thread()->send();
        const QString written = folder.path(QStringLiteral("mcp-result.json"));
        // A file exists before its content is written, so the wait also asks for a size above
        // zero.
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(written) && QFileInfo(written).size() > 0, deadline);
        QFile file(written);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const json result = json::parse(file.readAll().toStdString(), nullptr, false);
        QVERIFY2(result.contains("structuredContent"), result.dump().c_str());
        // The inspector's chat is still in the store at this point, so the new one is searched for
        // and not expected in first place.
        bool listed = false;
        for (const json& session : result["structuredContent"]["sessions"])
            listed = listed || session["id"] == chat->id().toStdString();
        QVERIFY(listed);
        lanes_->remove(*chat);
    }

    // An engine asks a named agent: the question runs in the agent's chat of its own (which
    // answers its prompt), and the tool result is that answer, masked, or the refusal as a tool
    // error. The calling chat shows only the note, the agent chat stays.
    void sdkClientAsksANamedAgent() {
        // The second line is shaped like a credential, so the answer also shows that masking
        // happens before the text reaches the caller. This script replaces the one of the earlier
        // tests.
        writeScript(core_.workspace.path, claudeAnswers({QStringLiteral("Friday, after QA.\napi_key=sk-live-1")}));
        // This chat never sends a prompt of its own, so the scripted answer can only come from the
        // chat of the agent.
        Lane* chat = lanes_->newBlankChat(core_.workspace, Engine(Engine::claudeCode), ApprovalMode::supervised,
                                          std::nullopt, std::nullopt, std::nullopt, false);
        QVERIFY(chat);
        // An empty list gives an empty string here, which the next line turns into a failed check.
        const QString endpoint = chat->thread()->config().mcpHttpEndpoints.value(0);
        QVERIFY(!endpoint.isEmpty());
        // The first name is written in small letters and must still find the agent; the second
        // belongs to nobody.
        const json calls = json::array({
            {{"name", "ask_agent"}, {"arguments", {{"agent", "alice brown"}, {"question", "When do we ship?"}}}},
            {{"name", "ask_agent"}, {"arguments", {{"agent", "Nobody"}, {"question", "Why?"}}}},
        });
        const json answer =
            sdkClient(endpoint.section(u'?', 0, 0), endpoint.section(QStringLiteral("token="), 1), calls);
        QVERIFY2(answer.contains("results"), answer.dump().c_str());
        const json& results = answer["results"];
        QCOMPARE(results[0]["isError"], false);
        QCOMPARE(results[0]["content"][0]["text"], "Friday, after QA.\n[redacted]");
        QCOMPARE(results[1]["isError"], true);
        QCOMPARE(results[1]["content"][0]["text"], "Agent not found.");

        const QList<AskService::Record>& records = lanes_->asks().records();
        // One record for two calls, and the question to an unknown agent in the first test left
        // none either: refused questions are not kept.
        QCOMPARE(records.size(), 1);
        QVERIFY(!records.first().userMessage);
        QCOMPARE(records.first().note.state, AskNote::State::answered);
        Lane* agentChat = lanes_->lane(*records.first().note.chatId);
        QVERIFY(agentChat);
        // The note in the calling chat has the id of the record, which ties the two together.
        QCOMPARE(chat->thread()->items().last().id, records.first().id);
        // The agent's chat outlives the question and is not removed along with the one that asked,
        // so each is removed by itself.
        lanes_->remove(*agentChat);
        lanes_->remove(*chat);
    }
};

ORMIVA_TEST_GUILESS_MAIN(MCPRealClientsTest)
#include "mcp_real_clients_test.moc"
