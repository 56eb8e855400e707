/*
 * Runs the stdio transport against real child processes: a scripted Python server whose first
 * argument picks its behaviour, and a Node server from an npm package. Only initialize() starts
 * the child, so tests complete that handshake before they expect a call to succeed. Results come
 * through callbacks, which the tests either wait for or collect while several calls are open. For
 * shutdown, the child itself reports the process ids of its group, and the tests then poll until
 * each of them is gone.
 */
#include <QtTest>

#include "connectors/MCPStdioUpstream.h"
#include "connectors/MCPTestSupport.h"
#include "support/ProcessGone.h"
#include "support/TestRegistry.h"
#include "test_paths.h"

#include <QPointer>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <csignal>

using nlohmann::json;

namespace {

QString scriptedServer() {
    return QString::fromStdString(KELVARAN_FIXTURES_DIR) + QStringLiteral("/mcp_stdio_server.py");
}

// The package is looked up in the node_modules folder beside the fixtures, so it has to be
// installed there before everythingServer() can run.
QString everythingServerScript() {
    return QString::fromStdString(KELVARAN_FIXTURES_DIR) +
           QStringLiteral("/../node_modules/@modelcontextprotocol/server-everything/dist/index.js");
}

// Gone, or a zombie nobody reaped yet: either way it runs no more.
QString callText(const MCPResult<json>& result) {
    // A failure comes back as its text, so a failed call shows its reason in the comparison that
    // follows.
    if (!result.ok()) return result.error().text;
    // Meant for tools whose result begins with a text item: the const operator[] does not check
    // that the keys are there.
    return QString::fromStdString(result.value()["content"][0]["text"].get<std::string>());
}

// A client of the scripted server with short limits, recording every disconnect it reports.
struct ScriptedClient {
    // The scenario goes first on the command line and extra follows it. Without an argument the
    // limits are the defaults of MCPStdioLimits, so a test that needs short waits passes
    // shortLimits().
    ScriptedClient(const QString& scenario, MCPStdioLimits limits = {}, QStringList extra = {},
                   QHash<QString, QString> env = {}, QString command = scriptedServer())
        : upstream(command, QStringList{scenario} + extra, env, std::move(limits)) {
        // The callback captures this, so the client has to stay at its address. The tests keep it
        // as a local or behind a unique_ptr.
        upstream.onDisconnect = [this](const QString& reason) { disconnects.append(reason); };
    }
    MCPResult<std::monostate> initialize() {
        return awaitResult<std::monostate>([&](auto done) { upstream.initialize(done); });
    }
    // Waits for the outcome, so two calls made this way are never open together. Tests that need
    // several open calls use upstream.callTool() directly.
    MCPResult<json> call(const char* name, json args = json::object()) {
        return awaitResult<json>([&](auto done) { upstream.callTool(QString::fromUtf8(name), args, done); });
    }
    MCPStdioUpstream upstream;
    QStringList disconnects;
};

MCPStdioLimits shortLimits() {
    MCPStdioLimits limits;
    // Long enough for the scripted server to start on a loaded machine, short enough to wait for.
    limits.requestTimeoutMs = 10000;
    // Kept short for the rows whose server ignores SIGTERM and has to be killed.
    limits.killDelayMs = 100;
    return limits;
}

}  // namespace

class MCPStdioUpstreamTest : public QObject {
    Q_OBJECT

private slots:
    // Each row: the scenario, the tools called at once after the handshake, the outcome of the
    // handshake and of each call ("ok" or a pattern of the failure), and the disconnect reported.
    void scriptedChildren_data() {
        QTest::addColumn<QString>("scenario");
        QTest::addColumn<QStringList>("calls");
        QTest::addColumn<QString>("handshake");
        QTest::addColumn<QStringList>("outcomes");
        QTest::addColumn<QString>("disconnect");
        const QString invalid = QStringLiteral("Invalid upstream JSON-RPC response");
        // The banner breaks the very first reply, so the handshake fails and the same text is
        // reported as the disconnect. There are no calls to make.
        QTest::newRow("banner line") << "banner" << QStringList{} << invalid << QStringList{} << invalid;
        // The timeout is not confined to the silent request: both open calls fail with the same
        // text, and the disconnect is reported once.
        QTest::newRow("silent request ends the connection")
            << "plain" << QStringList{"silent", "pair"} << "ok"
            << QStringList{"Upstream request timed out", "Upstream request timed out"} << "Upstream request timed out";
        // The end of stdout and the end of the process can be noticed in either order, so the
        // pattern accepts both texts.
        QTest::newRow("exit") << "plain" << QStringList{"exit"} << "ok"
                              << QStringList{"Connector process (closed stdout|exited)"}
                              << "Connector process (closed stdout|exited)";
        QTest::newRow("reply over chunks")
            << "chunks" << QStringList{"x", "x"} << "ok" << QStringList{"ok", "ok"} << "";
        QTest::newRow("two replies in one write")
            << "plain" << QStringList{"pair", "pair"} << "ok" << QStringList{"ok", "ok"} << "";
        QTest::newRow("CR LF") << "crlf" << QStringList{"x"} << "ok" << QStringList{"ok"} << "";
        QTest::newRow("oversize line") << "huge" << QStringList{"x"} << "ok"
                                       << QStringList{"Upstream response exceeds 4 MB"}
                                       << "Upstream response exceeds 4 MB";
        // The parentheses are escaped because the outcomes are regular expressions. The second
        // call succeeds and no disconnect is expected, so an error reply leaves the connection
        // usable.
        QTest::newRow("error reply fails its request only")
            << "plain" << QStringList{"fail", "x"} << "ok" << QStringList{"Upstream JSON-RPC error \\(-32001\\)", "ok"}
            << "";
    }
    void scriptedChildren() {
        QFETCH(QString, scenario);
        QFETCH(QStringList, calls);
        QFETCH(QString, handshake);
        QFETCH(QStringList, outcomes);
        QFETCH(QString, disconnect);
        ScriptedClient client(scenario, shortLimits());
        QCOMPARE(failureText(client.initialize()), handshake);
        if (handshake == QLatin1String("ok")) {
            // The listing has to succeed in every scenario that gets through the handshake, so
            // what a row expects to go wrong must come from its calls.
            const auto listed =
                awaitResult<QList<MCPToolDescriptor>>([&](auto done) { client.upstream.listTools(done); });
            QVERIFY2(listed.ok(), qPrintable(failureText(listed)));
        }
        // Sized before the first call, so each callback fills the slot of its own index and
        // replies may arrive in any order.
        QList<std::optional<MCPResult<json>>> results(calls.size());
        // All calls go out before any reply is awaited, so they are open at the same time.
        for (qsizetype index = 0; index < calls.size(); ++index)
            client.upstream.callTool(calls.at(index), json::object(),
                                     [&results, index](MCPResult<json> result) { results[index] = std::move(result); });
        // The wait is well above the request timeout of 10 s, so a row that expects a timeout gets
        // its result in time. With no calls the condition holds at once.
        QVERIFY(QTest::qWaitFor(
            [&] { return std::all_of(results.begin(), results.end(), [](auto& r) { return r.has_value(); }); }, 60000));
        for (qsizetype index = 0; index < calls.size(); ++index) {
            const QString actual = failureText(*results.at(index));
            // Anchored, so the pattern must cover the whole text; a longer message that merely
            // contains the expected words does not pass.
            QVERIFY2(
                QRegularExpression(QRegularExpression::anchoredPattern(outcomes.at(index))).match(actual).hasMatch(),
                qPrintable(actual));
        }
        // For a row that expects no disconnect, a live group and one more successful call show
        // that the connection outlasted the calls.
        if (disconnect.isEmpty()) {
            QVERIFY(client.disconnects.isEmpty());
            QVERIFY(client.upstream.processGroup() > 0);
            QCOMPARE(failureText(client.call("x")), QStringLiteral("ok"));
        } else {
            // One report, however many calls failed with it.
            QCOMPARE(client.disconnects.size(), 1);
            QVERIFY2(QRegularExpression(QRegularExpression::anchoredPattern(disconnect))
                         .match(client.disconnects.first())
                         .hasMatch(),
                     qPrintable(client.disconnects.first()));
            // A call after the disconnect fails and does not start a new child.
            QCOMPARE(failureText(client.call("x")), QStringLiteral("Connector process is not running"));
        }
    }

    void onlyTheHandshakeStartsTheChild() {
        ScriptedClient client(QStringLiteral("plain"));
        QCOMPARE(failureText(client.call("x")), QStringLiteral("Connector process is not running"));
        // The refused call left no child behind; a group of 0 means that none is running.
        QCOMPARE(client.upstream.processGroup(), 0);
        QCOMPARE(failureText(client.initialize()), QStringLiteral("ok"));
        const qint64 group = client.upstream.processGroup();
        // A second handshake on a running child succeeds and keeps the process: the group compared
        // below is still the first one.
        QCOMPARE(failureText(client.initialize()), QStringLiteral("ok"));
        QCOMPARE(client.upstream.processGroup(), group);
    }

    void commandAndArgumentsArriveUnchanged() {
        QTemporaryDir folder;
        const QString command = folder.filePath(QStringLiteral("server with space.py"));
        QVERIFY(QFile::copy(scriptedServer(), command));
        // The copy is started directly as the command, so it needs the execute permission as well
        // as read.
        QVERIFY(QFile::setPermissions(command, QFile::ReadOwner | QFile::ExeOwner));
        // The application has the variable too, with another value, so the reply shows that the
        // connector's own setting wins over the inherited one.
        qputenv("ORMIVA_CONNECTOR_VARIABLE", "application");
        // A shell would cut the first argument at the semicolon, expand $HOME and drop the quotes.
        // The space in the command path tests the same for the program name.
        ScriptedClient client(QStringLiteral("plain"), {},
                              {QStringLiteral("a;b"), QStringLiteral("$HOME \"x\""), QString()},
                              {{QStringLiteral("ORMIVA_CONNECTOR_VARIABLE"), QStringLiteral("connector")}}, command);
        QCOMPARE(failureText(client.initialize()), QStringLiteral("ok"));
        QCOMPARE(callText(client.call("argv")), QStringLiteral("[\"a;b\", \"$HOME \\\"x\\\"\", \"\"]"));
        QCOMPARE(callText(client.call("env", {{"name", "ORMIVA_CONNECTOR_VARIABLE"}})), QStringLiteral("connector"));
    }

    void restartBudget() {
        QDateTime now = QDateTime::fromSecsSinceEpoch(1800000000, Qt::UTC);
        MCPStdioLimits limits = shortLimits();
        // The clock reads the local variable by reference, so the test moves an hour without
        // waiting. The variable is declared before the client and so outlives it.
        limits.clock = [&now] { return now; };
        ScriptedClient client(QStringLiteral("plain"), limits);
        QCOMPARE(failureText(client.initialize()), QStringLiteral("ok"));
        // The first start is not a restart. The three here come at +600, +1200 and +1800 s and use
        // up the budget.
        for (int restart = 0; restart < 3; ++restart) {
            client.upstream.stop();
            now = now.addSecs(600);
            QCOMPARE(failureText(client.initialize()), QStringLiteral("ok"));
        }
        client.upstream.stop();
        // Still at +1800 s, so all three restarts lie within the hour and a fourth is refused.
        QCOMPARE(failureText(client.initialize()), QStringLiteral("Connector stopped after 3 restarts in one hour"));
        QCOMPARE(client.upstream.processGroup(), 0);
        // The first restart was at +600 s: an hour after it, one restart is free again.
        now = now.addSecs(600 + 3600 - 1800 - 1);
        // Now at +4199 s, which is 3599 s after the first restart.
        QCOMPARE(failureText(client.initialize()), QStringLiteral("Connector stopped after 3 restarts in one hour"));
        now = now.addSecs(1);
        // At +4200 s the first restart is exactly an hour old and no longer counts. The two
        // refused attempts must not have counted either, or the budget would still be full.
        QCOMPARE(failureText(client.initialize()), QStringLiteral("ok"));
        // Neither stop() nor a refused start is reported as a disconnect.
        QVERIFY(client.disconnects.isEmpty());
    }

    void stopLeavesNoProcessOfTheGroup_data() {
        QTest::addColumn<QString>("scenario");
        QTest::addColumn<bool>("destroy");
        QTest::newRow("stop") << "plain" << false;
        QTest::newRow("stop, SIGTERM ignored") << "stubborn" << false;
        QTest::newRow("application quit, SIGTERM ignored") << "stubborn" << true;
    }
    void stopLeavesNoProcessOfTheGroup() {
        QFETCH(QString, scenario);
        QFETCH(bool, destroy);
        // Held by pointer so that the destroy rows can end it with reset() in the middle of the
        // test.
        auto client = std::make_unique<ScriptedClient>(scenario, shortLimits());
        QCOMPARE(failureText(client->initialize()), QStringLiteral("ok"));
        // The reply holds two process ids separated by a space, and both have to be gone at the
        // end.
        const QStringList pids = callText(client->call("group")).split(u' ');
        QCOMPARE(pids.size(), 2);
        std::optional<MCPResult<json>> waiting;
        // This call gets no reply, so it is still open when the client is stopped or destroyed.
        client->upstream.callTool(QStringLiteral("silent"), json::object(),
                                  [&](MCPResult<json> r) { waiting = std::move(r); });
        if (destroy)
            client.reset();
        else
            client->upstream.stop();
        // No event loop has run since, so the open call must have been failed inside stop() or the
        // destructor.
        QVERIFY(waiting);
        QCOMPARE(failureText(*waiting), QStringLiteral("Connector disconnected"));
        for (const QString& pid : pids)
            QVERIFY2(QTest::qWaitFor([&] { return processGone(pid.toLongLong()); }, 30000), qPrintable(pid));
        // A stop the application asked for is not a disconnect. After reset() there is no list
        // left to look at.
        if (client) QVERIFY(client->disconnects.isEmpty());
    }

    // A retired client lives on through the grace after SIGTERM, so a server that takes a moment to
    // save can; it goes with the last process of its group. Rows: a server that ends on SIGTERM, and
    // one that ignores it until the SIGKILL.
    void retiringGivesTheGroupItsGrace_data() {
        QTest::addColumn<QString>("scenario");
        QTest::newRow("ends on SIGTERM") << "plain";
        QTest::newRow("SIGTERM ignored") << "stubborn";
    }
    void retiringGivesTheGroupItsGrace() {
        QFETCH(QString, scenario);
        // QPointer does not own the object; it turns null when the object is deleted. That is how
        // the test sees the retired client delete itself.
        QPointer<MCPStdioUpstream> upstream(new MCPStdioUpstream(scriptedServer(), {scenario}, {}, shortLimits()));
        QCOMPARE(failureText(awaitResult<std::monostate>([&](auto done) { upstream->initialize(done); })),
                 QStringLiteral("ok"));
        const auto group =
            awaitResult<json>([&](auto done) { upstream->callTool(QStringLiteral("group"), json::object(), done); });
        const QStringList pids = callText(group).split(u' ');
        QCOMPARE(pids.size(), 2);
        upstream->retire();
        // What a deletion right away would do happens now; the grace has not begun to count.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(upstream);
        // Checked for the stubborn server only, as the plain one may end on SIGTERM at any moment.
        // No event loop has run since retire(), so no timer can have fired yet.
        if (scenario == QLatin1String("stubborn"))
            for (const QString& pid : pids) QVERIFY2(!processGone(pid.toLongLong()), qPrintable(pid));
        QVERIFY(QTest::qWaitFor([&] { return !upstream; }, 30000));
        for (const QString& pid : pids)
            QVERIFY2(QTest::qWaitFor([&] { return processGone(pid.toLongLong()); }, 30000), qPrintable(pid));
    }

    // A server that exits by itself takes the children it left in its group along.
    void exitingLeaderEndsItsGroup() {
        ScriptedClient client(QStringLiteral("plain"), shortLimits());
        QCOMPARE(failureText(client.initialize()), QStringLiteral("ok"));
        const QStringList pids = callText(client.call("group")).split(u' ');
        QCOMPARE(pids.size(), 2);
        // The outcome of this call does not matter here; the disconnect awaited below marks the
        // exit.
        client.upstream.callTool(QStringLiteral("exit"), json::object(), [](MCPResult<json>) {});
        QVERIFY(QTest::qWaitFor([&] { return !client.disconnects.isEmpty(); }, 30000));
        for (const QString& pid : pids)
            QVERIFY2(QTest::qWaitFor([&] { return processGone(pid.toLongLong()); }, 30000), qPrintable(pid));
    }

    void everythingServer() {
        qputenv("ORMIVA_CONNECTOR_VARIABLE", "application");
        MCPStdioUpstream upstream(QStringLiteral("node"), {everythingServerScript(), QStringLiteral("stdio")},
                                  {{QStringLiteral("ORMIVA_CONNECTOR_VARIABLE"), QStringLiteral("connector")}});
        // The helper returns a description of the first difference, so a null string means that
        // everything matched. The check mark sends text beyond ASCII through the pipe and back.
        QCOMPARE(everythingPeerMismatch(upstream, QStringLiteral("hello ✓")), QString());
        const auto environment =
            awaitResult<json>([&](auto done) { upstream.callTool("get-env", json::object(), done); });
        // The tool returns the environment as JSON inside a text item, so it is parsed a second
        // time.
        const json variables = json::parse(callText(environment).toStdString());
        // The application's own value was set above, so this shows again that the connector's
        // value replaces the inherited one.
        QCOMPARE(variables["ORMIVA_CONNECTOR_VARIABLE"], "connector");
        upstream.stop();
    }
};

ORMIVA_TEST_GUILESS_MAIN(MCPStdioUpstreamTest)
#include "mcp_stdio_upstream_test.moc"
