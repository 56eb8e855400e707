/*
 * Drives a ConnectorStore end to end against real or scripted tool servers and checks what comes
 * back to the caller, what the audit log records and what state is left behind. Each test builds
 * its own store in a fresh scratch directory, adds connectors, then makes calls on behalf of chat
 * lanes and waits on the event loop for the outcomes. Servers come in two kinds: processes that
 * talk over standard input and output, and an in-process HTTP server whose answers are used up in
 * the order given. Calls that need approval are started without waiting for their end, so that a
 * test can decide, cancel or let them expire in between.
 */
#include <QtTest>

#include "connectors/ConnectorJson.h"
#include "connectors/ScriptedHttpServer.h"
#include "connectors/StoreTestSupport.h"
#include "support/TestRegistry.h"

#include <QFile>

// Runs in a private D-Bus session with its own gnome-keyring (tests/support/private-keyring.sh).
namespace {

using Kind = ConnectorStore::Status::Kind;
using Answer = ScriptedHttpServer::Answer;

// Used as a header value, inside a chat title and as an echoed message. The scripted JSON bodies
// repeat the text literally, so a change here must be made there too, or the redaction checks no
// longer find a match.
const QString secret = QStringLiteral("sekrit-4711");
// Raw header text, so it carries its own line ending; the event-stream headers written inline
// further down do the same.
const QByteArray jsonType = "Content-Type: application/json\r\n";

// Builds a 200 answer around a result given as JSON text. The id is known only when the request
// arrives, so the answer is a function of it, and body is captured by copy because the function
// runs after this one has returned.
Answer result(const QByteArray& body) {
    return [body](const QByteArray& id) {
        return ScriptedHttpServer::response(200, jsonType, ScriptedHttpServer::reply(id, body));
    };
}

// The handshake and a listing of one write tool "w".
QList<Answer> scriptedConnect() {
    // The order follows the MCP handshake: initialize gets a result, the initialized notification
    // gets a bare 202, and tools/list gets the tool. Tests append their own answers behind these
    // three, so the fourth answer serves the first tool call.
    return {result(R"({"protocolVersion":"2025-06-18","capabilities":{},"serverInfo":{"name":"s","version":"1"}})"),
            [](const QByteArray&) { return ScriptedHttpServer::response(202, {}, {}); },
            result(R"({"tools":[{"name":"w","inputSchema":{"type":"object"}}]})")};
}

// The entry must have a string description: operator[] on a const nlohmann object does not handle
// a missing key, and get throws on another type.
QString description(const nlohmann::json& entry) {
    return QString::fromStdString(entry["description"].get<std::string>());
}

// Flattens the variant into one string, so a single comparison checks both the kind of outcome and
// the error text. Whatever is neither Ok nor Denied must be Error; a further alternative would
// make std::get throw here.
QString outcomeName(const ConnectorCall& call) {
    if (std::holds_alternative<ConnectorCall::Ok>(call.outcome)) return QStringLiteral("ok");
    if (std::holds_alternative<ConnectorCall::Denied>(call.outcome)) return QStringLiteral("denied");
    return QStringLiteral("error: ") + std::get<ConnectorCall::Error>(call.outcome).text;
}

}  // namespace

// Some tests read the store's clients_, timeouts_ and decisions_ directly, to see that a
// connection was kept or that bookkeeping was cleared, so renaming those members breaks this
// class.
class ConnectorToolsTest : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> scratch_;

    // Needs scratch_, so it works only after init has run. The timeout is in nanoseconds:
    // 200'000'000 means 0.2 s. Data and programs go under the scratch directory, whereas the
    // keychain is the shared one and does not start afresh with each store.
    std::unique_ptr<ConnectorStore>
    makeStore(quint64 approvalTimeout = ConnectorStore::defaultApprovalTimeoutNanoseconds) {
        return std::make_unique<ConnectorStore>(scratch_->filePath(QStringLiteral("data")), approvalTimeout,
                                                KeychainSecretStore::shared(),
                                                scratch_->filePath(QStringLiteral("programs")));
    }
    // Sets the policy explicitly, so the tests do not rest on the default that everythingStdio
    // gives.
    static Connector everything(Connector::WritePolicy policy) {
        Connector connector = everythingStdio(QStringLiteral("Everything"));
        connector.writePolicy = policy;
        return connector;
    }
    // Looks at the newest audit entry alone, so it has to be read before another call ends. An
    // empty log gives "none", which cannot be confused with a recorded outcome.
    static QString lastOutcome(ConnectorStore& store) {
        return store.audit().calls().isEmpty() ? QStringLiteral("none") : outcomeName(store.audit().calls().last());
    }
    // Starts a call and waits until it asks for approval.
    static std::shared_ptr<std::optional<ConnectorStore::CallOutcome>> startAsking(ConnectorStore& store,
                                                                                   const Lane& lane) {
        // Shared between the caller and the callback, since the callback can run long after this
        // function has returned. An empty optional means the call has not ended yet.
        auto outcome = std::make_shared<std::optional<ConnectorStore::CallOutcome>>();
        // The function that returns true tells the store that the calling chat still exists;
        // callOfAChatThatWentAway passes one that returns false.
        store.call(
            QStringLiteral("everything__toggle-simulated-logging"), nlohmann::json::object(), lane, [] { return true; },
            [outcome](ConnectorStore::CallOutcome result) { *outcome = std::move(result); });
        // Also stops when the call has ended, so an early failure does not use up the 60 s.
        // Another approval already waiting would satisfy the condition at once, so pending must be
        // empty on entry.
        if (!QTest::qWaitFor([&] { return !store.pending().isEmpty() || outcome->has_value(); }, 60000))
            qWarning("the call neither asked nor ended within 60 s");
        return outcome;
    }

private slots:
    // Qt Test runs this before each test function. Replacing the pointer deletes the previous
    // test's directory; that test's store was a local and is gone by then.
    void init() { scratch_ = std::make_unique<QTemporaryDir>(); }

    // Three connectors share a limit of 20 as 6, 7 and 7; a connector scoped to an agent is listed
    // and callable only for that agent's chats.
    void listingSharesOneLimit() {
        auto store = makeStore();
        QList<Connector> shared;
        for (const QString& name : {QStringLiteral("One"), QStringLiteral("Two"), QStringLiteral("Three")}) {
            shared.append(everythingStdio(name));
            store->add(shared.last(), {});
        }
        // Added before the first listing, so that the listing without an agent also proves that
        // this connector takes no share of the 20.
        Connector scoped = everythingStdio(QStringLiteral("Scoped"));
        scoped.scope = Connector::Agents{{QStringLiteral("agent-a")}};
        store->add(scoped, {});

        const nlohmann::json listed = awaitListed(*store, std::nullopt, 20);
        QVERIFY2(listed.is_array(), listed.dump().c_str());
        QCOMPARE(int(listed.size()), 20);
        // The count is read from the store instead of being fixed here, because it depends on the
        // server. It must exceed the largest share, 7, or some connector would be listed whole and
        // have no truncation note.
        const qsizetype total = store->tools().value(shared[0].id).size();
        QVERIFY(total > 7);
        QStringList notes;
        QStringList spaces;
        for (const nlohmann::json& entry : listed) {
            const QString name = QString::fromStdString(entry["name"].get<std::string>());
            // The part before the first double underscore is the connector's namespace:
            // "one__echo" gives "one".
            spaces.append(name.section(QStringLiteral("__"), 0, 0));
            if (description(entry).contains(QLatin1String("_note:")))
                notes.append(description(entry).section(QStringLiteral("_note: "), 1));
            QVERIFY(entry.contains("inputSchema") && entry["annotations"].contains("readOnlyHint"));
        }
        // The uneven shares fit dividing what is left by the connectors still to come: 20/3 gives
        // 6, then 14/2 gives 7, then 7/1 gives 7.
        QCOMPARE(spaces.count(QStringLiteral("one")), 6);
        QCOMPARE(spaces.count(QStringLiteral("two")), 7);
        QCOMPARE(spaces.count(QStringLiteral("three")), 7);
        // With a total of 13, the first note would read "Tool list truncated (6 of 13).".
        // Comparing the whole list also proves that a connector carries its note on one entry, not
        // on each of its tools.
        const QString of = QStringLiteral(" of %1).").arg(total);
        QCOMPARE(notes, (QStringList{QStringLiteral("Tool list truncated (6") + of,
                                     QStringLiteral("Tool list truncated (7") + of,
                                     QStringLiteral("Tool list truncated (7") + of}));
        // The description shows the connector's name as written, while the namespace in the tool
        // name is in lower case.
        QVERIFY(description(listed[0]).startsWith(QLatin1String("[One] ")));
        QVERIFY(!store->tools().contains(scoped.id));

        const nlohmann::json forAgent = awaitListed(*store, QStringLiteral("agent-a"), 1000);
        // The limit of 1000 is meant to be out of reach, so nothing is cut: the three shared
        // connectors and the scoped one run the same server and each list total tools.
        QCOMPARE(qsizetype(forAgent.size()), 4 * total);
        const auto plainChat = chatLane(QStringLiteral("Plain"));
        // The refusal has the same wording as for a namespace that does not exist, so a chat
        // outside the scope does not learn of the connector.
        QCOMPARE(callFailure(awaitCall(*store, QStringLiteral("scoped__echo"), {{"message", "x"}}, *plainChat)),
                 QStringLiteral("invalid: Unknown connector namespace"));
        const auto agentChat = chatLane(QStringLiteral("Agent"), QStringLiteral("agent-a"));
        QCOMPARE(callFailure(awaitCall(*store, QStringLiteral("scoped__echo"), {{"message", "x"}}, *agentChat)),
                 QStringLiteral("ok"));
        QCOMPARE(callFailure(awaitCall(*store, QStringLiteral("one__no-such-tool"), {}, *plainChat)),
                 QStringLiteral("invalid: Unknown connector tool"));
        // A single hyphen is not the separator, so the failure is about the namespace and not
        // about the tool.
        QCOMPARE(callFailure(awaitCall(*store, QStringLiteral("one-echo"), {}, *plainChat)),
                 QStringLiteral("invalid: Unknown connector namespace"));
        store->shutdown();
    }

    // Read-only tools run under deny; write tools are refused there.
    void denyPolicy() {
        auto store = makeStore();
        store->add(everything(Connector::WritePolicy::deny), {});
        const auto lane = chatLane(QStringLiteral("Chat"));
        const auto echoed = awaitCall(*store, QStringLiteral("everything__echo"), {{"message", "hi"}}, *lane);
        QCOMPARE(callFailure(echoed), QStringLiteral("ok"));
        QVERIFY(resultText(echoed).contains(QLatin1String("hi")));
        QCOMPARE(lastOutcome(*store), QStringLiteral("ok"));
        QCOMPARE(store->audit().calls().last().laneTitle, QStringLiteral("Chat"));
        // The refusal reaches the caller as a tool failure that names the connector and where to
        // change the setting, while the audit log records it as denied. It counts as an entry of
        // its own, hence two after the echo.
        QCOMPARE(callFailure(awaitCall(*store, QStringLiteral("everything__toggle-simulated-logging"),
                                       nlohmann::json::object(), *lane)),
                 QStringLiteral("tool: Write tools are disabled for Everything in Ormiva Settings \u203A Connectors"));
        QCOMPARE(lastOutcome(*store), QStringLiteral("denied"));
        QCOMPARE(store->audit().calls().size(), 2);
        store->shutdown();
    }

    // Under ask a write call waits in pending: allow runs it once; deny, cancel(laneId:) and
    // "allow always" end it as the user said; one audit entry per outcome.
    void askPolicy() {
        auto store = makeStore();
        const Connector connector = everything(Connector::WritePolicy::ask);
        store->add(connector, {});
        const auto lane = chatLane(QStringLiteral("Chat"));
        // A read-only tool does not ask even under this policy. The call still leaves the first
        // audit entry, which the counts below include.
        QCOMPARE(callFailure(awaitCall(*store, QStringLiteral("everything__echo"), {{"message", "x"}}, *lane)),
                 QStringLiteral("ok"));
        QVERIFY(store->pending().isEmpty());

        auto allowed = startAsking(*store, *lane);
        QCOMPARE(store->pending().size(), 1);
        // A copy, because the id is still needed after the approval has left pending.
        const ConnectorApproval waiting = store->pending().first();
        QCOMPARE(waiting.laneId, lane->id());
        QCOMPARE(waiting.tool, QStringLiteral("toggle-simulated-logging"));
        QCOMPARE(waiting.connector.id, connector.id);
        QVERIFY(!allowed->has_value());
        // Resolving the same id twice must have no further effect: afterwards the log holds two
        // entries, the echo and one run of the write tool.
        store->resolve(waiting.id, true);
        store->resolve(waiting.id, true);
        QVERIFY(QTest::qWaitFor([&] { return allowed->has_value(); }, 60000));
        QCOMPARE(callFailure(**allowed), QStringLiteral("ok"));
        QCOMPARE(lastOutcome(*store), QStringLiteral("ok"));
        QCOMPARE(store->audit().calls().size(), 2);

        auto denied = startAsking(*store, *lane);
        // The last argument asks to remember the choice, but a denial is not remembered: the
        // policy checked below is still ask.
        store->decide(store->pending().first().id, false, true);
        QVERIFY(QTest::qWaitFor([&] { return denied->has_value(); }, 60000));
        QCOMPARE(callFailure(**denied), QStringLiteral("tool: Connector call denied"));
        QCOMPARE(lastOutcome(*store), QStringLiteral("denied"));
        QCOMPARE(store->connectors().first().writePolicy, Connector::WritePolicy::ask);

        auto cancelled = startAsking(*store, *lane);
        const auto other = chatLane(QStringLiteral("Other"));
        // Cancelling goes by lane, so another chat's cancel leaves this call waiting.
        store->cancel(other->id());
        QCOMPARE(store->pending().size(), 1);
        store->cancel(lane->id());
        QVERIFY(QTest::qWaitFor([&] { return cancelled->has_value(); }, 60000));
        QCOMPARE(callFailure(**cancelled), QStringLiteral("tool: Connector call denied"));
        QVERIFY(store->pending().isEmpty());

        // A call whose description was never on screen whole is not allowed: it keeps waiting;
        // once seen, and only while it waits, it is.
        auto always = startAsking(*store, *lane);
        const QString alwaysId = store->pending().first().id;
        // Neither allowing always nor allowing once gets through before the approval is marked as
        // seen. This check belongs to decide: resolve, used above, let a call run without the
        // mark.
        store->decide(alwaysId, true, true);
        store->decide(alwaysId, true, false);
        QCOMPARE(store->pending().size(), 1);
        QVERIFY(!always->has_value());
        QCOMPARE(store->connectors().first().writePolicy, Connector::WritePolicy::ask);
        // Marking an id that is not waiting must leave no trace, or a mark could exist before its
        // call does.
        store->markApprovalSeen(QStringLiteral("no such call"));
        QVERIFY(!store->approvalSeen(QStringLiteral("no such call")));
        store->markApprovalSeen(alwaysId);
        QVERIFY(store->approvalSeen(alwaysId));
        store->decide(alwaysId, true, true);
        // The mark goes away with the decision, so it does not outlive the call it was made for.
        QVERIFY(!store->approvalSeen(alwaysId));
        QVERIFY(QTest::qWaitFor([&] { return always->has_value(); }, 60000));
        QCOMPARE(callFailure(**always), QStringLiteral("ok"));
        // Read back from disk and not from memory, to prove that "allow always" was saved and
        // would hold for a store opened later.
        QFile file(store->file());
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(Connector::decodeList(file.readAll()).first().writePolicy, Connector::WritePolicy::allow);
        // From now on the write tool runs without asking.
        QCOMPARE(callFailure(awaitCall(*store, QStringLiteral("everything__toggle-simulated-logging"),
                                       nlohmann::json::object(), *lane)),
                 QStringLiteral("ok"));
        QVERIFY(store->pending().isEmpty());
        QStringList outcomes;
        for (const ConnectorCall& call : store->audit().calls()) outcomes.append(outcomeName(call));
        // In order: the echo, the allowed call, the denied one, the cancelled one, the one allowed
        // always, and the last call that ran without asking.
        QCOMPARE(outcomes, (QStringList{"ok", "ok", "denied", "denied", "ok", "ok"}));
        store->shutdown();
    }

    // With a limit of 0.2 s and nobody deciding, the call must end by itself. The log records this
    // as an error and not as a denial, and the store must drop both its timer entry and its stored
    // decision for the call.
    void approvalTimesOut() {
        auto store = makeStore(200'000'000);
        store->add(everything(Connector::WritePolicy::ask), {});
        const auto lane = chatLane(QStringLiteral("Chat"));
        auto outcome = startAsking(*store, *lane);
        QVERIFY(QTest::qWaitFor([&] { return outcome->has_value(); }, 60000));
        QCOMPARE(callFailure(**outcome), QStringLiteral("tool: Approval timed out"));
        QVERIFY(store->pending().isEmpty());
        QVERIFY(store->timeouts_.isEmpty() && store->decisions_.isEmpty());
        QCOMPARE(lastOutcome(*store), QStringLiteral("error: Approval timed out"));
        store->shutdown();
    }

    // A chat that goes while its call waits gets no result run for it.
    void callOfAChatThatWentAway() {
        auto store = makeStore();
        store->add(everything(Connector::WritePolicy::allow), {});
        const auto lane = chatLane(QStringLiteral("Chat"));
        // The echo tool is read-only and the policy is allow, so the final argument, which reports
        // the chat as gone, is what stops the result.
        QCOMPARE(callFailure(awaitCall(*store, QStringLiteral("everything__echo"), {{"message", "x"}}, *lane,
                                       [] { return false; })),
                 QStringLiteral("tool: The calling chat or connector is no longer available"));
        QCOMPARE(lastOutcome(*store), QStringLiteral("error: The calling chat or connector is no longer available"));
        store->shutdown();
    }

    // A known header secret is hidden in an upstream error result but not in a success; a JSON-RPC
    // error fails the call alone, and only a transport failure drops the connection.
    void redactionAndUpstreamFailures() {
        QList<Answer> answers = scriptedConnect();
        // A tool failure inside a successful JSON-RPC reply. The extra "code" member is there to
        // show that redaction passes on fields it has no use for.
        answers.append(result(R"({"content":[{"type":"text","text":"bad key sekrit-4711"}],"isError":true,"code":7})"));
        answers.append([](const QByteArray& id) {
            return ScriptedHttpServer::response(
                200, jsonType, R"({"jsonrpc":"2.0","id":")" + id + R"(","error":{"code":-32001,"message":"no"}})");
        });
        answers.append([](const QByteArray&) { return ScriptedHttpServer::response(500, {}, {}); });
        // Declared before the store, so it is destroyed after it and outlives the client that
        // talks to it. The connector also needs its URL.
        ScriptedHttpServer server(answers);
        auto store = makeStore();
        Connector scripted = httpConnector(QStringLiteral("Scripted"), server.url().toString());
        scripted.writePolicy = Connector::WritePolicy::allow;
        store->add(scripted, {{QStringLiteral("X-Key"), secret}});
        store->add(everything(Connector::WritePolicy::allow), {});
        const auto lane = chatLane(QStringLiteral("Chat ") + secret);

        const auto flagged = awaitCall(*store, QStringLiteral("scripted__w"), nlohmann::json::object(), *lane);
        // The call counts as ok for the caller, who gets the upstream's own error result with the
        // secret replaced; the audit log, in contrast, records an error.
        QCOMPARE(callFailure(flagged), QStringLiteral("ok"));
        QCOMPARE(std::get<nlohmann::json>(flagged),
                 nlohmann::json::parse(
                     R"({"content":[{"type":"text","text":"bad key [redacted]"}],"isError":true,"code":7})"));
        // The header goes out with its real value, since the upstream needs it.
        QCOMPARE(server.requests.first().headers.value("x-key"), secret.toUtf8());
        QCOMPARE(lastOutcome(*store), QStringLiteral("error: Upstream tool reported an error"));
        QCOMPARE(store->audit().calls().last().laneTitle, QStringLiteral("Chat [redacted]"));

        const auto echoed =
            awaitCall(*store, QStringLiteral("everything__echo"), {{"message", secret.toStdString()}}, *lane);
        QVERIFY(resultText(echoed).contains(secret));

        // Kept to prove that the same client survives the JSON-RPC error. The script holds no
        // second handshake, so a reconnect would take the next answer out of turn.
        MCPUpstream* client = store->clients_.value(scripted.id);
        QCOMPARE(callFailure(awaitCall(*store, QStringLiteral("scripted__w"), nlohmann::json::object(), *lane)),
                 QStringLiteral("tool: Upstream JSON-RPC error (-32001)"));
        // The 1 is the number of tools listed, here just "w".
        QCOMPARE(store->status().value(scripted.id), ConnectorStore::Status::connected(1));
        QCOMPARE(store->tools().value(scripted.id).size(), 1);
        QCOMPARE(store->clients_.value(scripted.id), client);
        QCOMPARE(lastOutcome(*store), QStringLiteral("error: Upstream JSON-RPC error (-32001)"));

        QCOMPARE(callFailure(awaitCall(*store, QStringLiteral("scripted__w"), nlohmann::json::object(), *lane)),
                 QStringLiteral("tool: Upstream HTTP 500"));
        QCOMPARE(store->status().value(scripted.id),
                 ConnectorStore::Status::failed(QStringLiteral("Upstream HTTP 500")));
        // A transport failure removes the client together with its tools, so the connector no
        // longer offers what it cannot run.
        QVERIFY(!store->tools().contains(scripted.id) && !store->clients_.contains(scripted.id));
        store->shutdown();
    }

    // A tool result nested past the bound of JSON from outside fails that call alone, saying so; the
    // connection stays, and the next call on the same connector is answered. A result one level
    // within the bound goes through. A real server process on standard input and output.
    void aResultNestedTooDeeplyFailsItsCallAlone() {
        auto store = makeStore();
        Connector scripted = commandConnector(QStringLiteral("Scripted"));
        scripted.transport =
            Connector::Stdio{QString::fromStdString(KELVARAN_FIXTURES_DIR) + QStringLiteral("/mcp_stdio_server.py"),
                             {QStringLiteral("plain")},
                             {}};
        scripted.writePolicy = Connector::WritePolicy::allow;
        store->add(scripted, {});
        const auto lane = chatLane(QStringLiteral("Chat"));
        const QString tool = QStringLiteral("scripted__echo");

        // 63 passes here and 64 fails below, so the two values hold the bound from both sides as
        // the fixture script counts levels; 70 covers a result well past it.
        const auto within = awaitCall(*store, tool, {{"levels", 63}}, *lane);
        QCOMPARE(callFailure(within), QStringLiteral("ok"));
        QCOMPARE(resultText(within), QStringLiteral("deep"));
        MCPUpstream* client = store->clients_.value(scripted.id);
        QVERIFY(client);

        for (const int levels : {64, 70}) {
            QCOMPARE(callFailure(awaitCall(*store, tool, {{"levels", levels}}, *lane)),
                     QStringLiteral("tool: Upstream response is nested too deeply"));
            QCOMPARE(store->status().value(scripted.id), ConnectorStore::Status::connected(1));
            QCOMPARE(store->clients_.value(scripted.id), client);
            QCOMPARE(lastOutcome(*store), QStringLiteral("error: Upstream response is nested too deeply"));
            // A plain call after each refusal shows that the stream is still in step: the rejected
            // reply was consumed and did not get matched to this request.
            QCOMPARE(callFailure(awaitCall(*store, tool, nlohmann::json::object(), *lane)), QStringLiteral("ok"));
            QCOMPARE(store->clients_.value(scripted.id), client);
        }
        store->shutdown();
    }

    // The same over HTTP, as a JSON body and as an event stream, where a message too deep that is no
    // answer to the call (a notification) is passed over.
    void aResultNestedTooDeeplyOverHttpFailsItsCallAlone() {
        std::string nested = "{}";
        // Starts at depth 1 with "{}" and adds one level per turn, which makes 69; the enclosing
        // object of deepResult brings it to 70, before the reply's own wrapper.
        for (int level = 0; level < 68; ++level) nested = R"({"d":)" + nested + "}";
        const QByteArray deepResult = QByteArray::fromStdString(R"({"content":[],"structuredContent":)" + nested + "}");
        QList<Answer> answers = scriptedConnect();
        answers.append([deepResult](const QByteArray& id) {
            return ScriptedHttpServer::response(200, jsonType, ScriptedHttpServer::reply(id, deepResult.constData()));
        });
        // Both events are too deep: the notification comes first, then the answer to the call. A
        // blank line ends each event, so the client sees two separate messages.
        answers.append([deepResult](const QByteArray& id) {
            const QByteArray notification =
                R"({"jsonrpc":"2.0","method":"notifications/message","params":)" + deepResult + "}";
            return ScriptedHttpServer::response(200, "Content-Type: text/event-stream\r\n",
                                                "data: " + notification + "\n\ndata: " +
                                                    ScriptedHttpServer::reply(id, deepResult.constData()) + "\n\n");
        });
        // The notification is 72 levels deep: the message, its params and 70 arrays. The reply
        // behind it is an ordinary one, so the call must succeed, which proves that the deep
        // message was skipped and not taken for the answer.
        answers.append([](const QByteArray& id) {
            const QByteArray notification = R"({"jsonrpc":"2.0","method":"notifications/message","params":{"deep":)" +
                                            QByteArray(70, '[') + QByteArray(70, ']') + "}}";
            return ScriptedHttpServer::response(200, "Content-Type: text/event-stream\r\n",
                                                "data: " + notification + "\n\ndata: " + ScriptedHttpServer::reply(id) +
                                                    "\n\n");
        });
        ScriptedHttpServer server(answers);
        auto store = makeStore();
        Connector scripted = plainHttp(QStringLiteral("Scripted"), server.url().toString());
        scripted.writePolicy = Connector::WritePolicy::allow;
        store->add(scripted, {});
        const auto lane = chatLane(QStringLiteral("Chat"));

        // The three calls use the appended answers in order: the JSON body, the stream with a deep
        // reply, and the stream where the notification alone is deep.
        QCOMPARE(callFailure(awaitCall(*store, QStringLiteral("scripted__w"), nlohmann::json::object(), *lane)),
                 QStringLiteral("tool: Upstream response is nested too deeply"));
        MCPUpstream* client = store->clients_.value(scripted.id);
        QVERIFY(client);
        QCOMPARE(store->status().value(scripted.id), ConnectorStore::Status::connected(1));
        QCOMPARE(callFailure(awaitCall(*store, QStringLiteral("scripted__w"), nlohmann::json::object(), *lane)),
                 QStringLiteral("tool: Upstream response is nested too deeply"));
        QCOMPARE(store->clients_.value(scripted.id), client);
        QCOMPARE(callFailure(awaitCall(*store, QStringLiteral("scripted__w"), nlohmann::json::object(), *lane)),
                 QStringLiteral("ok"));
        QCOMPARE(store->clients_.value(scripted.id), client);
        QCOMPARE(store->status().value(scripted.id), ConnectorStore::Status::connected(1));
        store->shutdown();
    }

    // Covers the redaction by itself, with no call made; the store knows the secret from the
    // headers given to add. Strings are searched at any depth and only the matching part is
    // replaced, so "x sekrit-4711" becomes "x [redacted]", while numbers, booleans, null, keys and
    // order stay as they were.
    void redactErrorResultKeepsTheShape() {
        auto store = makeStore();
        store->add(httpConnector(QStringLiteral("Keyed")), {{QStringLiteral("X-Key"), secret}});
        const nlohmann::json in =
            nlohmann::json::parse(R"({"a":["x sekrit-4711",1,true,null],"b":{"c":"sekrit-4711"},"d":2.5})");
        QCOMPARE(store->redactErrorResult(in),
                 nlohmann::json::parse(R"({"a":["x [redacted]",1,true,null],"b":{"c":"[redacted]"},"d":2.5})"));
    }
};

// The class has Q_OBJECT but lives in a .cpp file, so its moc output is included below, where the
// class is already defined.
ORMIVA_TEST_GUILESS_MAIN(ConnectorToolsTest)

#include "connector_tools_test.moc"
