/*
 * Checks the display data that InboxRowLines derives from an inbox item, its lane and the
 * connector store. Helpers flatten the nested maps into short strings, so a whole row can be
 * compared with a readable list. The data function names a kind and its expected strings, and the
 * test function looks up the matching item in a table under the same name. Lanes and store are
 * built once and shared by the test functions, so one that changes a lane has to put it back.
 */
#include <QTemporaryDir>
#include <QtTest>

#include "chatstate/ThreadState.h"
#include "connectors/ConnectorStore.h"
#include "connectors/KeychainSecretStore.h"
#include "connectors/StoreTestSupport.h"
#include "inbox/InboxRowLines.h"
#include "support/LaneStoreFixture.h"
#include "support/TestRegistry.h"

namespace {

// Both lanes use this workspace; the header test expects its third value, "site", as the workspace
// text.
const WorkspaceInfo site{QStringLiteral("W1"), QStringLiteral("/work/site"), QStringLiteral("site"), std::nullopt};

// A payload line as "font/color: text", with its dot, icon, chip and note in brackets.
QString shown(const QVariant& value) {
    // The parts come out in a fixed order: font and color, dot, chip, icon, text, note. An exited
    // engine, for example, gives "body/text: [bolt.slash danger] Codex exited with code -9
    // [Restart keeps the conversation]".
    const QVariantMap line = value.toMap();
    QString text = line.value(QStringLiteral("font")).toString() + QLatin1Char('/') +
                   line.value(QStringLiteral("color")).toString() + QStringLiteral(": ");
    // The dot counts by its value, so a false one prints nothing. Chip, icon and note count by
    // presence, so an empty note would still show up as a pair of brackets and fail the
    // comparison.
    if (line.value(QStringLiteral("dot")).toBool()) text += QStringLiteral("[dot] ");
    // The chip travels as a DelegationStatus inside the variant, not as text, so its label is
    // taken here.
    if (line.contains(QStringLiteral("chip")))
        text += QStringLiteral("[") + line.value(QStringLiteral("chip")).value<DelegationStatus>().label() +
                QStringLiteral("] ");
    if (line.contains(QStringLiteral("icon")))
        text += QStringLiteral("[") + line.value(QStringLiteral("icon")).toString() + QLatin1Char(' ') +
                line.value(QStringLiteral("iconColor")).toString() + QStringLiteral("] ");
    text += line.value(QStringLiteral("text")).toString();
    if (line.contains(QStringLiteral("note")))
        text += QStringLiteral(" [") + line.value(QStringLiteral("note")).toString() + QLatin1Char(']');
    return text;
}

// Order and number of lines are kept, so a missing, extra or swapped line fails the comparison.
QStringList payloadOf(const QVariantList& lines) {
    QStringList texts;
    for (const QVariant& line : lines) texts.append(shown(line));
    return texts;
}

// Each button as "Title key kind action", the key "-" when there is none.
QStringList actionsOf(const QVariantList& buttons) {
    QStringList texts;
    for (const QVariant& value : buttons) {
        const QVariantMap button = value.toMap();
        const QString key = button.value(QStringLiteral("key")).toString();
        texts.append(button.value(QStringLiteral("title")).toString() + QLatin1Char(' ') +
                     (key.isEmpty() ? QStringLiteral("-") : key) + QLatin1Char(' ') +
                     button.value(QStringLiteral("kind")).toString() + QLatin1Char(' ') +
                     button.value(QStringLiteral("action")).toString());
    }
    return texts;
}

// The command is the same in both approval cases, which differ in title and reason. With the title
// "Run tests" the row shows the command without its shell wrapper, "npm test"; with "Use tool
// search" it shows "wants to use search" instead of the command.
ApprovalRequest request(const QString& title, std::optional<QString> reason) {
    ApprovalRequest made;
    made.id = QStringLiteral("toolu_1:0");
    made.toolCall.title = title;
    made.toolCall.command = QStringLiteral("/bin/zsh -lc 'npm test'");
    made.reason = std::move(reason);
    return made;
}

// Only the reviews vary between the delegation cases. The engine ids and round numbers set here
// become "Claude Code → Codex · round 1 of 2".
Delegation delegation(QList<DelegationReview> reviews) {
    Delegation made;
    made.id = QStringLiteral("D1");
    made.title = QStringLiteral("Tidy the parser");
    made.workerEngine = QStringLiteral("claude");
    made.reviewerEngine = QStringLiteral("codex");
    made.round = 1;
    made.maxRounds = 2;
    // The text given with the status does not appear in the expected rows, whose chip reads just
    // "Ready".
    made.status = DelegationStatus::readyWith(QStringLiteral("Approved"));
    made.reviews = std::move(reviews);
    return made;
}

DelegationReview review(const QString& findings) {
    DelegationReview made;
    made.findings = findings;
    return made;
}

}  // namespace

// What one inbox row shows for each kind of item, over real lanes and a real connector store
// whose secrets sit in a private keyring: the payload lines, the buttons and the spoken title.
class InboxRowLinesTest : public QObject {
    Q_OBJECT

    QTemporaryDir scratch_;
    // Declared after the scratch directory and so destroyed before it: the store's data directory
    // outlasts the store.
    std::unique_ptr<ConnectorStore> connectors_;
    std::unique_ptr<Lane> chat_;
    std::unique_ptr<Lane> terminal_;

    // The item keeps the lane's address, so the lane must outlive it. That link also lets an item
    // built earlier show a later title, as the header test checks.
    InboxItem item(Lane& lane, InboxItem::Payload payload) const {
        return InboxItem{&lane, lane.id(), std::move(payload)};
    }

private slots:
    void initTestCase() {
        connectors_ = std::make_unique<ConnectorStore>(scratch_.filePath(QStringLiteral("data")),
                                                       ConnectorStore::defaultApprovalTimeoutNanoseconds,
                                                       KeychainSecretStore::shared(), QString());
        Connector mail = httpConnector(QStringLiteral("Mail"));
        // The tool call built further down carries this same value in its auth argument, where the
        // row must show "[redacted]".
        connectors_->add(mail, {{QStringLiteral("Authorization"), QStringLiteral("Bearer tok-s3cret")}});
        QVERIFY(!connectors_->error());
        chat_ = makeLane(Lane::Kind::thread, site, QStringLiteral("Fix the login"), Engine(Engine::codex));
        chat_->setBranch(QStringLiteral("feature/login"));
        terminal_ = makeLane(Lane::Kind::terminal, site, QStringLiteral("Shell"));
        // The indentation, blank line and trailing spaces are deliberate: the routine row must
        // flatten them to "Three new issues. Nothing urgent."
        chat_->thread()->appendItem(
            ThreadState::Item::make(ThreadState::Item::assistant, QStringLiteral("a1"),
                                    QStringLiteral("  Three new issues.\n\n   Nothing urgent.  \n")));
    }

    void cleanupTestCase() {
        // The secrets are in the keyring, not in the scratch directory, so deleting that directory
        // would not take them along. Removal has to go through the store.
        for (const Connector& connector : connectors_->connectors()) connectors_->remove(connector);
    }

    // Qt Test calls this first and then runs the test function once per row. The kind column must
    // match a key of the item table there, while the row name is only a label: "exited, killed"
    // uses the kind "exited".
    void eachKindShowsItsLines_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QStringList>("payload");
        QTest::addColumn<QString>("spoken");
        QTest::addColumn<QStringList>("actions");

        // Shared by both approval rows; the order is part of the check, with Decline standing
        // second.
        const QStringList decisions{QStringLiteral("Approve A primary allowOnce"),
                                    QStringLiteral("Decline D danger deny"),
                                    QStringLiteral("Always allow this session S secondary allowForSession"),
                                    QStringLiteral("Open \u23ce secondary open")};
        const QStringList reading{QStringLiteral("Open \u23ce primary open"), QStringLiteral("Reply R secondary reply"),
                                  QStringLiteral("Mark read - secondary markRead")};
        // The reason is built with line breaks and spaces around it, and the row must show it
        // trimmed.
        QTest::newRow("approval with a reason")
            << "approval with a reason"
            << QStringList{"mono/text: [dot] npm test", "caption/textMuted: Needs the network"}
            << "Needs you: Fix the login, npm test" << decisions;
        // A reason of nothing but whitespace counts as no reason, so no second line is expected.
        QTest::newRow("approval with a blank reason")
            << "approval with a blank reason" << QStringList{"mono/text: [dot] wants to use search"}
            << "Needs you: Fix the login, wants to use search" << decisions;
        // The arguments are given with "to" first, yet the row lists "auth" before it. The
        // redacted form is expected in the spoken title too, not just on screen.
        QTest::newRow("connector call") << "connector call"
                                        << QStringList{"bodyMedium/text: Mail",
                                                       "caption/textMuted: send \u00b7 auth: [redacted], to: ann"}
                                        << "Needs you: Fix the login, send \u00b7 auth: [redacted], to: ann"
                                        << QStringList{"Allow A primary allowOnce",
                                                       "Allow always for this connector - secondary allowAlways",
                                                       "Deny D danger deny", "Open \u23ce secondary open"};
        QTest::newRow("finished") << "finished" << QStringList{"body/textMuted: All tests pass"}
                                  << "Finished: Fix the login. All tests pass" << reading;
        // The placeholder is for the screen only. The spoken title ends right after the period and
        // space, because the empty message is appended as it is.
        QTest::newRow("finished without a message")
            << "finished without a message" << QStringList{"body/textMuted: Finished without a message"}
            << "Finished: Fix the login. " << reading;
        // The exit code keeps its sign in both the line and the spoken title.
        QTest::newRow("exited, killed")
            << "exited"
            << QStringList{"body/text: [bolt.slash danger] Codex exited with code -9 [Restart keeps the conversation]"}
            << "Stopped: Fix the login, exit code -9"
            << QStringList{"Restart - primary restart", "Open \u23ce secondary open"};
        // The second line comes from the assistant message that initTestCase put into the chat,
        // not from the item, which holds just the routine's name.
        QTest::newRow("routine chat with an answer")
            << "routine chat"
            << QStringList{"caption/textMuted: [clock.arrow.circlepath textMuted] Routine \u00b7 Morning report",
                           "body/textMuted: Three new issues. Nothing urgent."}
            << "Routine finished: Morning report, Fix the login" << reading;
        // A terminal lane has no answer to quote, so the routine's name stands alone.
        QTest::newRow("routine lane that is no chat")
            << "routine terminal"
            << QStringList{"caption/textMuted: [clock.arrow.circlepath textMuted] Routine \u00b7 Routine (removed)"}
            << "Routine finished: Routine (removed), Shell" << reading;
        const QStringList delegationActions{QStringLiteral("Open delegation \u23ce primary open"),
                                            QStringLiteral("Open worker chat - secondary reply")};
        QTest::newRow("delegation without a review")
            << "delegation" << QStringList{"caption/textMuted: [Ready] Claude Code \u2192 Codex \u00b7 round 1 of 2"}
            << "Delegation ready: Tidy the parser, Ready" << delegationActions;
        // Two reviews are given and the last one is quoted, with its line break turned into a
        // space; "Needs work." must not appear.
        QTest::newRow("delegation with reviews")
            << "delegation reviewed"
            << QStringList{"caption/textMuted: [Ready] Claude Code \u2192 Codex \u00b7 round 1 of 2",
                           "body/textMuted: No blockers. Rename one test."}
            << "Delegation ready: Tidy the parser, Ready" << delegationActions;
        // A blank last review gives no line at all: the row does not fall back to the earlier
        // review, "Fine".
        QTest::newRow("delegation whose last review found nothing")
            << "delegation blank review"
            << QStringList{"caption/textMuted: [Ready] Claude Code \u2192 Codex \u00b7 round 1 of 2"}
            << "Delegation ready: Tidy the parser, Ready" << delegationActions;
    }
    void eachKindShowsItsLines() {
        // Names and types here must match the columns declared in the data function, or the fetch
        // fails.
        QFETCH(QString, kind);
        QFETCH(QStringList, payload);
        QFETCH(QString, spoken);
        QFETCH(QStringList, actions);

        ConnectorApproval call;
        call.id = QStringLiteral("C1");
        call.laneId = chat_->id();
        // Relies on initTestCase having added a connector; first() needs a list that is not empty.
        call.connector = connectors_->connectors().first();
        call.tool = QStringLiteral("send");
        call.args = {{"to", "ann"}, {"auth", "Bearer tok-s3cret"}};

        // The whole table is rebuilt for each data row and one entry is used. The lanes are not
        // rebuilt, so these items must leave them unchanged.
        const QHash<QString, InboxItem> items{
            {QStringLiteral("approval with a reason"),
             item(*chat_, InboxItem::PendingApproval{request(QStringLiteral("Run tests"),
                                                             QStringLiteral("\n  Needs the network \n"))})},
            {QStringLiteral("approval with a blank reason"),
             item(*chat_,
                  InboxItem::PendingApproval{request(QStringLiteral("Use tool search"), QStringLiteral(" \n\t"))})},
            {QStringLiteral("connector call"), item(*chat_, InboxItem::PendingConnectorCall{call})},
            {QStringLiteral("finished"),
             item(*chat_, InboxItem::FinishedChat{QDateTime(), QStringLiteral("All tests pass")})},
            {QStringLiteral("finished without a message"),
             item(*chat_, InboxItem::FinishedChat{QDateTime(), QString()})},
            {QStringLiteral("exited"), item(*chat_, InboxItem::ExitedEngine{-9})},
            {QStringLiteral("routine chat"), item(*chat_, InboxItem::RoutineChat{QStringLiteral("Morning report")})},
            {QStringLiteral("routine terminal"),
             item(*terminal_, InboxItem::RoutineChat{QStringLiteral("Routine (removed)")})},
            {QStringLiteral("delegation"), item(*chat_, InboxItem::ReadyDelegation{delegation({})})},
            {QStringLiteral("delegation reviewed"),
             item(*chat_,
                  InboxItem::ReadyDelegation{delegation({review(QStringLiteral("Needs work.")),
                                                         review(QStringLiteral("No blockers.\nRename one test."))})})},
            {QStringLiteral("delegation blank review"),
             item(*chat_, InboxItem::ReadyDelegation{delegation(
                              {review(QStringLiteral("Fine")), review(QStringLiteral("\n  \n"))})})},
        };
        // A kind without an entry would yield a default-made item here, not an error, so a new
        // data row needs its key added to the table.
        const InboxRowLines lines{items[kind], *connectors_};
        const QVariantMap all = lines.lines();
        QCOMPARE(payloadOf(all.value(QStringLiteral("payload")).toList()), payload);
        QCOMPARE(all.value(QStringLiteral("spokenTitle")).toString(), spoken);
        QCOMPARE(actionsOf(all.value(QStringLiteral("actions")).toList()), actions);
        // The flag must agree with the item's own answer, whatever the kind.
        QCOMPARE(all.value(QStringLiteral("isApproval")).toBool(), items[kind].isApproval());
    }

    // The header follows the lane: its title, workspace, branch and engine as they are now.
    void theHeaderFollowsTheLane() {
        // Built once, before the lane changes, and used for both headers. If the item or the row
        // kept its own copy of the title, the second set of checks would see the old one.
        const InboxItem finished = item(*chat_, InboxItem::FinishedChat{QDateTime(), QStringLiteral("Done")});
        QVariantMap header = InboxRowLines{finished, *connectors_}.lines();
        QCOMPARE(header.value(QStringLiteral("title")).toString(), QStringLiteral("Fix the login"));
        QCOMPARE(header.value(QStringLiteral("workspace")).toString(), QStringLiteral("site"));
        QCOMPARE(header.value(QStringLiteral("branch")).toString(), QStringLiteral("feature/login"));
        QCOMPARE(header.value(QStringLiteral("engine")).toString(), QStringLiteral("codex"));

        chat_->setTitle(QStringLiteral("Fix the sign-in"));
        // A lane without a branch must read as an empty text in the header.
        chat_->setBranch(std::nullopt);
        chat_->setEngine(Engine(Engine::claudeCode));
        header = InboxRowLines{finished, *connectors_}.lines();
        QCOMPARE(header.value(QStringLiteral("title")).toString(), QStringLiteral("Fix the sign-in"));
        QCOMPARE(header.value(QStringLiteral("branch")).toString(), QString());
        QCOMPARE(header.value(QStringLiteral("engine")).toString(), QStringLiteral("claudeCode"));
        const InboxItem exited = item(*chat_, InboxItem::ExitedEngine{1});
        // The engine's display name also follows the lane: the table expects "Codex" for this
        // kind, and after the switch the line says "Claude Code". The line is read through
        // payload() directly here, not through lines().
        QCOMPARE(payloadOf(InboxRowLines{exited, *connectors_}.payload()).first(),
                 QStringLiteral("body/text: [bolt.slash danger] Claude Code exited with code 1 "
                                "[Restart keeps the conversation]"));
        // The lane is shared with the table test, whose rows expect the title "Fix the login" and
        // the engine name "Codex", so the values from initTestCase are put back.
        chat_->setTitle(QStringLiteral("Fix the login"));
        chat_->setBranch(QStringLiteral("feature/login"));
        chat_->setEngine(Engine(Engine::codex));
    }
};

ORMIVA_TEST_MAIN(InboxRowLinesTest)
#include "inbox_row_lines_test.moc"
