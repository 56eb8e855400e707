/*
 * Sends HTTP requests to a running local API and pins down the status, the slug and the wording of
 * its answers. One set of stores is opened for the whole class, with one chat, one terminal, three
 * agents and two workspaces, of which one is a git repository; the cases share it, so a request
 * that created a session would upset the counts of later ones. Cases that need a bare or
 * half-attached API build their own. The parsers for integers, body fields and terminal input are
 * called directly, with outcome() turning values and refusals alike into text.
 */
#include <QtTest>

#include "agents/Agent.h"
#include "engines/EngineBinaryName.h"
#include "localserver/LocalAPI.h"
#include "localserver/LocalAPITestSupport.h"
#include "localserver/LocalServerTestSupport.h"
#include "sessions/EngineCards.h"
#include "support/TestRegistry.h"
#include "test_paths.h"

using nlohmann::json;

namespace {

struct Refusal {
    int status = 0;
    QString slug;
    QString message;
};

// What a parser answered: its value as text, or its refusal as "status slug: message".
template <typename Parse>
QString outcome(Parse parse) {
    // Only LocalAPI::Failure is turned into text; another exception would pass through and fail
    // the test. A refused number shows as "400 query: Expected an integer from -5 to 1000.", so a
    // table needs just one column for values and refusals.
    try {
        return parse();
    } catch (const LocalAPI::Failure& failure) {
        return QStringLiteral("%1 %2: %3").arg(failure.status).arg(failure.slug, QString::fromUtf8(failure.what()));
    }
}

}  // namespace

// The local API's request pipeline and the refusals of its routes, as a local program meets them
// through the real listener with the port and token of api.json, over a real core whose
// workspace is a git repository.
class LocalAPIRequestsTest : public QObject {
    Q_OBJECT

    APIStores stores_;
    QTemporaryDir plainFolder_;
    QString chatId_;
    QString terminalId_;
    QString plainWorkspace_;

private slots:
    void initTestCase() {
        // Kimi Code runs only in a terminal: any program stands in for it.
        qputenv("QV_ENGINE_BINARY_KIMI", QByteArray::fromStdString(KELVARAN_FIXTURES_DIR + "/claude_engine.py"));
        // open() waits until the core lists its engines, so the variable that names the engine's
        // program is set first.
        QVERIFY(stores_.open());
        const std::optional<WorkspaceInfo> plain = openWorkspaceNow(*stores_.core.client, plainFolder_.path());
        QVERIFY(plain);
        plainWorkspace_ = plain->id;
        // Two agents named Twin make a lookup by that name ambiguous, and Coder runs on another
        // engine than the chats below ask for.
        for (const auto& [name, engine] :
             {std::pair{"Twin", "claude"}, std::pair{"Twin", "claude"}, std::pair{"Coder", "codex"}})
            stores_.agents->add(Agent::create(QLatin1String(name), QStringLiteral("Brief"), QLatin1String(engine),
                                              std::nullopt, std::nullopt));
        std::unique_ptr<Lane> chat =
            makeLane(Lane::Kind::thread, stores_.core.workspace, QStringLiteral("Chat"), Engine(Engine::claudeCode));
        chatId_ = chat->id();
        stores_.lanes->add(std::move(chat));
        // The terminal is added but no program is started in it, which is what the 409 rows for
        // terminals rely on.
        std::unique_ptr<Lane> terminal =
            makeLane(Lane::Kind::terminal, stores_.core.workspace, QStringLiteral("Shell"));
        terminalId_ = terminal->id();
        stores_.lanes->add(std::move(terminal));
    }
    void cleanupTestCase() { stores_.close(); }

    // Each row is one request and its refusal. CHAT, TERM, PLAIN, WS and TOKEN are filled in by
    // refusals(), because the ids and the token are known only at run time.
    void refusals_data() {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QByteArray>("target");
        QTest::addColumn<QByteArray>("body");
        // Headers in place of the token and the JSON content type; "default" keeps those.
        QTest::addColumn<QList<QByteArray>>("headers");
        QTest::addColumn<bool>("switchOn");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("slug");
        QTest::addColumn<QString>("message");
        const QList<QByteArray> standard{"default"};
        const QList<QByteArray> bearerOnly{"Authorization: Bearer TOKEN"};
        const auto row = [&](const char* name, const QByteArray& method, const QByteArray& target,
                             const QByteArray& body, int status, const char* slug, const char* message,
                             const QList<QByteArray>& headers = {"default"}, bool on = true) {
            QTest::newRow(name) << method << target << body << headers << on << status << QString::fromUtf8(slug)
                                << QString::fromUtf8(message);
        };
        const char* const unauthorized = "A valid local API bearer token is required.";
        const char* const endpoint = "Endpoint not found.";
        const char* const session = "Session not found.";
        // The pipeline.
        row("switch off, before the token", "GET", "/api/v1/status", "", 403, "disabled",
            "The local API is disabled in Settings.", {}, false);
        // The row above sends no token either and gets 403, so the switch is looked at before the
        // token.
        row("no authorization", "GET", "/api/v1/status", "", 401, "unauthorized", unauthorized, {});
        // The scheme has to be spelled "Bearer" and be followed by exactly one space.
        row("lower-case scheme", "GET", "/api/v1/status", "", 401, "unauthorized", unauthorized,
            {"Authorization: bearer TOKEN"});
        row("two spaces", "GET", "/api/v1/status", "", 401, "unauthorized", unauthorized,
            {"Authorization: Bearer  TOKEN"});
        // The filled header holds the right token plus an x, so matching only its beginning would
        // let it in.
        row("token and one more character", "GET", "/api/v1/status", "", 401, "unauthorized", unauthorized,
            {"Authorization: Bearer TOKENx"});
        row("token cut short", "GET", "/api/v1/status", "", 401, "unauthorized", unauthorized,
            {"Authorization: Bearer TOKEN-CUT"});
        row("POST without a content type", "POST", "/api/v1/sessions", "{}", 400, "content_type",
            "POST requests require application/json.", bearerOnly);
        row("POST with a text content type", "POST", "/api/v1/sessions", "{}", 400, "content_type",
            "POST requests require application/json.", {"Authorization: Bearer TOKEN", "Content-Type: text/plain"});
        // An unknown endpoint is asked for on purpose: 404 proves that the content type passed,
        // and nothing is created.
        row("capitals and a charset pass", "POST", "/api/v1/nothing", "{}", 404, "not_found", endpoint,
            {"Authorization: Bearer TOKEN", "Content-Type: APPLICATION/JSON ; charset=utf-8"});
        row("DELETE needs no content type", "DELETE", "/api/v1/sessions/unknown", "", 404, "not_found", session,
            bearerOnly);
        // An array and a bare text are valid JSON, but a body has to be an object; broken JSON
        // gets the same answer.
        row("body an array", "POST", "/api/v1/sessions", "[]", 400, "malformed", "Expected a JSON object.");
        row("body not JSON", "POST", "/api/v1/sessions", "{", 400, "malformed", "Expected a JSON object.");
        row("body a fragment", "POST", "/api/v1/sessions", "\"text\"", 400, "malformed", "Expected a JSON object.");
        row("repeated query item", "GET", "/api/v1/sessions?status=idle&status=idle", "", 400, "query",
            "Query parameters need one value each.");
        row("query item without =", "GET", "/api/v1/sessions?archived", "", 400, "query",
            "Query parameters need one value each.");
        // The route table.
        row("the API's root", "GET", "/api/v1", "", 404, "not_found", endpoint);
        row("a trailing slash", "GET", "/api/v1/sessions/", "", 404, "not_found", endpoint);
        row("unknown resource", "GET", "/api/v1/nothing", "", 404, "not_found", endpoint);
        row("PUT on the sessions", "PUT", "/api/v1/sessions", "{}", 404, "not_found", session);
        row("screen of an unknown session", "GET", "/api/v1/sessions/unknown/screen", "", 404, "not_found", session);
        row("unknown action", "GET", "/api/v1/sessions/CHAT/nothing", "", 404, "not_found", endpoint);
        row("POST on a session", "POST", "/api/v1/sessions/CHAT", "{}", 404, "not_found", endpoint);
        // The session list.
        row("kind", "GET", "/api/v1/sessions?kind=files", "", 400, "kind", "Kind must be chat or terminal.");
        row("status", "GET", "/api/v1/sessions?status=busy", "", 400, "status", "Unknown session status.");
        // With the equals sign the item has one value, an empty one, so it passes the general
        // query check and is refused by the parameter's own rule.
        row("archived empty", "GET", "/api/v1/sessions?archived=", "", 400, "archived", "Archived must be 0 or 1.");
        row("archived 2", "GET", "/api/v1/sessions?archived=2", "", 400, "archived", "Archived must be 0 or 1.");
        row("workspace not open", "GET", "/api/v1/sessions?workspace=%2Fno%2Fsuch%2Ffolder", "", 404,
            "workspace_not_found", "Open that workspace in Ormiva first.");
        // Messages.
        row("message to a terminal", "POST", "/api/v1/sessions/TERM/messages", R"({"text":"hi"})", 404, "not_found",
            "Terminal sessions do not accept chat messages.");
        row("message without text", "POST", "/api/v1/sessions/CHAT/messages", "{}", 400, "malformed", "Missing text.");
        row("blank text", "POST", "/api/v1/sessions/CHAT/messages", R"({"text":" \n"})", 400, "malformed",
            "text must be a nonempty string.");
        row("text a number", "POST", "/api/v1/sessions/CHAT/messages", R"({"text":5})", 400, "malformed",
            "text must be a nonempty string.");
        row("attachments a text", "POST", "/api/v1/sessions/CHAT/messages", R"({"text":"hi","attachments":"/x"})", 400,
            "malformed", "attachments must be an array of strings.");
        // The body is well formed, so a bad path gives 422 and not 400. A path is refused when it
        // is relative or when nothing can be read there.
        row("relative attachment", "POST", "/api/v1/sessions/CHAT/messages",
            R"({"text":"hi","attachments":["README"]})", 422, "attachment",
            "Attachment paths must be absolute and readable.");
        row("missing attachment", "POST", "/api/v1/sessions/CHAT/messages",
            R"({"text":"hi","attachments":["/no/such/file"]})", 422, "attachment",
            "Attachment paths must be absolute and readable.");
        // Approvals, transcripts, interrupts.
        row("approval not pending", "POST", "/api/v1/sessions/CHAT/approvals/A1", R"({"decision":"allow"})", 404,
            "not_found", "Approval not found.");
        row("transcript of a terminal", "GET", "/api/v1/sessions/TERM/transcript", "", 404, "not_found",
            "Terminal sessions do not have a chat transcript.");
        // 0 and 1001 lie just outside the range, one on either side, and the empty value shows
        // that a given parameter is parsed even when nothing follows the equals sign.
        row("transcript last 0", "GET", "/api/v1/sessions/CHAT/transcript?last=0", "", 400, "query",
            "Expected an integer from 1 to 1000.");
        row("transcript last 1001", "GET", "/api/v1/sessions/CHAT/transcript?last=1001", "", 400, "query",
            "Expected an integer from 1 to 1000.");
        row("transcript last empty", "GET", "/api/v1/sessions/CHAT/transcript?last=", "", 400, "query",
            "Expected an integer from 1 to 1000.");
        row("interrupt of a stopped terminal", "POST", "/api/v1/sessions/TERM/interrupt", "{}", 409, "exited",
            "The terminal is not running.");
        // Waits and terminals.
        row("wait until busy", "GET", "/api/v1/sessions/CHAT/wait?until=busy", "", 400, "until",
            "Until must be idle, needs-you or exited.");
        row("wait timeout 301", "GET", "/api/v1/sessions/CHAT/wait?timeout=301", "", 400, "query",
            "Expected an integer from 0 to 300.");
        row("screen of a chat", "GET", "/api/v1/sessions/CHAT/screen", "", 404, "not_found",
            "Session is not a terminal.");
        row("input to a chat", "POST", "/api/v1/sessions/CHAT/input", R"({"text":"ls"})", 404, "not_found",
            "Session is not a terminal.");
        // Reading and writing fail differently on the same terminal: its screen is "starting", its
        // input "exited".
        row("screen of a terminal never shown", "GET", "/api/v1/sessions/TERM/screen", "", 409, "starting",
            "The terminal screen is not ready.");
        row("input to a terminal not running", "POST", "/api/v1/sessions/TERM/input", R"({"text":"ls"})", 409, "exited",
            "The terminal is not running.");
        // A field set to null still counts as provided, so this is a request with both.
        row("input of both, one null", "POST", "/api/v1/sessions/TERM/input", R"({"text":null,"keys":["tab"]})", 400,
            "input", "Provide exactly one of text or keys.");
        // The same terminal gives 409 to valid input, so 400 shows that the keys are parsed first.
        // One unknown key refuses the list, although "tab" before it is known.
        row("unknown key before the terminal is asked", "POST", "/api/v1/sessions/TERM/input",
            R"({"keys":["tab","Enter"]})", 400, "key", "Unknown terminal key: Enter.");
        // Creation.
        const QByteArray ws = "\"workspace\":\"WS\"";
        // Required fields are reported one at a time. {} names the workspace, adding it names the
        // kind, and adding that names the engine.
        row("create without workspace or kind", "POST", "/api/v1/sessions", "{}", 400, "malformed",
            "Missing workspace.");
        row("create in a folder not open", "POST", "/api/v1/sessions", R"({"workspace":"/no/such"})", 404,
            "workspace_not_found", "Open that workspace in Ormiva first.");
        row("create without kind", "POST", "/api/v1/sessions", "{" + ws + "}", 400, "malformed", "Missing kind.");
        row("create a pane", "POST", "/api/v1/sessions", "{" + ws + R"(,"kind":"files"})", 400, "kind",
            "Kind must be chat or terminal.");
        row("create without engine", "POST", "/api/v1/sessions", "{" + ws + R"(,"kind":"chat"})", 400, "malformed",
            "Missing engine.");
        // The shell has no install hint, so nothing follows the colon.
        row("chat with a shell", "POST", "/api/v1/sessions", "{" + ws + R"(,"kind":"chat","engine":"shell"})", 422,
            "engine_unavailable", "Install: ");
        // This engine is installed, through the variable set in initTestCase(), so the refusal
        // concerns the kind of session and not a missing program.
        row("chat on a terminal-only engine", "POST", "/api/v1/sessions",
            "{" + ws + R"(,"kind":"chat","engine":"kimi"})", 422, "chat_unavailable",
            "This engine supports terminal sessions only.");
        row("unknown mode", "POST", "/api/v1/sessions", "{" + ws + R"(,"kind":"chat","engine":"claude","mode":"yolo"})",
            400, "mode", "Unknown approval mode.");
        row("blank title", "POST", "/api/v1/sessions", "{" + ws + R"(,"kind":"chat","engine":"claude","title":" "})",
            400, "malformed", "title must be a nonempty string.");
        row("prompt a number", "POST", "/api/v1/sessions", "{" + ws + R"(,"kind":"chat","engine":"claude","prompt":1})",
            400, "malformed", "prompt must be a string.");
        row("worktree a text", "POST", "/api/v1/sessions",
            "{" + ws + R"(,"kind":"chat","engine":"claude","worktree":"yes"})", 400, "malformed",
            "worktree must be a boolean.");
        // PLAIN is an open workspace, so the request gets past the workspace lookup and fails on
        // the repository.
        row("worktree outside git", "POST", "/api/v1/sessions",
            R"({"workspace":"PLAIN","kind":"chat","engine":"claude","worktree":true})", 422, "worktree",
            "This workspace is not a Git repository.");
        // The mode is refused for being given at all, and not for being unknown as in the row for
        // "yolo".
        row("terminal with the default mode", "POST", "/api/v1/sessions",
            "{" + ws + R"(,"kind":"terminal","engine":"shell","mode":"supervised"})", 422, "terminal_options",
            "Mode, model, effort and agent are chat options.");
        row("effort outside Claude Code's five", "POST", "/api/v1/sessions",
            "{" + ws + R"(,"kind":"chat","engine":"claude","effort":"ultra"})", 422, "effort",
            "Unsupported reasoning effort for this engine.");
        // No match, two matches and a match in another case give the same answer: the name has to
        // fit exactly one agent, letter for letter.
        row("agent nobody has", "POST", "/api/v1/sessions",
            "{" + ws + R"(,"kind":"chat","engine":"claude","agent":"Nobody"})", 404, "agent_not_found",
            "Expected one agent with that name.");
        row("agent name of two", "POST", "/api/v1/sessions",
            "{" + ws + R"(,"kind":"chat","engine":"claude","agent":"Twin"})", 404, "agent_not_found",
            "Expected one agent with that name.");
        row("agent name in another case", "POST", "/api/v1/sessions",
            "{" + ws + R"(,"kind":"chat","engine":"claude","agent":"coder"})", 404, "agent_not_found",
            "Expected one agent with that name.");
        // Coder is found, since it is unique, and then refused because it runs on codex while the
        // request asks for claude.
        row("agent of another engine", "POST", "/api/v1/sessions",
            "{" + ws + R"(,"kind":"chat","engine":"claude","agent":"Coder"})", 422, "agent_engine",
            "The engine must match the named agent.");
        // Routines.
        row("routines written to", "POST", "/api/v1/routines/none", "{}", 405, "read_only",
            "Routine endpoints are read-only.");
        // initTestCase() attaches no routine store, which the API reports with 503 and not as an
        // unknown endpoint.
        row("routines without their store", "GET", "/api/v1/routines", "", 503, "starting",
            "Routine history is not ready.");
    }
    void refusals() {
        QFETCH(QByteArray, method);
        QFETCH(QByteArray, target);
        QFETCH(QByteArray, body);
        QFETCH(QList<QByteArray>, headers);
        QFETCH(bool, switchOn);
        QFETCH(int, status);
        QFETCH(QString, slug);
        QFETCH(QString, message);
        // api.json is read while the switch is on, since it is withdrawn when the switch is off. A
        // port of 0 means that it could not be read.
        const APIClient client = stores_.client();
        QVERIFY(client.port != 0);
        // Filling happens before the request is built, so its Content-Length counts the real ids.
        // "WS" is matched with its quotes to leave those letters alone elsewhere.
        const auto fill = [&](QByteArray text) {
            return text.replace("CHAT", chatId_.toUtf8())
                .replace("TERM", terminalId_.toUtf8())
                .replace("PLAIN", plainWorkspace_.toUtf8())
                .replace("\"WS\"", '"' + stores_.workspaceId() + '"')
                .replace("TOKEN", client.token);
        };
        for (QByteArray& header : headers) header = fill(header);
        // Absent headers mean the defaults, while an empty list means none at all; the rows
        // without authorization need the second.
        const std::optional<QList<QByteArray>> given =
            headers == QList<QByteArray>{"default"} ? std::nullopt : std::optional(headers);
        // The listener asks for this flag through a callback. It is set back before the
        // comparisons, because a failing QCOMPARE leaves the function and would keep the API off
        // for the next rows.
        stores_.apiOn = switchOn;
        const APIAnswer answer = client.raw(method, fill(target), fill(body), given);
        stores_.apiOn = true;
        QCOMPARE(answer.status, status);
        QCOMPARE(QString::fromStdString(answer.slug()), slug);
        QCOMPARE(QString::fromStdString(answer.message()), message);
        QCOMPARE(answer.body.size(), std::size_t(2));
        // No refusal made a lane.
        QCOMPARE(stores_.lanes->mcpSessions().size(), 2);
    }

    void installHintAfterInstall() {
        const APIAnswer answer = stores_.client().call(
            "POST", "/api/v1/sessions",
            {{"workspace", stores_.core.workspace.path.toStdString()}, {"kind", "chat"}, {"engine", "gemini"}});
        QCOMPARE(answer.status, 422);
        QCOMPARE(QString::fromStdString(answer.message()),
                 QStringLiteral("Install: ") + EngineCards::install(Engine(Engine::geminiCli)));
        // Without this check an empty hint would make the comparison above hold for a bare
        // "Install: ".
        QVERIFY(!EngineCards::install(Engine(Engine::geminiCli)).isEmpty());
    }

    void readsStatusEnginesAndWorkspaces() {
        const APIClient client = stores_.client();
        const APIAnswer status = client.call("GET", "/api/v1/status");
        QCOMPARE(status.status, 200);
        QCOMPARE(status.body["app"], "Ormiva");
        QCOMPARE(status.body["pid"], ::getpid());
        QCOMPARE(status.body["workspaces"], 2);
        QCOMPARE(status.body["sessions"], 2);
        QVERIFY(status.body["uptimeSeconds"].get<double>() >= 0);
        QVERIFY(status.body["version"].is_string());

        const APIAnswer engines = client.call("GET", "/api/v1/engines");
        QCOMPARE(engines.status, 200);
        // Checked first because indexing a constant JSON array past its end is undefined.
        QVERIFY(engines.body.size() >= 10);
        for (int i = 0; i < 10; ++i) QCOMPARE(engines.body[i]["id"], binaryName(knownEngines()[i]).toStdString());
        // An id that is not listed comes back as null, which fails the comparisons below.
        const auto engine = [&](const char* id) {
            for (const json& entry : engines.body)
                if (entry["id"] == id) return entry;
            return json();
        };
        QCOMPARE(engine("claude")["installed"], true);
        QCOMPARE(engine("claude")["kinds"], json({"chat", "terminal"}));
        QCOMPARE(engine("kimi")["kinds"], json({"terminal"}));
        QCOMPARE(engine("gemini")["installed"], false);
        QCOMPARE(engine("gemini")["kinds"], json::array());
        QCOMPARE(engine("gemini")["name"], "Gemini CLI");

        const APIAnswer workspaces = client.call("GET", "/api/v1/workspaces");
        QCOMPARE(workspaces.status, 200);
        QCOMPARE(workspaces.body.size(), std::size_t(2));
        for (const json& workspace : workspaces.body) {
            const bool git = workspace["id"] == stores_.workspaceId().toStdString();
            QCOMPARE(workspace["gitRoot"].is_null(), !git);
        }
    }

    // The workspace argument is an id or a folder, "~", "..", and links resolved.
    void sessionListFilters() {
        const APIClient client = stores_.client();
        const QByteArray path = stores_.core.workspace.path.toUtf8();
        // Kept in the plain workspace's folder but pointing at the repository: two sessions are
        // expected for it, so the link is resolved before folders are compared.
        const QString link = plainFolder_.filePath(QStringLiteral("link-to-repository"));
        QVERIFY(QFile::link(stores_.core.workspace.path, link));
        // The two lanes differ in kind and in status, so each such filter leaves one. For a
        // repository at /a/r the spelled-out folder is /a/r/../r/., which comes down to /a/r. The
        // plain workspace is open but has no lanes, so 0 is a valid answer there and no refusal.
        const struct {
            QByteArray query;
            int count;
        } cases[] = {
            {"", 2},
            {"?kind=chat", 1},
            {"?kind=terminal", 1},
            {"?status=starting", 1},
            {"?status=idle", 1},
            {"?workspace=" + QUrl::toPercentEncoding(stores_.core.workspace.id), 2},
            {"?workspace=" + QUrl::toPercentEncoding(path + "/../" + QFileInfo(path).fileName() + "/."), 2},
            {"?workspace=" + QUrl::toPercentEncoding(link), 2},
            {"?workspace=" + QUrl::toPercentEncoding(plainWorkspace_), 0},
        };
        for (const auto& row : cases) {
            const APIAnswer answer = client.call("GET", "/api/v1/sessions" + row.query);
            QVERIFY2(answer.status == 200, row.query.constData());
            QVERIFY2(answer.body.size() == std::size_t(row.count),
                     (row.query + " " + answer.body.dump().c_str()).constData());
        }
    }

    // Before the stores are attached, and before the core client is.
    void notReady() {
        ServerFixture bare;
        APIClient client(bare.server->localAPI().discovery());
        QCOMPARE(client.call("GET", "/api/v1/status").message(), "The core client is not ready.");
        QCOMPARE(client.call("POST", "/api/v1/sessions", json::object()).message(), "Session stores are not ready.");
        // Taking the stores away makes even an unknown endpoint answer "starting" with 500, so
        // this check comes before the route table. The client goes on with the port and token it
        // read before.
        bare.server->localAPI().attach(nullptr, nullptr);
        const APIAnswer answer = client.call("GET", "/api/v1/nothing");
        QCOMPARE(answer.status, 500);
        QCOMPARE(answer.slug(), "starting");
        QCOMPARE(answer.message(), "Ormiva is still attaching its session stores.");
    }

    // Steps that a listener never lets through: a body over the limit, and the switch turned off
    // between the bearer check and the route.
    void pipelineEdges() {
        QTemporaryDir dir;
        bool on = true;
        LocalAPI api(dir.path(), [&] { return on; });
        api.listen(4321);
        // Requests are handed to receive() without a socket in between, so the header names are
        // written in lower case by hand.
        const QHash<QString, QString> headers{
            {QStringLiteral("authorization"), "Bearer " + QString::fromLatin1(api.token())},
            {QStringLiteral("content-type"), QStringLiteral("application/json")}};
        std::optional<MCPHTTPReply> reply;
        const auto keep = [&](const MCPHTTPReply& answer) { reply = answer; };
        const auto request = [&](const QString& method, const QByteArray& body) {
            return MCPHTTPRequest{method, QStringLiteral("/api/v1/status"), headers, body, MCPHTTPBody::read(body)};
        };
        // One byte over the limit. The spaces are no JSON object either, so "body_too_large" shows
        // that the size is checked before the content, and the answer comes before receive()
        // returns.
        api.receive(request(QStringLiteral("POST"), QByteArray(LocalAPI::bodyLimit + 1, ' ')), keep);
        QVERIFY(reply);
        QCOMPARE(reply->status, 400);
        QCOMPARE((*reply->body)["error"], "body_too_large");
        QCOMPARE((*reply->body)["message"], "JSON bodies must not exceed 256 KB.");
        reply.reset();
        // 2 bytes of object plus the limit less 2 of spaces give exactly the limit, and JSON
        // allows blanks after the value.
        api.receive(request(QStringLiteral("POST"), "{}" + QByteArray(LocalAPI::bodyLimit - 2, ' ')), keep);
        // A body at the limit passes the check; the rest answers on a later turn of the loop.
        QVERIFY(!reply);
        QTRY_VERIFY(reply.has_value());
        QCOMPARE((*reply->body)["error"], "starting");
        reply.reset();
        // receive() returns with the bearer check done and the route still to come, so switching
        // off on the next line falls between the two. The wording differs from the refusal of the
        // first check, which names the Settings.
        api.receive(request(QStringLiteral("GET"), {}), keep);
        on = false;
        QTRY_VERIFY(reply.has_value());
        QCOMPARE(reply->status, 403);
        QCOMPARE((*reply->body)["message"], "The local API is disabled.");
    }

    // An invalid QVariant stands for a parameter that was not given and yields the fallback 7
    // passed by integerParser(); an empty string is a given value and is refused.
    void integerParser_data() {
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<QString>("expected");
        const QString refusal = QStringLiteral("400 query: Expected an integer from -5 to 1000.");
        QTest::newRow("absent") << QVariant() << QStringLiteral("7");
        QTest::newRow("lowest") << QVariant(QStringLiteral("-5")) << QStringLiteral("-5");
        QTest::newRow("highest") << QVariant(QStringLiteral("1000")) << QStringLiteral("1000");
        // The number is what counts and not its spelling: a sign and leading zeros are accepted,
        // so 007 gives 7 and -0 gives 0.
        QTest::newRow("plus sign") << QVariant(QStringLiteral("+12")) << QStringLiteral("12");
        QTest::newRow("leading zeros") << QVariant(QStringLiteral("007")) << QStringLiteral("7");
        QTest::newRow("minus zero") << QVariant(QStringLiteral("-0")) << QStringLiteral("0");
        QTest::newRow("empty") << QVariant(QString()) << refusal;
        QTest::newRow("above") << QVariant(QStringLiteral("1001")) << refusal;
        QTest::newRow("below") << QVariant(QStringLiteral("-6")) << refusal;
        QTest::newRow("sign alone") << QVariant(QStringLiteral("+")) << refusal;
        QTest::newRow("two signs") << QVariant(QStringLiteral("+-1")) << refusal;
        // Blanks are not trimmed, and other notations are refused even where their value would
        // fit: 0x10 is 16 and 1e3 is 1000.
        QTest::newRow("blank before") << QVariant(QStringLiteral(" 5")) << refusal;
        QTest::newRow("blank after") << QVariant(QStringLiteral("5 ")) << refusal;
        QTest::newRow("hexadecimal") << QVariant(QStringLiteral("0x10")) << refusal;
        QTest::newRow("exponent") << QVariant(QStringLiteral("1e3")) << refusal;
        QTest::newRow("fraction") << QVariant(QStringLiteral("5.0")) << refusal;
        // U+0665 is a digit five in Unicode, but only the ASCII digits count.
        QTest::newRow("Arabic-Indic digit") << QVariant(QStringLiteral("\u0665")) << refusal;
        // 2 to the power 63, one more than a signed 64-bit integer holds; it has to be refused and
        // must not wrap into the range.
        QTest::newRow("past 64 bits") << QVariant(QStringLiteral("9223372036854775808")) << refusal;
    }
    void integerParser() {
        QFETCH(QVariant, value);
        QFETCH(QString, expected);
        const std::optional<QString> text = value.isValid() ? std::optional(value.toString()) : std::nullopt;
        QCOMPARE(outcome([&] { return QString::number(LocalAPI::integer(text, 7, -5, 1000)); }), expected);
    }

    // "none" stands for a field that is absent, an empty expected text for one that is present and
    // empty. The key is k wherever a body has a field, so it also shows up in the refusals.
    void bodyParsers_data() {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("parser");
        QTest::addColumn<QString>("expected");
        const auto row = [](const char* name, const char* body, const char* parser, const char* expected) {
            QTest::newRow(name) << QByteArray(body) << QString::fromUtf8(parser) << QString::fromUtf8(expected);
        };
        row("text absent", "{}", "text", "none");
        // Blanks decide only whether the text is refused; an accepted one keeps them on both
        // sides.
        row("text kept whole", R"({"k":"  a \n"})", "text", "  a \n");
        row("text blank", R"({"k":" \n\t"})", "text", "400 malformed: k must be a nonempty string.");
        row("text empty", R"({"k":""})", "text", "400 malformed: k must be a nonempty string.");
        // Null is a value of the wrong type here and not the same as leaving the field out.
        row("text null", R"({"k":null})", "text", "400 malformed: k must be a nonempty string.");
        row("empty text allowed", R"({"k":""})", "empty text", "");
        row("number for a text allowing empty", R"({"k":1})", "empty text", "400 malformed: k must be a string.");
        row("boolean absent", "{}", "boolean", "none");
        row("boolean false", R"({"k":false})", "boolean", "false");
        row("boolean 1", R"({"k":1})", "boolean", "400 malformed: k must be a boolean.");
        row("boolean text", R"({"k":"true"})", "boolean", "400 malformed: k must be a boolean.");
        row("strings absent", "{}", "strings", "none");
        row("strings empty", R"({"k":[]})", "strings", "");
        row("strings", R"({"k":["a","b"]})", "strings", "a|b");
        row("strings with a number", R"({"k":["a",1]})", "strings", "400 malformed: k must be an array of strings.");
        row("strings an object", R"({"k":{}})", "strings", "400 malformed: k must be an array of strings.");
    }
    void bodyParsers() {
        QFETCH(QByteArray, body);
        QFETCH(QString, parser);
        QFETCH(QString, expected);
        const json object = json::parse(body.toStdString());
        // Brings the three result types to one text. The branches are chosen at compile time,
        // because join() would not compile for a bool and a list cannot be returned as a QString.
        const auto shown = [](const auto& value) {
            if (!value) return QStringLiteral("none");
            if constexpr (std::is_same_v<std::decay_t<decltype(*value)>, bool>)
                return *value ? QStringLiteral("true") : QStringLiteral("false");
            else if constexpr (std::is_same_v<std::decay_t<decltype(*value)>, QStringList>)
                return value->join(u'|');
            else
                return *value;
        };
        QCOMPARE(outcome([&] {
                     if (parser == QLatin1String("text")) return shown(LocalAPI::optionalString(object, "k", false));
                     if (parser == QLatin1String("empty text"))
                         return shown(LocalAPI::optionalString(object, "k", true));
                     if (parser == QLatin1String("boolean")) return shown(LocalAPI::boolean(object, "k"));
                     // A parser name that matches none of the above ends up here, so a misspelt
                     // one in the table would test strings().
                     return shown(LocalAPI::strings(object, "k"));
                 }),
                 expected);
    }

    void terminalInput_data() {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("expected");
        const auto row = [](const char* name, const char* body, const QString& expected) {
            QTest::newRow(name) << QByteArray(body) << expected;
        };
        // Hexadecimal with blanks keeps control bytes legible: "ls" becomes "6c 73".
        const auto bytes = [](const QByteArray& raw) { return QString::fromLatin1(raw.toHex(' ')); };
        // Gives 6c 73 20 2d 6c with no 0a after it; a caller who wants the line run has to send
        // the line feed or the enter key.
        row("text without a line feed added", R"({"text":"ls -l"})", bytes("ls -l"));
        row("empty text", R"({"text":""})", bytes(""));
        row("text in UTF-8", R"({"text":"é"})", bytes("\xc3\xa9"));
        // Keys are joined in the order given: 1b for escape, then 0a, since enter sends a line
        // feed and not a carriage return.
        row("escape then enter", R"({"keys":["escape","enter"]})", bytes("\x1b\n"));
        // These keys send escape sequences, an escape byte and a bracket first: up is 1b 5b 41.
        row("every arrow and page key",
            R"({"keys":["up","down","right","left","home","end","delete","page-up","page-down"]})",
            bytes("\x1b[A\x1b[B\x1b[C\x1b[D\x1b[H\x1b[F\x1b[3~\x1b[5~\x1b[6~"));
        // A control key sends the position of its letter in the alphabet: c is 3, d is 4, z is 26
        // or 1a, and l is 12 or 0c. Tab is 09 and backspace 7f, not 08.
        row("control keys", R"({"keys":["ctrl-c","ctrl-d","ctrl-z","ctrl-l","tab","backspace"]})",
            bytes("\x03\x04\x1a\x0c\t\x7f"));
        row("neither", "{}", QStringLiteral("400 input: Provide exactly one of text or keys."));
        row("both", R"({"text":"a","keys":["tab"]})",
            QStringLiteral("400 input: Provide exactly one of text or keys."));
        // An empty list counts as given, so it passes the check for exactly one field and gets its
        // own refusal; an empty text is accepted.
        row("no keys", R"({"keys":[]})", QStringLiteral("400 input: Provide at least one key."));
        row("capital key", R"({"keys":["Escape"]})", QStringLiteral("400 key: Unknown terminal key: Escape."));
        row("keys a text", R"({"keys":"tab"})", QStringLiteral("400 malformed: keys must be an array of strings."));
        row("text null", R"({"text":null})", QStringLiteral("400 malformed: text must be a string."));
    }
    void terminalInput() {
        QFETCH(QByteArray, body);
        QFETCH(QString, expected);
        QCOMPARE(
            outcome([&] { return QString::fromLatin1(LocalAPI::input(json::parse(body.toStdString())).toHex(' ')); }),
            expected);
    }
};

ORMIVA_TEST_GUILESS_MAIN(LocalAPIRequestsTest)
#include "local_api_requests_test.moc"
