#include <QtTest>

#include "bridge/CoreProxies.h"
#include "chatstate/DelegationBlock.h"
#include "delegation/Delegation.h"
#include "delegation/DelegationCoding.h"
#include "delegation/DelegationTexts.h"
#include "foundation/ReferenceDate.h"
#include "support/GitRepository.h"
#include "support/ScratchHome.h"
#include "support/TestRegistry.h"
#include "support/TreeFixture.h"

namespace {

using S = Delegation::Status;
using Event = Delegation::Event;
using Effect = Delegation::Effect;

const QDateTime at = ReferenceDate::from(757382400.25);

Delegation::CommandRun command(const QString& text, std::optional<std::int32_t> code, const QString& output = {},
                               bool timedOut = false) {
    return {QStringLiteral("C-") + text, text, code, output, timedOut};
}

Delegation::VerificationRun run(QList<Delegation::CommandRun> commands, std::int64_t round = 1) {
    return {QStringLiteral("RUN"), round, at, std::move(commands)};
}

Delegation::Review review(const std::optional<QString>& verdict, std::int64_t round = 1) {
    return {
        QStringLiteral("REV"), round, QStringLiteral("codex"), verdict, QStringLiteral("  - a.ts:1 — wrong\n\n"), at};
}

// A request body that would start a worker at once.
const QString startingRequest =
    QStringLiteral("{\"title\": \"Fix login\", \"goal\": \"Make login work.\", \"owned_paths\": [\"src/a.ts\"], "
                   "\"verify\": [\"make\"], \"worker\": \"codex\", \"start\": true}");

// Secret shapes a worker's files and output have been seen to hold.
const QStringList secretShapes = {
    QStringLiteral("ghp_1234567890abcdefghijABCDEFGHIJ123456"), QStringLiteral("sk-live-4f9a8b7c6d5e4f3a2b1c0d9e"),
    QStringLiteral("AKIAABCDEFGHIJKLMNOP"), QStringLiteral("github_pat_11ABCDEFG0123456789_abcdefghij")};

// Output shaped like the review's diff command: the file summary, a blank line, then one patch
// per file; `sizes` gives the number of added lines of each file.
QString diffOutput(const QList<int>& sizes) {
    QString stat;
    QString patches;
    int added = 0;
    for (int file = 0; file < sizes.size(); ++file) {
        const QString name = QStringLiteral("f%1.txt").arg(file);
        stat += QStringLiteral(" %1 | %2 +\n").arg(name).arg(sizes[file]);
        patches +=
            QStringLiteral("diff --git a/%1 b/%1\nnew file mode 100644\n--- /dev/null\n+++ b/%1\n@@ -0,0 +1,%2 @@\n")
                .arg(name)
                .arg(sizes[file]);
        for (int line = 0; line < sizes[file]; ++line) patches += QStringLiteral("+%1 line %2\n").arg(name).arg(line);
        added += sizes[file];
    }
    stat += QStringLiteral(" %1 files changed, %2 insertions(+)\n").arg(sizes.size()).arg(added);
    return stat + QLatin1Char('\n') + patches.chopped(1);
}

// A repository with a worker's worktree on `branch`: the worktree's folder, empty when git failed.
QString workerWorktree(const TreeFixture& repo, const TreeFixture& worktrees, const QString& branch) {
    const QString worktree = worktrees.path(QStringLiteral("worker"));
    const bool made =
        makeRepository(repo.root()) && git(repo.root(), {"worktree", "add", "-q", "-b", branch, worktree});
    return made ? worktree : QString();
}

Delegation record(S status, std::int64_t round = 1, std::int64_t maxRounds = 2) {
    Delegation delegation;
    delegation.id = QStringLiteral("D1");
    delegation.title = QStringLiteral("Fix login");
    delegation.workerEngine = QStringLiteral("claude");
    delegation.reviewerEngine = QStringLiteral("codex");
    delegation.workerLaneId = QStringLiteral("W");
    delegation.reviewerLaneId = QStringLiteral("R");
    delegation.round = round;
    delegation.maxRounds = maxRounds;
    delegation.status = status;
    delegation.createdAt = at;
    return delegation;
}

const S briefing{S::briefing}, working{S::working}, verifying{S::verifying}, reviewing{S::reviewing},
    changes2 = S::changesRequestedIn(2), approved = S::readyWith(QStringLiteral("approve")),
    failedS = S::failedFor(QStringLiteral("x")), mergedS{S::merged}, discardedS{S::discarded};
const QList<S> everyStatus = {briefing, working, verifying, reviewing, changes2,
                              approved, failedS, mergedS,   discardedS};

}  // namespace

// The delegation record: its status machine as a table of (status, event) cases, its stored
// form, its requests and the texts it hands the worker and the reviewer.
class DelegationTest : public QObject {
    Q_OBJECT

private slots:
    // Every event in every status: the accepted ones change the record as the table says,
    // every other one changes nothing and asks for nothing.
    void statusMachine_data() {
        QTest::addColumn<Delegation::Status>("before");
        QTest::addColumn<qint64>("round");
        QTest::addColumn<qint64>("maxRounds");
        QTest::addColumn<Delegation::Event>("event");
        QTest::addColumn<Delegation::Status>("after");
        QTest::addColumn<qint64>("roundAfter");
        QTest::addColumn<QList<Delegation::Effect>>("effects");

        const Event turnDone{Event::workerTurnDone}, prompted{Event::workerPrompted}, workerClosed{Event::workerClosed},
            reviewerClosed{Event::reviewerClosed}, merged{Event::merged}, discarded{Event::discarded};
        const Event verified{Event::Verified{run({command(QStringLiteral("make"), 1)})}};
        const Event sentBack{Event::SentBack{QStringLiteral("Also cover logout.")}};
        const auto accepted = [](const QList<S>& statuses) { return statuses; };
        struct Row {
            const char* event;
            Event value;
            QList<S> accepts;
        };
        // The events whose outcome does not depend on the status they are accepted in.
        const QList<Row> rows = {
            {"workerTurnDone", turnDone, accepted({working})},
            {"verified", verified, accepted({verifying})},
            {"workerPrompted", prompted, accepted({changes2})},
            {"sentBack", sentBack, accepted({working, reviewing, changes2, approved, failedS})},
            {"workerClosed", workerClosed,
             accepted({briefing, working, verifying, reviewing, changes2, approved, failedS})},
            {"merged", merged, accepted({briefing, working, verifying, reviewing, changes2, approved, failedS})},
            {"discarded", discarded, accepted({briefing, approved, failedS, mergedS})},
        };
        for (const Row& row : rows)
            for (const S& status : everyStatus) {
                const QByteArray name = QByteArray(row.event) + " in " + status.label().toUtf8();
                S after = status;
                qint64 round = 2;
                QList<Effect> effects;
                if (row.accepts.contains(status)) {
                    const QByteArray event(row.event);
                    if (event == "workerTurnDone") {
                        after = verifying;
                        effects = {Effect{Effect::Verify{}}};
                    } else if (event == "verified") {
                        after = reviewing;
                        effects = {Effect{Effect::Review{2, std::get<Event::Verified>(verified.value).run}}};
                    } else if (event == "workerPrompted") {
                        after = working;
                    } else if (event == "sentBack") {
                        after = working;
                        round = 3;
                        effects = {Effect{Effect::PromptWorker{QStringLiteral("Also cover logout.")}}};
                    } else if (event == "workerClosed") {
                        after = S::failedFor(QStringLiteral("worker closed"));
                    } else if (event == "merged") {
                        after = mergedS;
                    } else {
                        after = discardedS;
                    }
                }
                QTest::newRow(name.constData())
                    << status << qint64(2) << qint64(4) << row.value << after << round << effects;
            }
        // The reviewer closing clears its link everywhere and fails only a review.
        for (const S& status : everyStatus)
            QTest::newRow(("reviewerClosed in " + status.label().toUtf8()).constData())
                << status << qint64(2) << qint64(4) << reviewerClosed
                << (status == reviewing ? S::failedFor(QStringLiteral("reviewer closed")) : status) << qint64(2)
                << QList<Effect>();
        // A review is taken only in review; its verdict decides.
        const QString prompt =
            Delegation::findingsPrompt(review(QStringLiteral("changes-requested")), 2, QStringLiteral("Codex"));
        for (const S& status : everyStatus)
            if (status != reviewing)
                QTest::newRow(("reviewed in " + status.label().toUtf8()).constData())
                    << status << qint64(1) << qint64(2) << Event{Event::Reviewed{review(QStringLiteral("approve"))}}
                    << status << qint64(1) << QList<Effect>();
        const auto reviewed = [](const std::optional<QString>& verdict) {
            return Event{Event::Reviewed{review(verdict)}};
        };
        const S noVerdict = S::failedFor(QStringLiteral("review ended without a VERDICT line"));
        QTest::newRow("approve") << reviewing << qint64(1) << qint64(2) << reviewed(QStringLiteral("approve"))
                                 << approved << qint64(1) << QList<Effect>();
        QTest::newRow("reject") << reviewing << qint64(1) << qint64(2) << reviewed(QStringLiteral("reject"))
                                << S::readyWith(QStringLiteral("reject")) << qint64(1) << QList<Effect>();
        QTest::newRow("changes below the bound")
            << reviewing << qint64(1) << qint64(2) << reviewed(QStringLiteral("changes-requested")) << changes2
            << qint64(2) << QList<Effect>{Effect{Effect::PromptWorker{prompt}}};
        QTest::newRow("changes at the bound")
            << reviewing << qint64(2) << qint64(2) << reviewed(QStringLiteral("changes-requested"))
            << S::readyWith(QStringLiteral("changes-requested")) << qint64(2) << QList<Effect>();
        QTest::newRow("changes with one round")
            << reviewing << qint64(1) << qint64(1) << reviewed(QStringLiteral("changes-requested"))
            << S::readyWith(QStringLiteral("changes-requested")) << qint64(1) << QList<Effect>();
        QTest::newRow("no verdict") << reviewing << qint64(1) << qint64(2) << reviewed(std::nullopt) << noVerdict
                                    << qint64(1) << QList<Effect>();
        QTest::newRow("capitalised verdict")
            << reviewing << qint64(1) << qint64(2) << reviewed(QStringLiteral("Approve")) << noVerdict << qint64(1)
            << QList<Effect>();
        QTest::newRow("send-back past the bound")
            << approved << qint64(2) << qint64(2) << Event{Event::SentBack{QStringLiteral("Again.")}} << working
            << qint64(3) << QList<Effect>{Effect{Effect::PromptWorker{QStringLiteral("Again.")}}};
    }
    void statusMachine() {
        QFETCH(Delegation::Status, before);
        QFETCH(qint64, round);
        QFETCH(qint64, maxRounds);
        QFETCH(Delegation::Event, event);
        QFETCH(Delegation::Status, after);
        QFETCH(qint64, roundAfter);
        QFETCH(QList<Delegation::Effect>, effects);
        Delegation delegation = record(before, round, maxRounds);
        const Delegation unchanged = delegation;
        QCOMPARE(delegation.apply(event), effects);
        QCOMPARE(delegation.status.label(), after.label());
        QVERIFY(delegation.status == after);
        QCOMPARE(delegation.round, roundAfter);
        const bool recordsRun = std::holds_alternative<Event::Verified>(event.value) && before == verifying;
        const bool recordsReview = std::holds_alternative<Event::Reviewed>(event.value) && before == reviewing;
        QCOMPARE(delegation.verification.size(), recordsRun ? 1 : 0);
        QCOMPARE(delegation.reviews.size(), recordsReview ? 1 : 0);
        const bool clearsReviewer = event == Event{Event::reviewerClosed};
        QCOMPARE(delegation.reviewerLaneId, clearsReviewer ? std::nullopt : unchanged.reviewerLaneId);
        if (delegation.status == before && roundAfter == round && !recordsRun && !recordsReview && !clearsReviewer)
            QCOMPARE(delegation, unchanged);
    }

    void labelsAndVerificationTexts() {
        QCOMPARE(S::changesRequestedIn(3).label(), QStringLiteral("Changes requested \u00b7 round 3"));
        QCOMPARE(S::readyWith(QStringLiteral("lgtm")).label(), QStringLiteral("Ready"));
        QCOMPARE(S::readyWith(QStringLiteral("changes-requested")).label(), QStringLiteral("Changes still requested"));
        QCOMPARE(S::failedFor(QStringLiteral("worker closed")).label(), QStringLiteral("Failed \u00b7 worker closed"));
        QCOMPARE(run({command(QStringLiteral("make"), 0, QStringLiteral("ok")),
                      command(QStringLiteral("slow"), std::nullopt, {}, true)})
                     .transcript(),
                 QStringLiteral("$ make\n[exit 0]\nok\n\n$ slow\n[timed out]"));
        QCOMPARE(run({command(QStringLiteral("x"), 2)}).transcript(), QStringLiteral("$ x\n[exit 2]"));
        QCOMPARE(run({command(QStringLiteral("x"), std::nullopt)}).transcript(),
                 QStringLiteral("$ x\n[did not start]"));
        QCOMPARE(run({command(QStringLiteral("a"), 0), command(QStringLiteral("b"), 0, {}, true)}).failing()->command,
                 QStringLiteral("b"));
        QVERIFY(!run({}).failing());
    }

    // The stored form reads back equal; optional values are left out, null reads as absent,
    // and one broken record makes the whole file unreadable.
    void storedForm() {
        Delegation full = record(S::changesRequestedIn(2), 2, 3);
        full.workerModel = QStringLiteral("opus");
        full.sourceRequest =
            Delegation::Request{QStringLiteral("Fix login"), QStringLiteral("g"), {QStringLiteral("src/*")}};
        full.verification = {run({command(QStringLiteral("make"), -1, QStringLiteral("out")),
                                  command(QStringLiteral("t"), std::nullopt, {}, true)})};
        full.reviews = {review(std::nullopt)};
        Delegation bare = record(S::readyWith(QStringLiteral("approve")));
        bare.reviewerLaneId.reset();
        const QByteArray bytes = DelegationCoding::encodeList({full, bare});
        QCOMPARE(DelegationCoding::decodeList(bytes), (QList<Delegation>{full, bare}));
        const nlohmann::ordered_json stored = nlohmann::ordered_json::parse(bytes.toStdString());
        for (const char* key : {"workerModel", "workerEffort", "reviewerLaneId", "sourceRequest", "pendingRequest",
                                "sourceLaneId", "sourceItemId", "sourceRequestTitle"})
            QVERIFY2(!stored[1].contains(key), key);
        QVERIFY(!stored[0]["verification"][0]["commands"][1].contains("code"));
        QCOMPARE(stored[0]["status"].dump(), std::string("{\"changesRequested\":{\"round\":2}}"));
        QCOMPARE(stored[0]["sourceRequest"].dump(),
                 std::string("{\"title\":\"Fix login\",\"goal\":\"g\",\"rules\":\"\",\"verify\":[],\"worker\":\"\","
                             "\"reviewer\":\"self\",\"start\":false,\"owned_paths\":[\"src/*\"],\"max_rounds\":2}"));

        nlohmann::ordered_json nulls = stored;
        nulls[1]["workerModel"] = nullptr;
        QCOMPARE(DelegationCoding::decodeList(QByteArray::fromStdString(nulls.dump()))[1], bare);
        const auto unreadable = [&](const std::function<void(nlohmann::ordered_json&)>& change) {
            nlohmann::ordered_json broken = stored;
            change(broken);
            try {
                DelegationCoding::decodeList(QByteArray::fromStdString(broken.dump()));
            } catch (const DelegationDecodingError& error) { return QString::fromStdString(error.what()); }
            return QString();
        };
        QVERIFY(!unreadable([](auto& value) { value[1].erase("seen"); }).isEmpty());
        QVERIFY(unreadable([](auto& value) {
                    value[1]["status"] = {{"working", {}}, {"merged", {}}};
                }).contains(QStringLiteral("Invalid number of keys found, expected one.")));
        QVERIFY(!unreadable([](auto& value) {
                     value[1]["status"] = {{"failed", nlohmann::ordered_json::object()}};
                 }).isEmpty());
        QVERIFY(!unreadable([](auto& value) {
                     value[0]["verification"][0]["commands"][0]["code"] = 2147483648LL;
                 }).isEmpty());
        QVERIFY(!unreadable([](auto& value) { value[0]["round"] = 1.5; }).isEmpty());
        QVERIFY(
            unreadable([](auto& value) { value[1]["status"] = {{"merged", {{"note", 1}}}, {"extra", 2}}; }).isEmpty());
    }

    void requests() {
        const QString block = QStringLiteral(
            "Here it is:\n```qv-delegation\n{\n  \"title\": \"  Fix login  \", // the name\n  /* goal */ \"goal\": "
            "\"Make \\\"it\\\" // work\",\n  \"owned_paths\": [\"src/**/*.ts\",],\n  \"verify\": [\"make\"],\n  "
            "\"worker\": \"codex\", \"reviewer\": null,\n}\n```\nThanks");
        const std::optional<Delegation::Request> request = Delegation::Request::parse(block);
        QVERIFY(request);
        QCOMPARE(request->title, QStringLiteral("Fix login"));
        QCOMPARE(request->goal, QStringLiteral("Make \"it\" // work"));
        QCOMPARE(request->reviewer, QStringLiteral("self"));
        QCOMPARE(request->maxRounds, 2);
        QVERIFY(!request->start);
        QVERIFY(!request->errorText());
        QVERIFY(!Delegation::Request::parse(
            QString(block).replace(QStringLiteral("[\"make\"]"), QStringLiteral("\"make\""))));
        QVERIFY(!Delegation::Request::parse(QString(block).replace(QStringLiteral("*/"), QStringLiteral("*"))));

        const auto error = [&](const std::function<void(Delegation::Request&)>& change) {
            Delegation::Request changed = *request;
            change(changed);
            return changed.errorText().value_or(QString());
        };
        QCOMPARE(error([](auto& r) {
                     r.worker = QStringLiteral("Claude");
                     r.title.clear();
                 }),
                 QStringLiteral("Unknown worker engine: Claude."));
        QCOMPARE(error([](auto& r) { r.reviewer = QStringLiteral("copilot"); }),
                 QStringLiteral("Unknown reviewer engine: copilot."));
        for (const QString& path : {QStringLiteral("/etc/hosts"), QStringLiteral("../x"), QStringLiteral("src/../x"),
                                    QStringLiteral("~/notes"), QStringLiteral(" src"), QStringLiteral("src/{a,b}")})
            QCOMPARE(error([&](auto& r) { r.ownedPaths = {path}; }),
                     QStringLiteral("Owned paths must be nonempty, relative and inside the workspace."));
        QCOMPARE(error([](auto& r) { r.verify = {QStringLiteral("make"), QStringLiteral("  ")}; }),
                 QStringLiteral("Verification commands must not be blank."));
        QCOMPARE(error([](auto& r) { r.maxRounds = 5; }), QStringLiteral("max_rounds must be between 1 and 4."));
        QCOMPARE(error([](auto& r) {
                     r.verify.clear();
                     r.maxRounds = 4;
                 }),
                 QString());

        QCOMPARE(Delegation::prefix(QStringLiteral("src/foo*.ts")), QStringLiteral("src"));
        QCOMPARE(Delegation::prefix(QStringLiteral("./src/")), QStringLiteral("src"));
        QCOMPARE(Delegation::prefix(QStringLiteral("src/a/*")), QStringLiteral("src/a"));
        QCOMPARE(Delegation::prefix(QStringLiteral("**")), QString());
    }

    // Owned paths are checked against the repository on disk, links resolved.
    void ownedPathsOnDisk() {
        TreeFixture repo;
        TreeFixture outside;
        repo.file(QStringLiteral("src/a.ts"));
        outside.file(QStringLiteral("secret.txt"));
        repo.link(QStringLiteral("out"), outside.root());
        repo.link(QStringLiteral("src/away"), outside.path(QStringLiteral("secret.txt")));
        Delegation::Request request;
        const auto pathError = [&](const QString& path) {
            request.ownedPaths = {path};
            return request.pathError(repo.root()).value_or(QString());
        };
        QCOMPARE(pathError(QStringLiteral("src/*.ts")), QString());
        QCOMPARE(pathError(QStringLiteral("src/new/file.ts")), QString());
        QCOMPARE(pathError(QStringLiteral("out/x")), QStringLiteral("Owned path escapes the workspace: out/x."));
        QCOMPARE(pathError(QStringLiteral("src/*")), QStringLiteral("Owned path escapes the workspace: src/*."));
    }

    // How a chat answer is scanned for protocol blocks: only a complete fenced block whose info
    // string is exactly one of the two kinds counts; every other fenced block is skipped whole,
    // so an example quoted inside it starts nothing.
    void protocolBlocksAsATable_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("json");
        QTest::addColumn<bool>("request");
        const QString body = startingRequest;
        const auto row = [](const char* name, const QString& text, const QString& kind, const QString& json,
                            bool request) { QTest::newRow(name) << text << kind << json << request; };
        row("a plain block", QStringLiteral("Handing off.\n```qv-delegation\n") + body + QStringLiteral("\n```\nDone."),
            QStringLiteral("qv-delegation"), body, true);
        row("four backticks close only at four or more",
            QStringLiteral("````qv-delegation\n") + body + QStringLiteral("\n```\n`````"),
            QStringLiteral("qv-delegation"), body + QStringLiteral("\n```"), false);
        row("tildes are not closed by backticks",
            QStringLiteral("~~~qv-delegation\n") + body + QStringLiteral("\n```\n~~~"), QStringLiteral("qv-delegation"),
            body + QStringLiteral("\n```"), false);
        row("backticks are not closed by tildes",
            QStringLiteral("```qv-delegation\n") + body + QStringLiteral("\n~~~~\n```"),
            QStringLiteral("qv-delegation"), body + QStringLiteral("\n~~~~"), false);
        row("an indented fence, its lines kept as written",
            QStringLiteral("    ```qv-delegation\n    ") + body + QStringLiteral("\n    ```"),
            QStringLiteral("qv-delegation"), QStringLiteral("    ") + body, true);
        row("a closing line with text after it does not close",
            QStringLiteral("```qv-delegation\n") + body + QStringLiteral("\n``` done\n```"),
            QStringLiteral("qv-delegation"), body + QStringLiteral("\n``` done"), false);
        row("a json block before it is skipped with the fence line inside",
            QStringLiteral("```json\n```qv-delegation\n{}\n```\n```qv-delegation\n") + body + QStringLiteral("\n```"),
            QStringLiteral("qv-delegation"), body, true);
        row("quoted in a json block",
            QStringLiteral("For example:\n```json\n```qv-delegation\n") + body +
                QStringLiteral("\n```\n```\nThat is the shape."),
            QString(), QString(), false);
        row("quoted in a block without an info string",
            QStringLiteral("Like this:\n```\n```qv-delegation\n") + body + QStringLiteral("\n```\n```"), QString(),
            QString(), false);
        row("quoted in a four-backtick markdown block",
            QStringLiteral("````markdown\n```qv-delegation\n") + body + QStringLiteral("\n```\n````"), QString(),
            QString(), false);
        row("quoted in a tilde markdown block",
            QStringLiteral("~~~md\n```qv-delegation\n") + body + QStringLiteral("\n```\n~~~"), QString(), QString(),
            false);
        row("quoted in a five-backtick block under a four-backtick one",
            QStringLiteral("`````text\n````qv-delegation\n") + body + QStringLiteral("\n````\n`````"), QString(),
            QString(), false);
        row("an unclosed block", QStringLiteral("```qv-delegation\n") + body, QString(), QString(), false);
        row("an opening fence on the last line", QStringLiteral("Here:\n```qv-delegation"), QString(), QString(),
            false);
        row("an unclosed json block hides what follows",
            QStringLiteral("```json\n{}\n```qv-delegation\n") + body + QStringLiteral("\n"), QString(), QString(),
            false);
        row("a block quoted in prose",
            QStringLiteral("Write ```qv-delegation ") + body + QStringLiteral("``` to delegate."), QString(), QString(),
            false);
        row("a block inside a quotation", QStringLiteral("> ```qv-delegation\n> ") + body + QStringLiteral("\n> ```"),
            QString(), QString(), false);
        row("an info string with more words",
            QStringLiteral("```qv-delegation json\n") + body + QStringLiteral("\n```"), QString(), QString(), false);
        row("an info string in other case", QStringLiteral("```QV-Delegation\n") + body + QStringLiteral("\n```"),
            QString(), QString(), false);
        row("spaces after the info string", QStringLiteral("```qv-delegation \t\n") + body + QStringLiteral("\n```"),
            QStringLiteral("qv-delegation"), body, true);
        row("lines ending in carriage returns",
            QStringLiteral("```qv-delegation\r\n") + body + QStringLiteral("\r\n```\r\n"),
            QStringLiteral("qv-delegation"), body + QStringLiteral("\r"), true);
        row("an empty body", QStringLiteral("```qv-delegation\n```"), QStringLiteral("qv-delegation"), QString(),
            false);
        row("a status block before a request block",
            QStringLiteral("```qv-delegation-status\n{\"title\": \"Fix login\"}\n```\n```qv-delegation\n") + body +
                QStringLiteral("\n```"),
            QStringLiteral("qv-delegation-status"), QStringLiteral("{\"title\": \"Fix login\"}"), false);
    }
    void protocolBlocksAsATable() {
        QFETCH(QString, text);
        QFETCH(QString, kind);
        QFETCH(QString, json);
        QFETCH(bool, request);
        const std::optional<DelegationBlock::ProtocolBlock> block = DelegationBlock::protocolBlock(text);
        QCOMPARE(block.has_value(), !kind.isEmpty());
        if (block) {
            QCOMPARE(block->kind, kind);
            QCOMPARE(block->json, json);
        }
        const std::optional<Delegation::Request> parsed = Delegation::Request::parse(text);
        QCOMPARE(parsed.has_value(), request);
        if (parsed) QVERIFY(parsed->start);
    }

    // Status blocks are read like request blocks: comments and trailing commas are cleaned
    // away, and the title is taken as written.
    void statusBlocks_data() {
        QTest::addColumn<QString>("body");
        QTest::addColumn<QString>("title");
        QTest::newRow("plain") << QStringLiteral("{\"title\": \"Fix login\"}") << QStringLiteral("Fix login");
        QTest::newRow("comments and a trailing comma")
            << QStringLiteral("{ // which one\n  /* the card's */ \"title\": \" Fix login \", // kept as written\n}")
            << QStringLiteral(" Fix login ");
        QTest::newRow("a comment marker inside the title")
            << QStringLiteral("{\"title\": \"a \\\" // b\"}") << QStringLiteral("a \" // b");
        QTest::newRow("an unclosed block comment") << QStringLiteral("{\"title\": \"Fix\"} /* open") << QString();
        QTest::newRow("a blank title") << QStringLiteral("{\"title\": \"  \", }") << QString();
        QTest::newRow("no object") << QStringLiteral("[\"Fix login\"]") << QString();
    }
    void statusBlocks() {
        QFETCH(QString, body);
        QFETCH(QString, title);
        const std::optional<QString> read =
            DelegationBlock::statusTitle(QStringLiteral("```qv-delegation-status\n") + body + QStringLiteral("\n```"));
        QCOMPARE(read.has_value(), !title.isEmpty());
        if (read) QCOMPARE(*read, title);
    }

    // Every part of both review prompts that comes from the worker (its brief, transcript, diff
    // and verification output, and a command line holding a secret) reaches the reviewer
    // redacted, whatever the secret's shape.
    void reviewPromptsRedactEveryPart_data() {
        QTest::addColumn<QString>("part");
        QTest::addColumn<QString>("secret");
        for (const char* part :
             {"brief", "transcript", "uncommitted diff", "verification output", "verification command"})
            for (const QString& secret : secretShapes)
                QTest::newRow(qPrintable(QLatin1String(part) + QLatin1Char(' ') + secret.left(6)))
                    << QString::fromLatin1(part) << secret;
    }
    void reviewPromptsRedactEveryPart() {
        QFETCH(QString, part);
        QFETCH(QString, secret);
        const auto holds = [&](const char* name) { return part == QLatin1String(name) ? secret : QString(); };
        const QString brief = QStringLiteral("# Fix login\n\nUse the key ") + holds("brief") + QLatin1Char('\n');
        const QString transcript =
            QStringLiteral("**Codex:** I set TOKEN to ") + holds("transcript") + QLatin1Char('\n');
        const QString diff = QStringLiteral("### Uncommitted\n\n```diff\n+export KEY=") + holds("uncommitted diff") +
                             QStringLiteral("\n```\n");
        const QString line = QStringLiteral("curl -fsS https://example.invalid/") + holds("verification command");
        const QString verification = DelegationTexts::verificationSection(
            run({command(line, 1, QStringLiteral("401 for ") + holds("verification output"))}), QStringLiteral("/w"));
        const QStringList prompts = {
            DelegationTexts::firstReviewPrompt(QStringLiteral("Codex"), QStringLiteral("/w"), brief, transcript, diff,
                                               verification),
            DelegationTexts::followUpReviewPrompt(QStringLiteral("Codex"), 2, transcript, diff, verification)};
        for (const QString& prompt : prompts) {
            QVERIFY2(!prompt.contains(secret), qPrintable(prompt));
            QVERIFY(prompt.contains(QStringLiteral("[redacted]")) ||
                    (part == QLatin1String("brief") && prompt == prompts.last()));
            QVERIFY(prompt.contains(QStringLiteral("VERDICT: approve")));
        }
    }

    // The reviewer reads the code that handles secrets as it is; only the secrets go.
    void reviewPromptsKeepCodeThatReadsSecrets() {
        const QString code = QStringLiteral("+    token = read_token()\n+    password = os.environ[\"DB_PASSWORD\"]\n");
        const QString diff = QStringLiteral("```diff\n") + code + QStringLiteral("+API_KEY=XyZ123abc9\n```\n");
        const QStringList prompts = {
            DelegationTexts::firstReviewPrompt(QStringLiteral("Codex"), QStringLiteral("/w"), QString(), QString(),
                                               diff, QString()),
            DelegationTexts::followUpReviewPrompt(QStringLiteral("Codex"), 2, QString(), diff, QString())};
        for (const QString& prompt : prompts) {
            QVERIFY2(prompt.contains(code), qPrintable(prompt));
            QVERIFY(prompt.contains(QStringLiteral("+API_KEY=[redacted]\n")));
        }
    }

    // A secret under a name that ends in "key", and a secret written out as a quoted literal of 8
    // characters or more whatever its letters, reach the reviewer masked from every part of the
    // prompt; a line that names no value stays as it is.
    void reviewPromptsMaskKeysAndQuotedLiterals_data() {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QString>("secret");
        const auto row = [](const char* name, const char* line, const char* shown, const char* secret) {
            QTest::newRow(name) << QString::fromUtf8(line) << QString::fromUtf8(shown) << QString::fromUtf8(secret);
        };
        row("an exported _KEY", "export AWS_SECRET_ACCESS_KEY=wJalrXUtnFEMIK7MDENGbPxRfiCYEXAMPLEKEY",
            "export AWS_SECRET_ACCESS_KEY=[redacted]", "wJalrXUtnFEMIK7MDENGbPxRfiCYEXAMPLEKEY");
        row("a settings _KEY", "SECRET_KEY = 'django-insecure-abcdefghijklmnop'", "SECRET_KEY = [redacted]",
            "django-insecure");
        row("a quoted passphrase of letters", "password = \"correcthorsebatterystaple\"", "password = [redacted]",
            "correcthorse");
        row("a quoted passphrase of words", "\"password\": \"correct horse battery staple\"",
            "\"password\": [redacted]", "correct horse");
        row("a token read from code", "token = read_token()", "token = read_token()", "");
    }
    void reviewPromptsMaskKeysAndQuotedLiterals() {
        QFETCH(QString, line);
        QFETCH(QString, shown);
        QFETCH(QString, secret);
        const QString transcript = QStringLiteral("**Codex:** I wrote\n") + line + QLatin1Char('\n');
        const QString diff = QStringLiteral("```diff\n+") + line + QStringLiteral("\n```\n");
        const QString verification = DelegationTexts::verificationSection(
            run({command(QStringLiteral("cat .env"), 0, line)}), QStringLiteral("/w"));
        const QStringList prompts = {
            DelegationTexts::firstReviewPrompt(QStringLiteral("Codex"), QStringLiteral("/w"), line, transcript, diff,
                                               verification),
            DelegationTexts::followUpReviewPrompt(QStringLiteral("Codex"), 2, transcript, diff, verification)};
        for (const QString& prompt : prompts) {
            if (!secret.isEmpty()) QVERIFY2(!prompt.contains(secret), qPrintable(prompt));
            QVERIFY2(prompt.contains(QStringLiteral("\n+") + shown + QLatin1Char('\n')), qPrintable(prompt));
            QVERIFY2(prompt.contains(QStringLiteral("I wrote\n") + shown + QLatin1Char('\n')), qPrintable(prompt));
        }
    }

    // A diff over the budget: the totals come first, the summary lines take at most a quarter
    // of the room, patches that fit stay whole, and one that does not keeps its first lines,
    // cut at a line, in at most half the room while files follow; the note names it.
    void diffCutAtFiles() {
        const QString small = diffOutput({3, 2});
        QCOMPARE(DelegationTexts::cutAtFiles(small, small.size()), small);

        const QString large = diffOutput({40, 900, 40, 40});
        const QString cut = DelegationTexts::cutAtFiles(large, 6000);
        QVERIFY(cut.startsWith(QStringLiteral("4 files changed, 1020 insertions(+)\n f0.txt | 40 +\n")));
        QVERIFY2(cut.size() <= 6000 + 200, qPrintable(QString::number(cut.size())));
        for (const char* name : {"f0.txt", "f2.txt", "f3.txt"})
            QVERIFY2(cut.contains(QStringLiteral("+%1 line 39\n").arg(QLatin1String(name))), name);
        const qsizetype f1 = cut.indexOf(QStringLiteral("diff --git a/f1.txt"));
        const qsizetype f2 = cut.indexOf(QStringLiteral("diff --git a/f2.txt"));
        QVERIFY(f1 > 0 && f2 > f1);
        const QString part = cut.sliced(f1, f2 - f1);
        QVERIFY(large.contains(part));
        QVERIFY(part.contains(QStringLiteral("@@ -0,0 +1,900 @@\n+f1.txt line 0\n")));
        QVERIFY(!part.contains(QStringLiteral("+f1.txt line 899")));
        QVERIFY2(part.size() > 1500 && part.size() <= 3000, qPrintable(QString::number(part.size())));
        QVERIFY(cut.endsWith(QStringLiteral("\n\u2026 diff cut at 6000 characters; shown in part (their first lines): "
                                            "f1.txt")));

        // A summary longer than a quarter of the budget is cut at a line, with the number left out.
        QList<int> many(60, 1);
        const QString wide = DelegationTexts::cutAtFiles(diffOutput(many), 1000);
        QVERIFY(wide.startsWith(QStringLiteral("60 files changed, 60 insertions(+)\n")));
        QVERIFY(wide.contains(QStringLiteral(" more files in the summary\n")));
        QVERIFY(wide.contains(QStringLiteral("; patches not shown: ")));
        QVERIFY(wide.contains(QStringLiteral("and ")));
        QVERIFY2(wide.size() <= 1000 + 200, qPrintable(QString::number(wide.size())));
    }

    // A patch of several hunks that does not fit keeps its first hunks whole and stops at a
    // hunk boundary; a patch without hunks (binary) is whole or left out.
    void aLongPatchIsCutAtAHunk() {
        QString patch = QStringLiteral("diff --git a/m.txt b/m.txt\nindex 1..2 100644\n--- a/m.txt\n+++ b/m.txt\n");
        QStringList hunks;
        for (int hunk = 0; hunk < 6; ++hunk) {
            QString text = QStringLiteral("@@ -%1,3 +%1,3 @@\n").arg(hunk * 100 + 1);
            for (int line = 0; line < 30; ++line) text += QStringLiteral(" context %1 %2\n").arg(hunk).arg(line);
            text += QStringLiteral("-old %1\n+new %1\n").arg(hunk);
            hunks.append(text);
            patch += text;
        }
        const QString binary =
            QStringLiteral("diff --git a/logo.png b/logo.png\nindex 3..4 100644\nBinary files a/logo.png and "
                           "b/logo.png differ\n");
        const QString head = QStringLiteral(" m.txt | 12 +++---\n logo.png | Bin 10 -> 20 bytes\n"
                                            " 2 files changed, 6 insertions(+), 6 deletions(-)\n\n");
        const QString cut = DelegationTexts::cutAtFiles(head + patch + binary, 1200);
        const qsizetype from = cut.indexOf(QStringLiteral("diff --git a/m.txt"));
        const qsizetype to = cut.indexOf(QStringLiteral("diff --git a/logo.png"));
        QVERIFY(from > 0 && to > from);
        const QString kept = cut.sliced(from, to - from);
        QVERIFY2(patch.startsWith(kept), qPrintable(kept));
        QVERIFY2(patch.sliced(kept.size()).startsWith(QStringLiteral("@@ ")), qPrintable(kept.right(80)));
        QVERIFY(kept.contains(hunks[0]));
        QVERIFY(cut.contains(binary));
        QVERIFY(cut.endsWith(QStringLiteral("; shown in part (their first lines): m.txt")));

        QVERIFY(DelegationTexts::cutAtFiles(head + binary + patch, 60)
                    .endsWith(QStringLiteral("; patches not shown: logo.png, m.txt")));
    }

    // The committed diff of a real branch: under the section heading, the totals first, a
    // large file's first lines and a small file whole, secrets redacted.
    void committedDiffOfARealBranch() {
        ScratchHome home;
        TreeFixture repo;
        TreeFixture worktrees;
        const QString worktree = workerWorktree(repo, worktrees, QStringLiteral("qv/fix-login"));
        QVERIFY(!worktree.isEmpty());
        QByteArray big;
        for (int line = 0; line < 400; ++line) big += "line " + QByteArray::number(line) + " of the big file\n";
        QVERIFY(commitFile(worktree, QStringLiteral("a-big.txt"), big, QStringLiteral("big")));
        QVERIFY(commitFile(worktree, QStringLiteral("b-small.txt"),
                           "token = \"" + secretShapes.first().toUtf8() + "\"\n", QStringLiteral("small")));
        const QString section = DelegationTexts::committedDiff(worktree, repo.root(), 4000);
        QVERIFY2(section.startsWith(QStringLiteral("### Commits on the branch (against the main checkout's branch)\n\n"
                                                   "```diff\n2 files changed, 401 insertions(+)\n")),
                 qPrintable(section));
        QVERIFY(section.contains(QStringLiteral("diff --git a/b-small.txt b/b-small.txt")));
        QVERIFY(section.contains(QStringLiteral("diff --git a/a-big.txt b/a-big.txt")));
        QVERIFY(section.contains(QStringLiteral("+line 0 of the big file\n")));
        QVERIFY(!section.contains(QStringLiteral("+line 399 of the big file")));
        QVERIFY(section.contains(
            QStringLiteral("\u2026 diff cut at 4000 characters; shown in part (their first lines): a-big.txt\n```\n")));
        QVERIFY(!section.contains(secretShapes.first()));
    }

    // A branch of ten files whose patches are 20 KB each (so several times any bound on a
    // command's output): the reviewer reads the totals, the file list, and code: the first
    // file's first hunks whole, ending at a hunk boundary, and the beginnings of the next files.
    void committedDiffOfABranchOfLargePatches() {
        ScratchHome home;
        TreeFixture repo;
        TreeFixture worktrees;
        constexpr int files = 10;
        constexpr int lines = 800;
        constexpr int every = 12;
        constexpr int changes = (lines + every - 1) / every;
        const auto content = [](int file, bool changed) {
            QByteArray text;
            for (int line = 0; line < lines; ++line)
                text += "file " + QByteArray::number(file) + " line " + QByteArray::number(line) +
                        (changed && line % every == 0 ? " was changed on the branch\n" : " of the original text\n");
            return text;
        };
        QVERIFY(makeRepository(repo.root()));
        QVERIFY(QDir().mkpath(repo.path(QStringLiteral("src"))));
        for (int file = 0; file < files; ++file)
            QVERIFY(commitFile(repo.root(), QStringLiteral("src/f%1.txt").arg(file, 2, 10, QLatin1Char('0')),
                               content(file, false), QStringLiteral("original")));
        const QString worktree = worktrees.path(QStringLiteral("worker"));
        QVERIFY(git(repo.root(), {"worktree", "add", "-q", "-b", "qv/big", worktree}));
        for (int file = 0; file < files; ++file) {
            QFile out(QDir(worktree).filePath(QStringLiteral("src/f%1.txt").arg(file, 2, 10, QLatin1Char('0'))));
            QVERIFY(out.open(QIODevice::WriteOnly));
            out.write(content(file, true));
        }
        QVERIFY(git(worktree, {"commit", "-q", "-a", "-m", "change every file"}));
        const auto patchOf = [&](const QString& path) {
            QProcess diff;
            diff.start(QStringLiteral("git"),
                       {QStringLiteral("-C"), worktree, QStringLiteral("diff"), QStringLiteral("--no-color"),
                        QStringLiteral("main...HEAD"), QStringLiteral("--"), path});
            diff.waitForFinished(-1);
            return QString::fromUtf8(diff.readAllStandardOutput());
        };
        const QString first = patchOf(QStringLiteral("src/f00.txt"));
        QVERIFY2(first.size() > 20000 && first.size() < 26000, qPrintable(QString::number(first.size())));

        const int budget = DelegationTexts::committedDiffBudget;
        const QString section = DelegationTexts::committedDiff(worktree, repo.root(), budget);
        QVERIFY2(section.startsWith(QStringLiteral("### Commits on the branch (against the main checkout's branch)\n\n"
                                                   "```diff\n%1 files changed, %2 insertions(+), %2 deletions(-)\n")
                                        .arg(files)
                                        .arg(files * changes)),
                 qPrintable(section.left(400)));
        for (int file = 0; file < files; ++file)
            QVERIFY(section.contains(QStringLiteral(" src/f%1.txt | ").arg(file, 2, 10, QLatin1Char('0'))));
        const qsizetype from = section.indexOf(QStringLiteral("diff --git a/src/f00.txt"));
        const qsizetype to = section.indexOf(QStringLiteral("diff --git a/src/f01.txt"));
        QVERIFY2(from > 0 && to > from, qPrintable(section.left(2000)));
        const QString kept = section.sliced(from, to - from);
        QVERIFY2(kept.size() > 4000, qPrintable(QString::number(kept.size())));
        QVERIFY(kept.contains(QStringLiteral("+file 0 line 12 was changed on the branch\n")));
        QVERIFY(first.startsWith(kept));
        QVERIFY2(first.sliced(kept.size()).startsWith(QStringLiteral("@@ ")), qPrintable(kept.right(200)));
        QVERIFY(section.contains(QStringLiteral("+file 1 line 0 was changed on the branch\n")));
        QVERIFY(section.contains(
            QStringLiteral("\n\u2026 diff cut at %1 characters; shown in part (their first lines): src/f00.txt, "
                           "src/f01.txt")
                .arg(budget)));
        QVERIFY2(section.size() <= budget + 400, qPrintable(QString::number(section.size())));
    }

    void texts() {
        QCOMPARE(DelegationTexts::findings(QStringLiteral("\n\n- a.ts:1 — x\n> VERDICT: keep\n**VERDICT: approve**\n")),
                 QStringLiteral("- a.ts:1 — x\n> VERDICT: keep"));
        QCOMPARE(
            Delegation::findingsPrompt(review(std::nullopt), 2, QStringLiteral("Codex")),
            QStringLiteral("Address these review findings from Codex (round 2), then report what you changed and what "
                           "you verified. Commit the result on the same branch; do not push. ") +
                Delegation::englishLine + QStringLiteral("\n\n## Review findings\n\n- a.ts:1 — wrong\n"));
        TreeFixture rules;
        QCOMPARE(DelegationTexts::repoRules(rules.root()), QString());
        rules.file(QStringLiteral("CLAUDE.md"), "one\n\ntwo\n");
        QCOMPARE(DelegationTexts::repoRules(rules.root()),
                 QStringLiteral("Repository rules from `CLAUDE.md`:\n> one\n>\n> two"));
        rules.file(QStringLiteral("AGENTS.md"), QByteArray(2001, 'a'));
        QVERIFY(DelegationTexts::repoRules(rules.root())
                    .startsWith(QStringLiteral("Repository rules from `AGENTS.md` (first 2000 characters):\n> ") +
                                QString(2000, QLatin1Char('a')) + QStringLiteral("\n> \u2026\n\n")));
        Delegation delegation = record(briefing);
        delegation.brief = {QStringLiteral(" w "), QStringLiteral("g"), {}, QStringLiteral("v"), QStringLiteral("c")};
        QCOMPARE(delegation.renderedBrief(),
                 QStringLiteral("# Fix login\n\n") + Delegation::englishLine +
                     QStringLiteral("\n\n## Workspace\n\nw\n\n## Goal\n\ng\n\n## Hard rules\n\n\n\n## Verification "
                                    "duty\n\nv\n\n## Completion criteria\n\nc\n"));
        delegation.maxRounds = 2;
        QCOMPARE(DelegationTexts::statusLine(delegation),
                 QStringLiteral("Fix login \u00b7 Briefing \u00b7 round 1/2 \u00b7 verification: not run yet \u00b7 "
                                "verdict: not reviewed yet."));
        delegation.verification = {run({command(QStringLiteral("make"), 0)})};
        delegation.reviews = {review(std::nullopt)};
        QVERIFY(DelegationTexts::statusLine(delegation)
                    .endsWith(QStringLiteral(
                        "verification: round 1, passed (1 commands) \u00b7 verdict: round 1, missing verdict.")));
    }
};

ORMIVA_TEST_GUILESS_MAIN(DelegationTest)
#include "delegation_test.moc"
