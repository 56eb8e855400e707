/*
 * Runs one chat against a scripted engine and decides its two permission requests over HTTP, then
 * compares what the caller, the chat, the engine's input and the audit file each show. The script
 * stops at each request, so the steps must alternate: wait for a pending approval, decide it, wait
 * for the next. Session creation and waiting go through the in-process client, while decisions go
 * through an external curl process. The store fixture is shared by the whole class and must be
 * open before the first request.
 */
#include <QProcess>
#include <QtTest>

#include "connectors/ConnectorCall.h"
#include "localserver/LocalAPITestSupport.h"
#include "support/TestRegistry.h"
#include "support/TranscriptScripts.h"

using nlohmann::json;

namespace {

// The Claude engine asks twice to run the tests, then answers.
json twoApprovals() {
    using namespace TranscriptScripts;
    // The awaited line counts climb by one per request: 2 before R1, 3 before R2, 4 before the
    // answer. One decision line from the application therefore has to arrive before the script
    // moves on, which keeps R2 from overtaking the decision on R1.
    const QJsonArray steps{greeting(),
                           awaitLines(2),
                           permission(QStringLiteral("R1"), QStringLiteral("Run tests")),
                           awaitLines(3),
                           permission(QStringLiteral("R2"), QStringLiteral("Run tests")),
                           awaitLines(4),
                           answer(QStringLiteral("Finished")),
                           turnEnd(),
                           awaitEnd()};
    // Qt's JSON types and nlohmann's do not convert into each other, so the steps pass through
    // text.
    return json::parse(QJsonDocument(steps).toJson().toStdString());
}

// Status 0 is no HTTP status, so a request that never finished fails a comparison with 200 or 404.
struct CurlAnswer {
    int status = 0;
    json body;
};

}  // namespace

// Approvals decided through the local REST API, as a local program sends them with curl, over
// the real listener, the inbox, the core and the scripted engine: each decision reaches the
// engine once, leaves a note in the chat and an entry in the connector activity log; an id that
// is not pending is refused and reaches nothing.
class InboxLocalAPITest : public QObject {
    Q_OBJECT

    APIStores stores_;

    CurlAnswer post(const QByteArray& path, const json& body) {
        const APIClient api = stores_.client();
        QProcess curl;
        // The write-out format puts a newline and the status code after the body on standard
        // output. With --silent and --show-error the progress meter is dropped and errors go to
        // standard error, so neither mixes with the text parsed below.
        curl.start(QStringLiteral("curl"),
                   {QStringLiteral("--silent"), QStringLiteral("--show-error"), QStringLiteral("--write-out"),
                    QStringLiteral("\n%{http_code}"), QStringLiteral("--header"),
                    QStringLiteral("Authorization: Bearer ") + QString::fromLatin1(api.token),
                    QStringLiteral("--header"), QStringLiteral("Content-Type: application/json"),
                    QStringLiteral("--data-binary"), QString::fromStdString(body.dump()),
                    QStringLiteral("http://127.0.0.1:%1").arg(api.port) + QString::fromUtf8(path)});
        // The server answers on this thread: wait with its events running.
        if (!QTest::qWaitFor([&] { return curl.state() == QProcess::NotRunning; }, 60000)) return {};
        const QByteArray output = curl.readAllStandardOutput();
        // The last newline is the one curl added; the body may hold others. Output such as
        // {"a":1}, newline, 200 splits into status 200 and the body {"a":1}.
        const qsizetype split = output.lastIndexOf('\n');
        // Parsing without exceptions gives a discarded value for a body that is not JSON, so the
        // status can still be compared.
        return {output.mid(split + 1).toInt(), json::parse(output.left(split).toStdString(), nullptr, false)};
    }
    // Reads the log back from disk. A file that cannot be opened gives an empty list, which then
    // fails the size check in the test.
    QList<ConnectorCall> auditLog() const {
        QFile file(stores_.core.dataDir.filePath(QStringLiteral("connector-audit.json")));
        return file.open(QIODevice::ReadOnly) ? ConnectorCall::decodeList(file.readAll()) : QList<ConnectorCall>();
    }
    static QStringList notes(const ThreadState& chat) {
        QStringList found;
        for (const ThreadState::Item& item : chat.items())
            if (item.kind == ThreadState::Item::note) found.append(item.text);
        return found;
    }
    // The decisions the engine received, in order.
    QStringList engineDecisions() const {
        QStringList found;
        for (const QString& line : receivedLines(stores_.repository.path()).split(QLatin1Char('\n'))) {
            // Blank lines and text that is not JSON parse to a discarded value, which is no object
            // and is skipped, as are messages of other types.
            const json message = json::parse(line.toStdString(), nullptr, false);
            if (!message.is_object() || message.value("type", "") != "control_response") continue;
            // The outer response carries the request id and the one nested in it the behavior,
            // which together give entries such as "R1 allow".
            const json& response = message["response"];
            found.append(QString::fromStdString(response.value("request_id", "")) + QLatin1Char(' ') +
                         QString::fromStdString(response["response"].value("behavior", "")));
        }
        return found;
    }

private slots:
    void initTestCase() { QVERIFY(stores_.open()); }
    void cleanupTestCase() { stores_.close(); }

    void approvalsFromTheRESTRoute() {
        // The script has to be in the workspace before the session is created, because that
        // request already carries a prompt for the engine.
        chatlanes::writeScript(stores_.core.workspace.path, twoApprovals());
        const APIClient api = stores_.client();
        const APIAnswer created = api.call("POST", "/api/v1/sessions",
                                           {{"workspace", stores_.workspaceId().toStdString()},
                                            {"kind", "chat"},
                                            {"engine", "claude"},
                                            {"prompt", "Test it"},
                                            {"title", "Tests"}});
        QCOMPARE(created.status, 201);
        Lane* lane = stores_.lanes->lane(QString::fromStdString(created.body["id"]));
        QVERIFY(lane);
        ThreadState& chat = *lane->thread();
        const QByteArray path = "/api/v1/sessions/" + lane->id().toUtf8();
        // Returns the approval's id when exactly one is pending and a null value for none or
        // several, so the is_string checks after each call also prove that the requests come one
        // at a time.
        const auto waitForApproval = [&] {
            const APIAnswer needsYou = api.call("GET", path + "/wait?until=needs-you&timeout=120");
            return needsYou.body["pendingApprovals"].size() == 1 ? needsYou.body["pendingApprovals"][0]["id"] : json();
        };

        json first = waitForApproval();
        QVERIFY(first.is_string());
        const QString firstId = QString::fromStdString(first);
        // Inbox ids for approvals are built as "approval:", the lane id, a colon and the approval
        // id.
        const QString firstItem = QStringLiteral("approval:") + lane->id() + QLatin1Char(':') + firstId;
        QTRY_VERIFY_WITH_TIMEOUT(stores_.inbox->item(firstItem), 10000);
        // A near miss of the real id is tried first. The approval must survive it, since the next
        // request decides it and expects 200.
        QCOMPARE(post(path + "/approvals/" + firstId.toUtf8() + "-other", {{"decision", "allow"}}).status, 404);
        const CurlAnswer allowed = post(path + "/approvals/" + firstId.toUtf8(), {{"decision", "allow"}});
        QCOMPARE(allowed.status, 200);
        QCOMPARE(allowed.body["pendingApprovals"], json::array());
        // Exactly one note shows that the refused request left none behind.
        QCOMPARE(notes(chat), QStringList{QStringLiteral("Run tests \u00B7 allowOnce via ormiva")});
        // The engine may be asking again already; the decided approval has left the inbox.
        QVERIFY(!stores_.inbox->item(firstItem));

        json second = waitForApproval();
        QVERIFY(second.is_string());
        const QString secondId = QString::fromStdString(second);
        const CurlAnswer denied = post(path + "/approvals/" + secondId.toUtf8(), {{"decision", "deny"}});
        QCOMPARE(denied.status, 200);
        QCOMPARE(notes(chat), (QStringList{QStringLiteral("Run tests \u00B7 allowOnce via ormiva"),
                                           QStringLiteral("Run tests \u00B7 deny via ormiva")}));
        // Deciding the same id again with the opposite answer is refused, and the engine's list
        // below must still end with "R2 deny".
        QCOMPARE(post(path + "/approvals/" + secondId.toUtf8(), {{"decision", "allow"}}).status, 404);

        // By the time this wait returns, the chat must hold the script's closing answer, which
        // follows both decisions.
        const APIAnswer idle = api.call("GET", path + "/wait?timeout=120");
        QCOMPARE(idle.body["lastAssistantText"], "Finished");
        QCOMPARE(engineDecisions(), (QStringList{QStringLiteral("R1 allow"), QStringLiteral("R2 deny")}));

        const QList<ConnectorCall> log = auditLog();
        // Four decisions were posted and two were refused with 404, so two entries mean that
        // refusals are not logged.
        QCOMPARE(log.size(), 2);
        QCOMPARE(log[0].connector, QStringLiteral("Local API"));
        QCOMPARE(log[0].tool, QStringLiteral("allowOnce via ormiva \u00B7 ") + firstId);
        QCOMPARE(log[0].laneTitle, QStringLiteral("Tests"));
        QCOMPARE(log[0].outcome, ConnectorCall::Outcome(ConnectorCall::Ok{0}));
        QCOMPARE(log[1].tool, QStringLiteral("deny via ormiva \u00B7 ") + secondId);
        QCOMPARE(log[1].outcome, ConnectorCall::Outcome(ConnectorCall::Denied{}));
        QVERIFY(log[0].id != log[1].id);
    }
};

ORMIVA_TEST_MAIN(InboxLocalAPITest)
#include "inbox_local_api_test.moc"
