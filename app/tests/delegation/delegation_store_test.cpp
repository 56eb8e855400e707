#include <QDir>
#include <QFile>
#include <QtTest>

#include "coreclient/CoreClient.h"
#include "delegation/DelegationCoding.h"
#include "delegation/DelegationStore.h"
#include "lanes/Lane.h"
#include "support/ChatLaneSupport.h"
#include "support/GitRepository.h"
#include "support/TestRegistry.h"
#include "support/TreeFixture.h"

using namespace chatlanes;

namespace {

const Engine claude(Engine::claudeCode);
constexpr int deadline = 60000;

const QString firstPass =
    QStringLiteral("First pass done.\n\n- notes.txt:1 — greets nobody by name\nVERDICT: changes-requested");
const QString secondPass = QStringLiteral("Second pass done.\n\nVERDICT: approve");
const QString thirdPass = QStringLiteral("Third pass done.");
// Prints a credential the command text itself does not hold.
const QString leakyCommand = QStringLiteral("printf 'api_key=%s\\n' \"$(echo c2VjcmV0LXZhbHVlLTQy | base64 -d)\"");
const QString secret = QStringLiteral("secret-value-42");

// A Claude engine that answers its n-th prompt once the file "go-<n>" exists (the third at
// once), so the test decides when a worker's or a reviewer's turn ends.
json roleScript() {
    json steps = json::array({out({{"type", "system"}, {"subtype", "init"}, {"session_id", "S1"}})});
    const QStringList answers = {firstPass, secondPass, thirdPass};
    for (int turn = 0; turn < answers.size(); ++turn) {
        steps.push_back({{"await", turn + 2}});
        if (turn < 2) steps.push_back({{"await_file", "go-" + std::to_string(turn + 1)}});
        steps.push_back(out({{"type", "stream_event"},
                             {"event", {{"delta", {{"type", "text_delta"}, {"text", answers[turn].toStdString()}}}}}}));
        steps.push_back(
            out({{"type", "result"}, {"subtype", "success"}, {"usage", {{"input_tokens", 1}, {"output_tokens", 1}}}}));
    }
    steps.push_back({{"await_eof", true}});
    return steps;
}

// A reviewer that asks for changes at once, answers a question of the user's once "go-side"
// exists, then approves.
json busyReviewerScript() {
    const auto answer = [](const QString& text) {
        return json::array({out({{"type", "stream_event"},
                                 {"event", {{"delta", {{"type", "text_delta"}, {"text", text.toStdString()}}}}}}),
                            out({{"type", "result"},
                                 {"subtype", "success"},
                                 {"usage", {{"input_tokens", 1}, {"output_tokens", 1}}}})});
    };
    json steps = json::array({out({{"type", "system"}, {"subtype", "init"}, {"session_id", "S2"}})});
    steps.push_back({{"await", 2}});
    for (const json& step : answer(firstPass)) steps.push_back(step);
    steps.push_back({{"await", 3}});
    steps.push_back({{"await_file", "go-side"}});
    for (const json& step : answer(QStringLiteral("The tests live in tests/."))) steps.push_back(step);
    steps.push_back({{"await", 4}});
    for (const json& step : answer(secondPass)) steps.push_back(step);
    steps.push_back({{"await_eof", true}});
    return steps;
}

QString requestBlock(const QString& title, const QStringList& verify, bool start) {
    json request = {{"title", title.toStdString()},
                    {"goal", "Make notes.txt greet the reader by name."},
                    {"owned_paths", {"notes.txt"}},
                    {"verify", json::array()},
                    {"worker", "claude"},
                    {"reviewer", "self"},
                    {"max_rounds", 2},
                    {"start", start}};
    for (const QString& command : verify) request["verify"].push_back(command.toStdString());
    return QStringLiteral("I will hand this off.\n```qv-delegation\n") + QString::fromStdString(request.dump()) +
           QStringLiteral("\n```");
}

void touch(const QString& path) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
}

QString readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

}  // namespace

// Delegations run end to end on a real repository with the real core: chats whose engines are
// the scripted Claude fixture ask for them, workers in their own worktrees answer and commit,
// the application verifies, a second chat reviews, findings and the user's instructions go
// back, and the work is merged; proposals wait for the user; a restart keeps a review going.
class DelegationStoreTest : public QObject {
    Q_OBJECT

    TreeFixture repo_;
    TreeFixture scripts_;
    ChatLaneSetup setup_;
    std::unique_ptr<DelegationStore> delegations_;
    QString root_;

    LaneStore& lanes() { return *setup_.store; }

    void attachDelegations() {
        delegations_ = std::make_unique<DelegationStore>(setup_.core.dataDir.path());
        delegations_->attach(setup_.store.get(), setup_.core.client.get());
    }
    std::optional<Delegation> titled(const QString& title) const {
        for (const Delegation& delegation : delegations_->delegations())
            if (delegation.title == title) return delegation;
        return std::nullopt;
    }
    bool statusIs(const QString& title, const Delegation::Status& status) const {
        const auto found = titled(title);
        return found && found->status == status;
    }
    // A chat in the main checkout whose engine answers its first message with `answer`.
    Lane* askingChat(ApprovalMode mode, const QString& answer) {
        writeScript(root_, claudeAnswers({answer}));
        Lane* lane =
            lanes().newBlankChat(setup_.core.workspace, claude, mode, std::nullopt, std::nullopt, std::nullopt, false);
        if (!lane) return nullptr;
        lane->thread()->setDraft(QStringLiteral("Please hand the greeting off."));
        lane->thread()->send();
        return lane;
    }
    static bool received(const Lane& lane, int lines) {
        return readAll(lane.cwd() + QStringLiteral("/received.log")).count(QLatin1Char('\n')) >= lines;
    }

private slots:
    void initTestCase() {
        QVERIFY(makeRepository(repo_.root()));
        QVERIFY(commitFile(repo_.root(), QStringLiteral(".gitignore"), "args.json\nreceived.log\nscript.json\ngo-*\n",
                           QStringLiteral("ignore engine files")));
        // Every new worktree gets the worker's and reviewer's script before its chat starts.
        const QString role = scripts_.path(QStringLiteral("role.json"));
        scripts_.file(QStringLiteral("role.json"), QByteArray::fromStdString(roleScript().dump()));
        const QString hook = repo_.path(QStringLiteral(".git/hooks/post-checkout"));
        repo_.file(QStringLiteral(".git/hooks/post-checkout"),
                   ("#!/bin/sh\n[ -f script.json ] || cp '" + role + "' script.json\n").toUtf8());
        QVERIFY(QFile::setPermissions(hook, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        QVERIFY(setup_.open(repo_.root()));
        root_ = setup_.core.workspace.path;
        QTRY_VERIFY_WITH_TIMEOUT(!setup_.core.client->engines().isEmpty(), 30000);
        attachDelegations();
    }
    void cleanupTestCase() {
        delegations_.reset();
        setup_.close();
    }
    void cleanup() {
        for (Lane* lane : lanes().allLanes()) lanes().remove(*lane);
    }

    // A full-access chat's request starts at once; the first verification fails (its output
    // redacted), the reviewer asks for changes, the findings and then the user's instructions
    // reach the worker (the latter while its turn runs, so they wait for its end), the second
    // verification passes, the reviewer approves and the branch is merged.
    void startVerifyReviewSendBackApproveMerge() {
        Notices notices;
        const QString title = QStringLiteral("Greet by name");
        Lane* source = askingChat(ApprovalMode::fullAccess,
                                  requestBlock(title, {QStringLiteral("grep -q name notes.txt"), leakyCommand}, true));
        QVERIFY(source);
        QTRY_VERIFY_WITH_TIMEOUT(statusIs(title, {Delegation::Status::working}), deadline);
        Delegation started = *titled(title);
        Lane* worker = delegations_->workerLane(started);
        QVERIFY(worker);
        QCOMPARE(worker->title(), QStringLiteral("Delegation: ") + title);
        QCOMPARE(worker->thread()->mode(), ApprovalMode::fullAccess);
        QCOMPARE(worker->delegationId, std::optional(started.id));
        QCOMPARE(started.sourceLaneId, std::optional(source->id()));
        const QString worktree = *worker->worktreePath();
        QTRY_VERIFY_WITH_TIMEOUT(received(*worker, 2), deadline);
        QVERIFY(userTexts(*worker->thread())
                    .first()
                    .startsWith(QStringLiteral("# Greet by name\n\n") + Delegation::englishLine));

        // Round 1: committed work that fails verification, and an uncommitted edit that holds
        // credentials.
        QVERIFY(commitFile(worktree, QStringLiteral("notes.txt"), "hello\n", QStringLiteral("greet")));
        const QStringList credentials = {QStringLiteral("ghp_1234567890abcdefghijABCDEFGHIJ123456"),
                                         QStringLiteral("sk-live-4f9a8b7c6d5e4f3a2b1c0d9e")};
        {
            QFile readme(worktree + QStringLiteral("/README"));
            QVERIFY(readme.open(QIODevice::Append));
            readme.write("GITHUB=" + credentials[0].toUtf8() + "\nexport STRIPE=" + credentials[1].toUtf8() + "\n");
        }
        // The user is half-way through a message to the worker, a file attached: the findings and
        // the send-back go out as messages of their own and leave both in the composer.
        const QString typing = QStringLiteral("Also check the tests th");
        const QString attached = scripts_.path(QStringLiteral("draft-notes.txt"));
        scripts_.file(QStringLiteral("draft-notes.txt"), "notes\n");
        worker->thread()->setDraft(typing);
        worker->thread()->setAttachments({attached});
        touch(worktree + QStringLiteral("/go-1"));
        QTRY_COMPARE_WITH_TIMEOUT(titled(title)->reviews.size(), 1, deadline);
        Delegation reviewed = *titled(title);
        QCOMPARE(reviewed.verification.size(), 1);
        const Delegation::VerificationRun& firstRun = reviewed.verification.first();
        QCOMPARE(firstRun.failing()->command, QStringLiteral("grep -q name notes.txt"));
        QCOMPARE(firstRun.commands[1].output.trimmed(), QStringLiteral("api_key=[redacted]"));
        QCOMPARE(reviewed.reviews.size(), 1);
        QCOMPARE(reviewed.reviews.first().verdict, std::optional<QString>(QStringLiteral("changes-requested")));
        QCOMPARE(reviewed.reviews.first().findings,
                 QStringLiteral("First pass done.\n\n- notes.txt:1 — greets nobody by name"));
        Lane* reviewer = delegations_->lane(reviewed.reviewerLaneId);
        QVERIFY(reviewer);
        QCOMPARE(reviewer->title(), QStringLiteral("Review of Delegation: ") + title);
        QCOMPARE(reviewer->thread()->mode(), ApprovalMode::auto_);
        QCOMPARE(reviewer->cwd(), worktree);
        const QString reviewPrompt = userTexts(*reviewer->thread()).first();
        QVERIFY(reviewPrompt.contains(QStringLiteral("FAILED: `grep -q name notes.txt` exit 1.")));
        QVERIFY(reviewPrompt.contains(QStringLiteral("api_key=[redacted]")));
        QVERIFY(reviewPrompt.contains(QStringLiteral("+hello")));
        QVERIFY(reviewPrompt.contains(QStringLiteral("+GITHUB=[redacted]")));
        for (const QString& hidden : credentials + QStringList{secret}) {
            QVERIFY(!reviewPrompt.contains(hidden));
            QVERIFY(!readAll(worktree + QStringLiteral("/received.log")).contains(hidden));
            QVERIFY(!readAll(delegations_->url()).contains(hidden));
        }
        QVERIFY(git(worktree, {"checkout", "--", "README"}));

        // The findings went to the worker, whose turn now runs: a send-back waits for its end.
        QTRY_VERIFY_WITH_TIMEOUT(userTexts(*worker->thread()).size() == 2 &&
                                     worker->thread()->status().kind == ThreadState::Status::running,
                                 deadline);
        QVERIFY(userTexts(*worker->thread()).last().contains(QStringLiteral("## Review findings")));
        QCOMPARE(worker->thread()->draft(), typing);
        QCOMPARE(worker->thread()->attachments(), QStringList{attached});
        QTRY_COMPARE_WITH_TIMEOUT(titled(title)->status.kind, Delegation::Status::working, deadline);
        QVERIFY(!delegations_->sendBack(*titled(title), QStringLiteral("  Also greet Ann.  ")));
        QVERIFY(delegations_->promptWaiting(started.id));
        QCOMPARE(titled(title)->round, 3);
        QCOMPARE(userTexts(*worker->thread()).size(), 2);

        QVERIFY(commitFile(worktree, QStringLiteral("notes.txt"), "hello name\n", QStringLiteral("greet by name")));
        touch(worktree + QStringLiteral("/go-2"));
        QTRY_VERIFY_WITH_TIMEOUT(statusIs(title, Delegation::Status::readyWith(QStringLiteral("approve"))), deadline);
        const Delegation approved = *titled(title);
        QCOMPARE(userTexts(*worker->thread()).size(), 3);
        QCOMPARE(userTexts(*worker->thread()).last(), Delegation::englishLine + QStringLiteral("\n\nAlso greet Ann."));
        QCOMPARE(worker->thread()->draft(), typing);
        QCOMPARE(worker->thread()->attachments(), QStringList{attached});
        QVERIFY(!readAll(worktree + QStringLiteral("/received.log")).contains(QStringLiteral("draft-notes.txt")));
        QVERIFY(!readAll(worktree + QStringLiteral("/received.log")).contains(typing));
        QVERIFY(!delegations_->promptWaiting(started.id));
        QCOMPARE(approved.verification.size(), 2);
        QVERIFY(!approved.verification.last().failing());
        QCOMPARE(approved.verification.last().round, 3);
        QCOMPARE(approved.reviews.size(), 2);
        QCOMPARE(approved.reviewerLaneId, reviewed.reviewerLaneId);
        QVERIFY(userTexts(*reviewer->thread())
                    .last()
                    .startsWith(QStringLiteral("The worker (Claude Code) addressed your findings; this is round 3.")));
        QVERIFY(notices.toasts.contains(QStringLiteral(
            "Verification failed \u00b7 grep -q name notes.txt | exit 1 \u00b7 Claude Code reviews anyway")));
        QVERIFY(notices.toasts.contains(
            QStringLiteral("Changes requested \u00b7 round 2 of 2 | Claude Code sent findings back to Claude Code")));
        QVERIFY(notices.toasts.contains(QStringLiteral("Delegation ready \u00b7 approved by Claude Code | ") + title));
        QVERIFY(notices.notifications.contains(QStringLiteral("Delegation ready \u00b7 approved by Claude Code | ") +
                                               title));
        QCOMPARE(delegations_->readyUnseen().size(), 1);

        delegations_->merge(approved, MergeMode::merge);
        QCOMPARE(delegations_->busy().value(approved.id), QStringLiteral("Merging\u2026"));
        delegations_->merge(approved, MergeMode::squash);
        QTRY_VERIFY_WITH_TIMEOUT(statusIs(title, {Delegation::Status::merged}), deadline);
        QVERIFY(delegations_->busy().isEmpty());
        QCOMPARE(gitOutput(root_, {"show", "HEAD:notes.txt"}), QStringLiteral("hello name"));
        QCOMPARE(gitOutput(root_, {"rev-list", "--parents", "-n", "1", "HEAD"}).split(QLatin1Char(' ')).size(), 3);
        // Closing the worker of a merged delegation changes nothing.
        lanes().remove(*worker);
        QCoreApplication::processEvents();
        QVERIFY(statusIs(title, {Delegation::Status::merged}));
    }

    // A supervised chat's request does not start by itself: it waits as a proposal, with its
    // verification commands shown, until the user starts it; nothing can be sent back to it.
    void supervisedRequestWaitsForTheUsersStart() {
        Notices notices;
        const QString title = QStringLiteral("Proposed greeting");
        Lane* source =
            askingChat(ApprovalMode::supervised, requestBlock(title, {QStringLiteral("test -f notes.txt")}, true));
        QVERIFY(source);
        QTRY_VERIFY_WITH_TIMEOUT(titled(title).has_value(), deadline);
        const Delegation proposal = *titled(title);
        QCOMPARE(proposal.status, Delegation::Status{Delegation::Status::briefing});
        QVERIFY(proposal.workerLaneId.isEmpty());
        QVERIFY(proposal.pendingRequest);
        QCOMPARE(proposal.brief.verification, QStringLiteral("test -f notes.txt"));
        QCOMPARE(proposal.sourceLaneId, std::optional(source->id()));
        QCOMPARE(lanes().allLanes().size(), 1);
        QVERIFY(
            notices.toasts.contains(QStringLiteral("Delegation proposed \u00b7 Proposed greeting | Start it to run it. "
                                                   "Verification: test -f notes.txt")));
        // The block's own card is the proposal's: no second card is added.
        QCOMPARE(std::count_if(source->thread()->items().begin(), source->thread()->items().end(),
                               [](const ThreadState::Item& item) { return item.kind == ThreadState::Item::assistant; }),
                 1);
        // The same through the delegate tool: a proposal with its card in the chat, not started.
        Delegation::Request toolRequest = *Delegation::Request::parse(source->thread()->lastAssistantText());
        toolRequest.title = QStringLiteral("Tool greeting");
        const Delegation fromTool = delegations_->delegateFromTool(toolRequest, *source);
        QCOMPARE(fromTool.status, Delegation::Status{Delegation::Status::briefing});
        QVERIFY(!delegations_->busy().contains(fromTool.id));
        QVERIFY(fromTool.sourceItemId->startsWith(QStringLiteral("mcp-delegation-")));
        QCOMPARE(source->thread()->items().last().id, *fromTool.sourceItemId);
        QVERIFY_THROWS_EXCEPTION(DelegationRefusal, delegations_->delegateFromTool(toolRequest, *source));
        QVERIFY(delegations_->sendBack(proposal, QStringLiteral("Do more.")).has_value());
        QCOMPARE(titled(title)->status, Delegation::Status{Delegation::Status::briefing});
        QCOMPARE(titled(title)->round, 1);

        // Start on the block's card starts the proposal, keeping its id.
        delegations_->start(*proposal.pendingRequest, *source, *proposal.sourceItemId);
        QCOMPARE(delegations_->busy().value(proposal.id), QStringLiteral("Starting\u2026"));
        QTRY_VERIFY_WITH_TIMEOUT(statusIs(title, {Delegation::Status::working}), deadline);
        const Delegation started = *titled(title);
        QCOMPARE(started.id, proposal.id);
        QVERIFY(!started.pendingRequest);
        QCOMPARE(delegations_->delegations().count(started), 1);
        Lane* worker = delegations_->workerLane(started);
        QVERIFY(worker);
        QCOMPARE(worker->thread()->mode(), ApprovalMode::fullAccess);
        QVERIFY(delegations_->busy().isEmpty());

        // A closed worker fails the delegation.
        lanes().remove(*worker);
        QTRY_VERIFY_WITH_TIMEOUT(statusIs(title, Delegation::Status::failedFor(QStringLiteral("worker closed"))),
                                 deadline);
    }

    // A later review reaches a reviewer chat that is busy with a question of the user's: it
    // waits for that turn to end and goes then, and that turn's answer is not taken for the
    // review.
    void aBusyReviewerGetsTheReviewWhenIdle() {
        const QString title = QStringLiteral("Greet with care");
        Lane* source = askingChat(ApprovalMode::fullAccess, requestBlock(title, {}, true));
        QVERIFY(source);
        QTRY_VERIFY_WITH_TIMEOUT(statusIs(title, {Delegation::Status::working}), deadline);
        const QString id = titled(title)->id;
        Lane* worker = delegations_->workerLane(*titled(title));
        QVERIFY(worker);
        const QString worktree = *worker->worktreePath();
        QTRY_VERIFY_WITH_TIMEOUT(received(*worker, 2), deadline);
        // The worker has read its script; the reviewer, started later in the same folder, plays this one.
        writeScript(worktree, busyReviewerScript());
        touch(worktree + QStringLiteral("/go-1"));
        QTRY_VERIFY_WITH_TIMEOUT(titled(title)->reviews.size() == 1 && statusIs(title, {Delegation::Status::working}),
                                 deadline);
        Lane* reviewer = delegations_->lane(titled(title)->reviewerLaneId);
        QVERIFY(reviewer);
        QTRY_VERIFY_WITH_TIMEOUT(reviewer->thread()->status().kind == ThreadState::Status::idle, deadline);

        // The user asks the reviewer something; its answer waits for "go-side".
        reviewer->thread()->setDraft(QStringLiteral("Where are the tests?"));
        reviewer->thread()->send();
        QTRY_VERIFY_WITH_TIMEOUT(reviewer->thread()->status().kind == ThreadState::Status::running, deadline);
        touch(worktree + QStringLiteral("/go-2"));
        // One step at a time: the worker's turn ends and the review starts, then its prompt waits.
        QTRY_VERIFY_WITH_TIMEOUT(statusIs(title, {Delegation::Status::reviewing}), deadline);
        QTRY_VERIFY_WITH_TIMEOUT(delegations_->reviewWaiting(id), deadline);
        QCOMPARE(titled(title)->status, Delegation::Status{Delegation::Status::reviewing});
        QCOMPARE(userTexts(*reviewer->thread()).size(), 2);
        // Meanwhile the user starts typing the next question; the review that goes later leaves it be.
        const QString typing = QStringLiteral("And the fixtures?");
        reviewer->thread()->setDraft(typing);

        touch(worktree + QStringLiteral("/go-side"));
        QTRY_VERIFY_WITH_TIMEOUT(statusIs(title, Delegation::Status::readyWith(QStringLiteral("approve"))), deadline);
        QVERIFY(!delegations_->reviewWaiting(id));
        const QStringList asked = userTexts(*reviewer->thread());
        QCOMPARE(asked.size(), 3);
        QVERIFY(asked.last().startsWith(
            QStringLiteral("The worker (Claude Code) addressed your findings; this is round 2.")));
        QCOMPARE(reviewer->thread()->draft(), typing);
        QCOMPARE(titled(title)->reviews.size(), 2);
        QCOMPARE(titled(title)->reviews.last().findings, QStringLiteral("Second pass done."));
    }

    // The application quits while the reviewer works and while a verification runs. After the
    // restart the review goes on in the restored reviewer chat, and the verification runs again
    // once the worker chat is back, not before (it is not "worker closed" meanwhile).
    void restartInTheMiddleOfAReview() {
        const QString title = QStringLiteral("Tidy notes");
        // The verification holds until the test lets it go.
        Lane* source = askingChat(ApprovalMode::fullAccess,
                                  requestBlock(title,
                                               {QStringLiteral("test -f README"),
                                                QStringLiteral("while [ ! -f go-review ]; do sleep 0.05; done")},
                                               true));
        QVERIFY(source);
        QTRY_VERIFY_WITH_TIMEOUT(statusIs(title, {Delegation::Status::working}), deadline);
        Lane* worker = delegations_->workerLane(*titled(title));
        const QString worktree = *worker->worktreePath();
        touch(worktree + QStringLiteral("/go-1"));
        // The worker has answered; without "go-1" the reviewer that comes next never does.
        QTRY_VERIFY_WITH_TIMEOUT(statusIs(title, {Delegation::Status::verifying}), deadline);
        QVERIFY(QFile::remove(worktree + QStringLiteral("/go-1")));
        touch(worktree + QStringLiteral("/go-review"));
        QTRY_VERIFY_WITH_TIMEOUT(titled(title)->reviewerLaneId && delegations_->lane(titled(title)->reviewerLaneId) &&
                                     !userTexts(*delegations_->lane(titled(title)->reviewerLaneId)->thread()).isEmpty(),
                                 deadline);
        const Delegation inReview = *titled(title);
        QCOMPARE(inReview.status, Delegation::Status{Delegation::Status::reviewing});

        // Quit, leaving a second delegation of the same worker in verification.
        delegations_.reset();
        lanes().saveNow();
        Delegation verifying = inReview;
        verifying.id = QStringLiteral("0A1B2C3D-0000-4000-8000-000000000001");
        verifying.title = QStringLiteral("Tidy notes again");
        verifying.status = {Delegation::Status::verifying};
        verifying.reviewerLaneId.reset();
        verifying.sourceLaneId.reset();
        verifying.sourceItemId.reset();
        verifying.sourceRequestTitle.reset();
        QFile file(setup_.core.dataDir.path() + QStringLiteral("/delegations.json"));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QList<Delegation> stored = DelegationCoding::decodeList(file.readAll());
        file.close();
        stored.prepend(verifying);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(DelegationCoding::encodeList(stored));
        file.close();
        setup_.store.reset();
        setup_.core.client.reset();
        writeScript(worktree, claudeAnswers({QStringLiteral("Looks right.\nVERDICT: approve")}));

        setup_.core.client = std::make_unique<CoreClient>(setup_.core.dataDir.path());
        setup_.core.client->setMCPServer(&setup_.server);
        // The chats' tool endpoints cannot be made yet: the restore holds them back.
        setup_.server.ready = false;
        setup_.store = setup_.makeStore();
        QTRY_VERIFY_WITH_TIMEOUT(!setup_.core.client->engines().isEmpty(), 30000);
        lanes().restore({});
        delegations_ = std::make_unique<DelegationStore>(setup_.core.dataDir.path());
        delegations_->reverifyDelayMs = 0;
        delegations_->attach(setup_.store.get(), setup_.core.client.get());
        QTRY_VERIFY_WITH_TIMEOUT(!lanes().restoring() && lanes().heldChatCount() > 0, deadline);
        QVERIFY(!lanes().lane(inReview.workerLaneId));
        // The start-up re-verification is due, but the held worker is not taken for closed.
        QCoreApplication::processEvents();
        QCOMPARE(titled(verifying.title)->status, Delegation::Status{Delegation::Status::verifying});
        QCOMPARE(titled(title)->status, Delegation::Status{Delegation::Status::reviewing});

        setup_.server.ready = true;
        QTRY_VERIFY_WITH_TIMEOUT(lanes().heldChatCount() == 0 && lanes().lane(inReview.workerLaneId), deadline);
        QTRY_VERIFY_WITH_TIMEOUT(titled(verifying.title)->verification.size() == 2, deadline);
        QVERIFY(titled(verifying.title)->status.kind != Delegation::Status::failed);

        // The restored reviewer finishes its review when asked again.
        Lane* reviewer = lanes().lane(*inReview.reviewerLaneId);
        QVERIFY(reviewer);
        QCOMPARE(reviewer->delegationId, std::optional(inReview.id));
        reviewer->thread()->setDraft(QStringLiteral("Please finish the review."));
        reviewer->thread()->send();
        QTRY_VERIFY_WITH_TIMEOUT(statusIs(title, Delegation::Status::readyWith(QStringLiteral("approve"))), deadline);
        QCOMPARE(titled(title)->reviews.size(), 1);
        QCOMPARE(titled(title)->reviewerLaneId, inReview.reviewerLaneId);
    }

    // An unreadable delegations.json left as it is is told at the first launch only; a file
    // damaged anew is told again.
    void aDamagedFileIsToldOncePerFile() {
        QTemporaryDir data;
        const QString path = data.filePath(QStringLiteral("delegations.json"));
        const auto damage = [&](const QByteArray& bytes) {
            QFile file(path);
            return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
        };
        const auto toldAtLaunch = [&] {
            Notices notices;
            DelegationStore store(data.path());
            store.attach(setup_.store.get(), setup_.core.client.get());
            return notices.toasts.filter(QStringLiteral("delegations.json could not be read")).size();
        };
        QVERIFY(damage("[{\"id\": "));
        QCOMPARE(toldAtLaunch(), 1);
        QCOMPARE(toldAtLaunch(), 0);
        QCOMPARE(toldAtLaunch(), 0);
        QVERIFY(damage("[{\"id\": \"D1\", \"title\": "));
        QCOMPARE(toldAtLaunch(), 1);
        QCOMPARE(toldAtLaunch(), 0);
        // The test's own store takes the client back.
        attachDelegations();
    }

    // An unreadable delegations.json is set aside, never overwritten; a failed save is shown.
    void unreadableFileIsKeptAndSaveFailuresShown() {
        QTemporaryDir data;
        QFile broken(data.filePath(QStringLiteral("delegations.json")));
        QVERIFY(broken.open(QIODevice::WriteOnly));
        broken.write("[{\"id\":\"x\"}]");
        broken.close();
        DelegationStore store(data.path());
        QVERIFY(store.delegations().isEmpty());
        QVERIFY(store.error().contains(QStringLiteral("Could not read delegations.json")));
        QCOMPARE(readAll(store.url()), QStringLiteral("[{\"id\":\"x\"}]"));
        const QString told = store.error();
        store.save();
        const QStringList aside = QDir(data.path()).entryList({QStringLiteral("delegations.unreadable-*.json")});
        QCOMPARE(aside.size(), 1);
        // The name the user was told at start is the name it got.
        QVERIFY2(told.contains(data.filePath(aside.first())), qPrintable(told));
        QCOMPARE(readAll(data.filePath(aside.first())), QStringLiteral("[{\"id\":\"x\"}]"));
        QCOMPARE(readAll(store.url()), QStringLiteral("[]"));
        QVERIFY(store.error().contains(aside.first()));

        // A folder where the file belongs: the write fails, for root too.
        QVERIFY(QFile::remove(store.url()));
        QVERIFY(QDir(data.path()).mkdir(QStringLiteral("delegations.json")));
        QSignalSpy errors(&store, &DelegationStore::errorChanged);
        store.save();
        QCOMPARE(errors.size(), 1);
        QVERIFY(store.error().startsWith(QStringLiteral("Could not save delegations: ")));
    }
};

ORMIVA_TEST_MAIN(DelegationStoreTest)
#include "delegation_store_test.moc"
