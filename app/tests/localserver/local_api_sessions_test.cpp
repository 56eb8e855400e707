/*
 * Takes sessions through their whole life over the local API: created, written to, waited on,
 * read, archived, focused and ended. A test sends requests as a client, then often looks at the
 * Lane and its thread in the same process to see that the answer matches the app's own state.
 * Chats play a script that is written into the workspace before the session is created; shells
 * really run the commands typed into them. The tests share one set of stores, so lanes made by one
 * test remain for the next unless it removes them. Timing is left to the API's own waits or to
 * polling with a generous limit, not to fixed sleeps.
 */
#include <QtTest>

#include <QDir>
#include <QSignalSpy>

#include "agents/Agent.h"
#include "foundation/CommandBus.h"
#include "localserver/LocalAPI.h"
#include "localserver/LocalAPITestSupport.h"
#include "support/SavedLayout.h"
#include "support/StoreShell.h"
#include "support/TestRegistry.h"
#include "support/TranscriptScripts.h"

using nlohmann::json;

namespace {

// The Claude engine of the chat: an answer, then a command it asks to run, then the answer
// after the approval.
json approvalScript() {
    using namespace TranscriptScripts;
    // Each awaitLines holds the script back until the test has done its next step: the first
    // prompt, then the message "Run the tests", then the approval. The counts go up by one with
    // each of these, 2, 3, 4, so an extra step in the middle shifts the later ones. The
    // permission's R1 comes back as the tool id toolu_R1.
    QJsonArray steps{greeting(),
                     awaitLines(2),
                     answer(QStringLiteral("First answer")),
                     turnEnd(),
                     awaitLines(3),
                     permission(QStringLiteral("R1"), QStringLiteral("make test")),
                     awaitLines(4),
                     answer(QStringLiteral("Approved and done")),
                     turnEnd(),
                     awaitEnd()};
    // The steps are built as Qt JSON and the callers use nlohmann's, so they cross over as text.
    return json::parse(QJsonDocument(steps).toJson().toStdString());
}

// A line that holds `text` as output: alone, or after the shell's prompt when the typed command
// was echoed before the shell was ready to print its prompt.
bool hasLine(const json& screen, const std::string& text) {
    // A screen without lines counts as an empty one, so a caller that polls simply tries again.
    for (const json& line : screen.value("lines", json::array())) {
        const std::string shown = line.get<std::string>();
        // The space before the text matters: "$ hi" matches, but a longer word that merely ends in
        // "hi" does not.
        if (shown == text || shown.ends_with(" " + text)) return true;
    }
    return false;
}

}  // namespace

// Sessions through the local API as a local program drives them: chats on the scripted Claude
// engine and login shells, in a real git repository, over the real listener.
class LocalAPISessionsTest : public QObject {
    Q_OBJECT

    APIStores stores_;

    // Gives the live lane behind a session's JSON, for checks on state that the API does not show.
    // Callers test the pointer before they use it.
    Lane* lane(const json& session) const {
        return stores_.lanes->lane(QString::fromStdString(session.value("id", std::string())));
    }
    // Creates a session and returns its JSON. On a status other than 201 it prints the answer
    // first, because the null it then returns says nothing about the reason.
    json created(const json& body) {
        const APIAnswer answer = stores_.client().call("POST", "/api/v1/sessions", body);
        if (answer.status != 201) qWarning("%d %s", answer.status, answer.body.dump().c_str());
        return answer.status == 201 ? answer.body : json();
    }

private slots:
    void initTestCase() { QVERIFY(stores_.open()); }
    void cleanupTestCase() { stores_.close(); }

    // A new session's body nested to the limit makes the session; one nested deeper, up to the
    // size that overflowed the stack when the route copied it, is refused before anything
    // copies it, and the API goes on answering.
    void nestedBodies_data() {
        QTest::addColumn<int>("depth");
        QTest::addColumn<int>("status");
        // The body's outer object counts as one level, so 64 means 63 arrays inside it.
        QTest::newRow("at the limit") << 64 << 201;
        QTest::newRow("past the limit") << 65 << 400;
        QTest::newRow("120,000 deep") << 120000 << 400;
    }
    void nestedBodies() {
        QFETCH(int, depth);
        QFETCH(int, status);
        const APIClient client = stores_.client();
        // Put together as text and sent raw, so the test itself never holds a deeply nested json
        // value. With depth 3 the value of "a" would be [[]]: two arrays plus the object around
        // them. The accepted row also shows that an unknown key does not get a session refused.
        const QByteArray body =
            "{\"workspace\":\"" + stores_.workspaceId() +
            "\",\"kind\":\"terminal\",\"engine\":\"shell\",\"title\":\"Deep\",\"a\":" + QByteArray(depth - 1, '[') +
            QByteArray(depth - 1, ']') + "}";
        const APIAnswer answer = client.raw("POST", "/api/v1/sessions", body);
        QCOMPARE(answer.status, status);
        if (status == 201) QCOMPARE(answer.body["title"], "Deep");
        if (status == 400) QCOMPARE(answer.slug(), "malformed");
        // Asked after each row, the refused ones included, to show that the server is still there.
        QCOMPARE(client.call("GET", "/api/v1/status").status, 200);
    }

    // Chats not shown since the restore: a session's details and its wait give its last stored
    // answer without applying its history in the window; a transcript asked for has the history
    // read off the main thread first, and gives its end in order.
    void restoredChatsAnswerFromTheirStoredHistory() {
        const QString folder = stores_.core.workspace.path;
        // The history is put straight into the database and the layout into its file, so that
        // restore() finds two chats this process has never had open.
        const LayoutRecord saved = savedlayout::chats(folder, {QStringLiteral("Long"), QStringLiteral("Asked")});
        // Both ids go into the SQL below as persist keys, through %1 and %2. The modulo there is
        // written with a space, i % 2, so that arg() does not take it for a place marker.
        const QString longId = saved.lanes[0].id;
        const QString askedId = saved.lanes[1].id;
        // "Long": 10,000 messages, questions and answers, its last answer in two pieces around a
        // thought, then a question not answered yet. "Asked": a question only.
        QVERIFY(storeshell::run(
            stores_.core.dataDir.path(),
            QStringLiteral(
                "WITH n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 9999) INSERT INTO "
                "thread_events(persist_key, seq, json, ts) SELECT '%1', i, CASE WHEN i % 2 = 0 THEN "
                "'{\"UserMessage\":{\"text\":\"message ' || i || '\"}}' ELSE '{\"MessageDelta\":{\"text\":"
                "\"answer ' || i || '\"}}' END, 1700000000 + i FROM n; INSERT INTO thread_events(persist_key, seq, "
                "json, ts) VALUES ('%1', 10000, '{\"ThoughtDelta\":{\"text\":\"musing\"}}', 1700010000), ('%1', "
                "10001, '{\"MessageDelta\":{\"text\":\", and the rest\"}}', 1700010001), ('%1', 10002, "
                "'{\"UserMessage\":{\"text\":\"one more\"}}', 1700010002), ('%2', 0, '{\"UserMessage\":{"
                "\"text\":\"hello?\"}}', 1700000000);")
                .arg(longId, askedId)));
        // The layout and the rows must both be in place before restore(), which makes the lanes
        // from them.
        QVERIFY(savedlayout::write(stores_.lanes->layoutPath(), saved));
        stores_.lanes->restore({});
        // The lanes may appear some time after restore() returns, so both are awaited before the
        // first one is dereferenced.
        QTRY_VERIFY_WITH_TIMEOUT(stores_.lanes->lane(longId) && stores_.lanes->lane(askedId), 30000);
        const std::shared_ptr<ThreadState> longChat = stores_.lanes->lane(longId)->thread();
        // The starting condition of the test: had the history been applied already, the answers
        // below would not show that they came from storage.
        QVERIFY(longChat->historyDeferred());

        const APIClient client = stores_.client();
        const QByteArray longPath = "/api/v1/sessions/" + longId.toUtf8();
        // A time-out of 0 answers with the state of the moment. The text joins events 9999 and
        // 10001 across the thought between them, and the unanswered question after them does not
        // clear it.
        const APIAnswer waited = client.call("GET", longPath + "/wait?until=idle&timeout=0");
        QCOMPARE(waited.status, 200);
        QCOMPARE(waited.body["lastAssistantText"], "answer 9999, and the rest");
        // A chat that was never answered gives an empty string, not null.
        const APIAnswer asked = client.call("GET", "/api/v1/sessions/" + askedId.toUtf8());
        QCOMPARE(asked.status, 200);
        QCOMPARE(asked.body["lastAssistantText"], "");
        const APIAnswer details = client.call("GET", longPath);
        QCOMPARE(details.status, 200);
        QCOMPARE(details.body["lastAssistantText"], "answer 9999, and the rest");
        // Nothing of it applied in the window meanwhile.
        QVERIFY(longChat->historyDeferred());
        QVERIFY(longChat->items().isEmpty());

        // The last three count messages, not events: question 9998, the joined answer and the last
        // question. The thought is left out.
        const APIAnswer transcript = client.call("GET", longPath + "/transcript?last=3");
        QCOMPARE(transcript.status, 200);
        QCOMPARE(transcript.body["text"],
                 "User: message 9998\n\nAssistant: answer 9999, and the rest\n\nUser: one more");
        // Unlike the wait and the details, the transcript does apply the history to the thread.
        QVERIFY(!longChat->historyDeferred());
        // 10,003 events make 10,002 items, since the second piece of the last answer joins the
        // first and the thought is an item of its own.
        QCOMPARE(longChat->items().size(), 10002);
        // The same text as before, now that the thread holds its items: both ways of finding the
        // last answer must agree.
        QCOMPARE(client.call("GET", longPath).body["lastAssistantText"], "answer 9999, and the rest");
        // Takes both chats out of the shared stores, so the later tests do not carry the long
        // history along.
        for (const QString& id : {longId, askedId}) stores_.lanes->remove(*stores_.lanes->lane(id));
    }

    // Follows one chat through two turns, the second stopped by an approval, and then through
    // archiving and focusing. The steps build on each other and on the order of approvalScript(),
    // so none can be moved alone.
    void aChatFromPromptToArchive() {
        // Must come before the session is created, because the prompt given there sets the engine
        // going.
        chatlanes::writeScript(stores_.core.workspace.path, approvalScript());
        const APIClient client = stores_.client();
        const json session = created({{"workspace", stores_.workspaceId().toStdString()},
                                      {"kind", "chat"},
                                      {"engine", "claude"},
                                      {"prompt", "Hello there"},
                                      {"title", "API chat"}});
        QCOMPARE(session["kind"], "chat");
        QCOMPARE(session["title"], "API chat");
        QCOMPARE(session["engine"], "claude");
        QCOMPARE(session["workspace"], stores_.workspaceId().toStdString());
        QVERIFY(session["branch"].is_null());
        // Fixes the number of keys, so a field added to or dropped from the session JSON has to be
        // reflected here.
        QCOMPARE(session.size(), std::size_t(15));
        Lane* chat = lane(session);
        QVERIFY(chat);
        // Creating a session also brings it to the front in the window.
        QCOMPARE(stores_.lanes->focusedLaneId(), std::optional(chat->id()));
        const QByteArray path = "/api/v1/sessions/" + chat->id().toUtf8();

        // Returns as soon as the first turn ends; the 120 seconds are only the upper bound.
        APIAnswer idle = client.call("GET", path + "/wait?until=idle&timeout=120");
        QCOMPARE(idle.status, 200);
        QCOMPARE(idle.body["reached"], true);
        QCOMPARE(idle.body["status"], "idle");
        QCOMPARE(idle.body["lastAssistantText"], "First answer");
        QCOMPARE(idle.body["turnCount"], 1);
        QVERIFY(idle.body["exit"].is_null());
        // Compared as strings, which relies on a time format whose text order is also its time
        // order.
        QVERIFY(idle.body["updatedAt"].get<std::string>() >= idle.body["createdAt"].get<std::string>());

        // Asking for more messages than there are gives all of them, here two.
        const APIAnswer transcript = client.call("GET", path + "/transcript?last=5");
        QCOMPARE(transcript.status, 200);
        QCOMPARE(transcript.body["text"], "User: Hello there\n\nAssistant: First answer");

        // What the user was writing stays in the composer.
        QTemporaryDir files;
        const QString attachment = files.filePath(QStringLiteral("notes.txt"));
        QFile file(attachment);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        // Sets a draft and an attachment that differ from those in the request, so that a route
        // which sent or cleared the composer's contents would be noticed.
        chat->thread()->setDraft(QStringLiteral("my unsent words"));
        chat->thread()->setAttachments({QStringLiteral("/etc/hostname")});
        const APIAnswer sent = client.call("POST", path + "/messages",
                                           {{"text", "Run the tests"}, {"attachments", {attachment.toStdString()}}});
        QCOMPARE(sent.status, 202);
        // Only the id comes back: 202 says that the message was taken, not that it was answered,
        // which is what the wait below is for.
        QCOMPARE(sent.body, json({{"id", chat->id().toStdString()}}));
        QCOMPARE(chat->thread()->draft(), QStringLiteral("my unsent words"));
        QCOMPARE(chat->thread()->attachments(), QStringList{QStringLiteral("/etc/hostname")});

        const APIAnswer needsYou = client.call("GET", path + "/wait?until=needs-you&timeout=120");
        QCOMPARE(needsYou.body["reached"], true);
        QCOMPARE(needsYou.body["status"], "needs-you");
        QCOMPARE(needsYou.body["needsYou"], true);
        QCOMPARE(needsYou.body["pendingApprovals"].size(), std::size_t(1));
        const json approval = needsYou.body["pendingApprovals"][0];
        QCOMPARE(approval["tool"], "toolu_R1");
        // The sent message carries the file named in the request, and not the /etc/hostname left
        // in the composer.
        QCOMPARE(chat->thread()->messageFiles().value(chat->thread()->activeMessage().value_or(QString())),
                 QStringList{attachment});
        // A turn that waits for an approval still counts as running, so another message is
        // refused.
        QCOMPARE(client.call("POST", path + "/messages", {{"text", "again"}}).slug(), "running");
        const QByteArray approvalPath = path + "/approvals/" + QByteArray::fromStdString(approval["id"]);
        // The decision is matched with its exact case. Neither this request nor the one without a
        // decision uses up the approval, since the valid one after them still succeeds.
        QCOMPARE(client.call("POST", approvalPath, {{"decision", "Allow"}}).slug(), "decision");
        QCOMPARE(client.call("POST", approvalPath, json::object()).message(), "Missing decision.");
        const APIAnswer approved = client.call("POST", approvalPath, {{"decision", "allow"}});
        QCOMPARE(approved.status, 200);
        // The approval is already gone from the answer to the request itself; no further wait is
        // needed.
        QCOMPARE(approved.body["pendingApprovals"], json::array());
        // The decision leaves a note in the chat that names the command and where the decision
        // came from. The API's "allow" is recorded as allowOnce.
        const QList<ThreadState::Item>& items = chat->thread()->items();
        QVERIFY(std::any_of(items.cbegin(), items.cend(), [](const ThreadState::Item& item) {
            return item.kind == ThreadState::Item::note &&
                   item.text == QStringLiteral("make test \u00B7 allowOnce via ormiva");
        }));

        // Without "until" the wait still runs to the end of the turn, when the script's second
        // answer is in.
        idle = client.call("GET", path + "/wait?timeout=120");
        QCOMPARE(idle.body["reached"], true);
        QCOMPARE(idle.body["lastAssistantText"], "Approved and done");

        // Archives the session and does not destroy it: the lane behind `chat` is used again
        // below.
        const APIAnswer archived = client.call("DELETE", path);
        QCOMPARE(archived.status, 200);
        QCOMPARE(archived.body["archived"], true);
        // Looks for the chat in the session list under a given query. Without a query the list
        // leaves archived sessions out, just as archived=0 does.
        const auto listed = [&](const QByteArray& query) {
            for (const json& entry : client.call("GET", "/api/v1/sessions" + query).body)
                if (entry["id"] == chat->id().toStdString()) return true;
            return false;
        };
        QVERIFY(!listed(""));
        QVERIFY(!listed("?archived=0"));
        QVERIFY(listed("?archived=1"));

        // Has to exist before the request, as a spy records only the signals sent after it was
        // made.
        QSignalSpy bus(&CommandBus::shared(), &CommandBus::posted);
        const APIAnswer focused = client.call("POST", path + "/focus", json::object());
        QCOMPARE(focused.status, 200);
        // Focusing an archived session also brings it back from the archive.
        QCOMPARE(focused.body["archived"], false);
        QVERIFY(std::any_of(bus.begin(), bus.end(), [](const QList<QVariant>& post) {
            return post.first().toString() == QLatin1String("qv.localAPIFocus");
        }));
    }

    // A named agent's chat: its brief and the tools text in its prompt, its name in the session.
    void anAgentChat() {
        chatlanes::writeScript(stores_.core.workspace.path, chatlanes::claudeAnswers({QStringLiteral("On it.")}));
        const Agent reviewer = Agent::create(QStringLiteral("Reviewer"), QStringLiteral("Review with care."),
                                             QStringLiteral("claude"), std::nullopt, std::nullopt);
        stores_.agents->add(reviewer);
        // Clears the selection, so that finding Reviewer selected below can only come from
        // creating the session.
        stores_.agents->setSelectedAgentId(std::nullopt);
        const json session = created({{"workspace", stores_.workspaceId().toStdString()},
                                      {"kind", "chat"},
                                      {"engine", "claude"},
                                      {"agent", "Reviewer"}});
        QCOMPARE(session["title"], "Chat with Reviewer");
        QCOMPARE(session["agent"], "Reviewer");
        Lane* chat = lane(session);
        QVERIFY(chat);
        // The request gives the agent by name, while the lane keeps its id.
        QCOMPARE(chat->agentId, std::optional(reviewer.id));
        QCOMPARE(stores_.agents->selectedAgentId(), std::optional(reviewer.id));
        QCOMPARE(stores_.lanes->mode(), LaneStore::AppMode::agent);
        // The system prompt must hold both parts, the general text on the tools and the agent's
        // own brief.
        const QString prompt = chat->thread()->config().systemPrompt.value_or(QString());
        QVERIFY(prompt.contains(LaneStore::toolText(true, Engine(Engine::claudeCode))));
        QVERIFY(prompt.contains(QLatin1String("Review with care.")));
        QCOMPARE(chat->thread()->config().mcpHttpEndpoints.size(), 1);

        // With a prompt and no title, the session is named after the prompt; the one above had
        // neither and took its name from the agent.
        const json prompted = created({{"workspace", stores_.workspaceId().toStdString()},
                                       {"kind", "chat"},
                                       {"engine", "claude"},
                                       {"agent", "Reviewer"},
                                       {"prompt", "Look at the parser"}});
        QCOMPARE(prompted["title"], "Look at the parser");
        const APIAnswer idle =
            stores_.client().call("GET", "/api/v1/sessions/" + QByteArray::fromStdString(prompted["id"]) + "/wait");
        QCOMPARE(idle.body["lastAssistantText"], "On it.");
    }

    // The chat's start check refused the message: no 202 for a message that went nowhere.
    void aMessageTheChatDidNotTake() {
        // No answers are needed, since no message of this test reaches the engine.
        chatlanes::writeScript(stores_.core.workspace.path, chatlanes::claudeAnswers({}));
        const json session =
            created({{"workspace", stores_.workspaceId().toStdString()}, {"kind", "chat"}, {"engine", "claude"}});
        Lane* chat = lane(session);
        QVERIFY(chat);
        // The title when there is no title, prompt or agent to take one from.
        QCOMPARE(session["title"], "New chat");
        QCOMPARE(session["needsYou"], false);
        // Nothing has happened in the chat yet, so both times are still equal.
        QCOMPARE(session["createdAt"], session["updatedAt"]);
        chat->thread()->setDraft(QStringLiteral("kept"));
        // Makes the chat refuse to start its engine. It can only be set now, on the lane that the
        // request above made.
        chat->thread()->canStartEngine = [] { return false; };
        const APIAnswer answer =
            stores_.client().call("POST", "/api/v1/sessions/" + chat->id().toUtf8() + "/messages", {{"text", "Hi"}});
        QCOMPARE(answer.status, 500);
        QCOMPARE(answer.slug(), "send_failed");
        QCOMPARE(answer.message(), "The chat did not accept the message.");
        // A refused message leaves no trace: the draft stays as it was and no user message is
        // added to the thread.
        QCOMPARE(chat->thread()->draft(), QStringLiteral("kept"));
        QVERIFY(chatlanes::userTexts(*chat->thread()).isEmpty());
    }

    // Worktrees are named through the core's rule: a chat's after its task, a shell's after its title.
    void sessionsInTheirOwnWorktrees() {
        chatlanes::writeScript(stores_.core.workspace.path, chatlanes::claudeAnswers({}));
        // Gives the workspace by its path, where the other tests give its id; the API takes
        // either.
        const json chat = created({{"workspace", stores_.core.workspace.path.toStdString()},
                                   {"kind", "chat"},
                                   {"engine", "claude"},
                                   {"worktree", true},
                                   {"effort", "xhigh"},
                                   {"title", "Parser work"}});
        QVERIFY(chat["branch"].is_string());
        // Only the prefix is checked for the chat; the shell below has its full branch name
        // checked.
        QVERIFY(QString::fromStdString(chat["branch"]).startsWith(QLatin1String("qv/")));
        // The session works inside its worktree and not in the workspace folder.
        QCOMPARE(chat["cwd"], chat["worktree"]);
        QVERIFY(QDir(QString::fromStdString(chat["worktree"])).exists());
        QCOMPARE(chat["title"], "Parser work");
        QCOMPARE(lane(chat)->effort(), std::optional<QString>(QStringLiteral("xhigh")));

        const json shell = created({{"workspace", stores_.workspaceId().toStdString()},
                                    {"kind", "terminal"},
                                    {"engine", "shell"},
                                    {"worktree", true},
                                    {"title", "Scratch Work!"}});
        // "Scratch Work!" becomes scratch-work: lower case, the space turned into a hyphen and the
        // exclamation mark dropped.
        QCOMPARE(shell["branch"], "qv/scratch-work");
        QVERIFY(QFileInfo(QString::fromStdString(shell["worktree"])).isDir());
        // Asks git itself, to see that the branch is checked out there and not merely named in the
        // answer.
        QCOMPARE(gitOutput(QString::fromStdString(shell["worktree"]), {"branch", "--show-current"}),
                 QStringLiteral("qv/scratch-work"));
    }

    void aShellTypedIntoAndEnded() {
        const APIClient client = stores_.client();
        // The empty quotes tell output from typing. The shell drops them and prints "hi", while
        // the echoed command line ends in "h''i" and does not match. A plain "echo hi" would match
        // hasLine() before it had run.
        const json session = created({{"workspace", stores_.workspaceId().toStdString()},
                                      {"kind", "terminal"},
                                      {"engine", "shell"},
                                      {"prompt", "echo h''i"}});
        QCOMPARE(session["kind"], "terminal");
        QCOMPARE(session["engine"], "shell");
        QVERIFY(session["branch"].is_null());
        QVERIFY(session["worktree"].is_null());
        const QByteArray path = "/api/v1/sessions/" + QByteArray::fromStdString(session["id"]);
        // Declared outside the poll, so that the checks below read the very screen on which "hi"
        // was found.
        json screen;
        QVERIFY2(QTest::qWaitFor(
                     [&] {
                         screen = client.call("GET", path + "/screen").body;
                         return hasLine(screen, "hi");
                     },
                     60000),
                 screen.dump().c_str());
        QVERIFY(screen["cols"].get<int>() > 0);
        // The answer has one entry for each row of the terminal, blank rows included.
        QCOMPARE(screen["lines"].size(), std::size_t(screen["rows"].get<int>()));
        // A shell has no turns or answers, but the fields are still there, as 0 and an empty
        // string.
        const APIAnswer detail = client.call("GET", path);
        QCOMPARE(detail.body["status"], "running");
        QCOMPARE(detail.body["turnCount"], 0);
        QCOMPARE(detail.body["lastAssistantText"], "");
        QVERIFY(detail.body["exit"].is_null());

        // Keys: a line typed, taken back with backspaces, and one typed anew.
        QCOMPARE(client.call("POST", path + "/input", {{"text", "echo ok no"}}).status, 202);
        // Three backspaces take " no" off "echo ok no". With "''ay" typed next the line is "echo
        // ok''ay", which prints "okay" once enter is sent; again the quotes keep the typed line
        // from matching.
        QCOMPARE(client.call("POST", path + "/input", {{"keys", {"backspace", "backspace", "backspace"}}}).status, 202);
        QCOMPARE(client.call("POST", path + "/input", {{"text", "''ay"}}).status, 202);
        QCOMPARE(client.call("POST", path + "/input", {{"keys", {"enter"}}}).status, 202);
        QVERIFY(QTest::qWaitFor([&] { return hasLine(client.call("GET", path + "/screen").body, "okay"); }, 60000));

        // A newline in the text works like the enter key, so this line runs at once. Its status 3
        // must come back as the exit code.
        QCOMPARE(client.call("POST", path + "/input", {{"text", "exit 3\n"}}).status, 202);
        const APIAnswer exited = client.call("GET", path + "/wait?until=exited&timeout=120");
        QCOMPARE(exited.body["reached"], true);
        QCOMPARE(exited.body["exit"], json({{"code", 3}, {"reason", "Terminal exited"}}));
        // The session can still be addressed after its shell has ended, so the refusal is 409 and
        // not 404.
        const APIAnswer refused = client.call("POST", path + "/input", {{"keys", {"enter"}}});
        QCOMPARE(refused.status, 409);
        QCOMPARE(refused.slug(), "exited");
        QCOMPARE(refused.message(), "The terminal is not running.");
    }

    // 64 waits at once; the 65th is refused until one ends; closing a lane ends its wait, turning
    // the switch off ends all of them.
    void waitsAndTheirLimit() {
        const APIClient client = stores_.client();
        // Added to the store directly, with no shell started through the API. It therefore stays
        // in "starting", and a wait on it does not end by itself while the test runs.
        std::unique_ptr<Lane> made = makeLane(Lane::Kind::terminal, stores_.core.workspace, QStringLiteral("Idle"));
        const QByteArray terminal = "/api/v1/sessions/" + made->id().toUtf8();
        stores_.lanes->add(std::move(made));
        made =
            makeLane(Lane::Kind::thread, stores_.core.workspace, QStringLiteral("Quiet"), Engine(Engine::claudeCode));
        // Taken before the lane is moved into the store, which owns it from then on. It must not
        // be used after the remove() below.
        Lane* quiet = made.get();
        const QByteArray chat = "/api/v1/sessions/" + quiet->id().toUtf8();
        stores_.lanes->add(std::move(made));

        // An archived session stays one: its wait runs to its time-out.
        stores_.lanes->archive(*quiet);
        const APIAnswer archived = client.call("GET", chat + "/wait?until=needs-you&timeout=1");
        QCOMPARE(archived.status, 200);
        QCOMPARE(archived.body["reached"], false);
        QCOMPARE(archived.body["archived"], true);

        std::vector<PendingRequest> waits;
        // One short of the limit, 63 of 64, as the chat's wait takes the last place. start() does
        // not block for an answer, which lets all of them be open together.
        for (int i = 0; i < LocalAPI::waitLimit - 1; ++i) waits.push_back(client.start("GET", terminal + "/wait"));
        PendingRequest chatWait = client.start("GET", chat + "/wait?until=needs-you");
        // The requests reach the server in their own time. Without this the next call could find a
        // place free and not be refused.
        QVERIFY(QTest::qWaitFor([&] { return stores_.server->localAPI().waits() == LocalAPI::waitLimit; }, 60000));
        // Even a wait that would end at once is refused while all places are taken.
        const APIAnswer refused = client.call("GET", terminal + "/wait?timeout=0");
        QCOMPARE(refused.status, 409);
        QCOMPARE(refused.slug(), "wait_limit");
        QCOMPARE(refused.message(), "Too many pending waits.");

        // Ends only the chat's wait, with 404, and so frees one place. The same request that was
        // refused above then gets 200.
        stores_.lanes->remove(*quiet);
        const APIAnswer removed = chatWait.answer();
        QCOMPARE(removed.status, 404);
        QCOMPARE(removed.message(), "The session was removed while waiting.");
        const APIAnswer next = client.call("GET", terminal + "/wait?timeout=0");
        QCOMPARE(next.status, 200);
        QCOMPARE(next.body["reached"], false);
        QCOMPARE(next.body["status"], "starting");

        // Only the switch is changed here; the 63 waits still open must each end with 403 on their
        // own.
        stores_.apiOn = false;
        for (PendingRequest& wait : waits) {
            const APIAnswer answer = wait.answer();
            QCOMPARE(answer.status, 403);
            QCOMPARE(answer.message(), "The local API was disabled while waiting.");
        }
        // Turned back on only after all the waits have answered, so that none could miss the
        // change.
        stores_.apiOn = true;
        // Waits that were ended early must give their places back as well, or the limit would fill
        // up over time.
        QCOMPARE(stores_.server->localAPI().waits(), 0);
    }
};

ORMIVA_TEST_MAIN(LocalAPISessionsTest)
#include "local_api_sessions_test.moc"
