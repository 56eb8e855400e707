/*
 * Turns a delegation's record into text and moves it through its life cycle. The text side builds
 * status labels, command transcripts, the worker's brief and the findings prompt. The status side
 * takes one event at a time: a finished worker turn asks for verification, a verification run asks
 * for a review, and a review either settles the delegation or sends the worker into another round.
 * Work is only requested through the returned effects, so the caller has to carry them out and
 * report back with the next event.
 */
#include "delegation/Delegation.h"

#include <algorithm>

#include "engines/EngineBinaryName.h"

const QString Delegation::englishLine = QStringLiteral(
    "Write every worker report and review report in English, regardless of the operator's chat language.");

const QStringList Delegation::engineNames = {
    QStringLiteral("claude"),   QStringLiteral("codex"),  QStringLiteral("cursor-agent"), QStringLiteral("grok"),
    QStringLiteral("opencode"), QStringLiteral("gemini"), QStringLiteral("droid")};

QString Delegation::Status::name(Kind kind) {
    // Indexed by the enum value, so the entries must keep the order of Kind; a case inserted there
    // without a name here shifts the later names or reads past the end.
    static const char* const names[] = {"briefing", "working", "verifying", "reviewing", "changesRequested",
                                        "ready",    "failed",  "merged",    "discarded"};
    return QLatin1String(names[kind]);
}

QString Delegation::Status::label() const {
    switch (kind) {
        case briefing: return QStringLiteral("Briefing");
        case working: return QStringLiteral("Working");
        case verifying: return QStringLiteral("Verifying");
        case reviewing: return QStringLiteral("In review");
        // The round comes from the status itself, not from the delegation: changesRequestedIn(2)
        // reads "Changes requested · round 2".
        case changesRequested: return QStringLiteral("Changes requested \u00b7 round ") + QString::number(round);
        case ready:
            if (text == QLatin1String("approve")) return QStringLiteral("Approved");
            if (text == QLatin1String("changes-requested")) return QStringLiteral("Changes still requested");
            if (text == QLatin1String("reject")) return QStringLiteral("Rejected");
            // A ready status whose text is none of the three verdicts still gets a plain label.
            return QStringLiteral("Ready");
        case failed: return QStringLiteral("Failed \u00b7 ") + text;
        case merged: return QStringLiteral("Merged");
        case discarded: return QStringLiteral("Discarded");
    }
    return {};
}

QString Delegation::CommandRun::failureText() const {
    // The timeout is tested first, so a command that timed out reads that way even if it also has
    // an exit code.
    if (timedOut) return QStringLiteral("timed out");
    if (!code) return QStringLiteral("did not start");
    return QStringLiteral("exit ") + QString::number(*code);
}

std::optional<Delegation::CommandRun> Delegation::VerificationRun::failing() const {
    for (const DelegationCommandRun& command : commands)
        if (!command.passed()) return command;
    // Also the result for a run without commands, so an empty run counts as having no failure.
    return std::nullopt;
}

QString Delegation::VerificationRun::transcript() const {
    QStringList parts;
    for (const DelegationCommandRun& command : commands) {
        // Follows the same precedence as failureText, but also writes "exit 0" for a command that
        // passed. A failed build gives "$ make", then "[exit 2]", then its output.
        const QString state = command.timedOut ? QStringLiteral("timed out")
                              : command.code   ? QStringLiteral("exit ") + QString::number(*command.code)
                                               : QStringLiteral("did not start");
        QString part = QStringLiteral("$ ") + command.command + QStringLiteral("\n[") + state + QLatin1Char(']');
        if (!command.output.isEmpty()) part += QLatin1Char('\n') + command.output;
        parts.append(part);
    }
    return parts.join(QStringLiteral("\n\n"));
}

QString Delegation::Brief::render() const {
    const std::pair<const char*, const QString*> sections[] = {{"Workspace", &workspace},
                                                               {"Goal", &goal},
                                                               {"Hard rules", &rules},
                                                               {"Verification duty", &verification},
                                                               {"Completion criteria", &completion}};
    QStringList parts;
    // An empty section keeps its heading, so the brief has the same five headings in the same
    // order whatever was filled in. Trimming keeps the spacing between sections even.
    for (const auto& [heading, text] : sections)
        parts.append(QStringLiteral("## ") + QLatin1String(heading) + QStringLiteral("\n\n") + text->trimmed());
    return parts.join(QStringLiteral("\n\n")) + QLatin1Char('\n');
}

QString Delegation::renderedBrief() const {
    return QStringLiteral("# ") + title + QStringLiteral("\n\n") + englishLine + QStringLiteral("\n\n") +
           brief.render();
}

QString Delegation::findingsPrompt(const Review& review, std::int64_t round, const QString& reviewer) {
    return QStringLiteral("Address these review findings from ") + reviewer + QStringLiteral(" (round ") +
           QString::number(round) +
           QStringLiteral("), then report what you changed and what you verified. Commit the result on the same "
                          "branch; do not push. ") +
           englishLine + QStringLiteral("\n\n## Review findings\n\n") + review.findings.trimmed() + QLatin1Char('\n');
}

// Handles the events that carry data first, then the simple ones. An event that arrives late or
// out of turn falls out with no effects, and the checks run before anything is appended, so an
// ignored run or review leaves no trace in the history.
QList<Delegation::Effect> Delegation::apply(const Event& event) {
    using S = Status;
    const auto is = [this](std::initializer_list<S::Kind> kinds) {
        return std::find(kinds.begin(), kinds.end(), status.kind) != kinds.end();
    };
    if (const auto* verified = std::get_if<Event::Verified>(&event.value)) {
        if (status.kind != S::verifying) return {};
        verification.append(verified->run);
        // Review follows whether or not the commands passed; the run goes along in the effect.
        // Assigning a fresh status also clears the old round and text.
        status = {S::reviewing};
        return {Effect{Effect::Review{round, verified->run}}};
    }
    if (const auto* reviewed = std::get_if<Event::Reviewed>(&event.value)) {
        if (status.kind != S::reviewing) return {};
        reviews.append(reviewed->review);
        const std::optional<QString>& verdict = reviewed->review.verdict;
        // Turning ready again is news: the user has not looked at it since.
        if (verdict == QLatin1String("approve") || verdict == QLatin1String("reject")) {
            status = S::readyWith(*verdict);
            seen = false;
            return {};
        }
        if (verdict == QLatin1String("changes-requested")) {
            // With maxRounds 2, a request for changes in round 1 starts round 2; another in round
            // 2 ends as ready with the verdict "changes-requested", leaving the decision to the
            // user.
            if (round >= maxRounds) {
                status = S::readyWith(*verdict);
                seen = false;
                return {};
            }
            // Raised before the prompt is built, so the status and the prompt both name the round
            // that is about to begin.
            ++round;
            status = S::changesRequestedIn(round);
            return {Effect{Effect::PromptWorker{
                findingsPrompt(reviewed->review, round, displayName(engineFromBinaryName(reviewerEngine)))}}};
        }
        // Reached by a missing verdict as well as by one that is not among the three known words.
        status = S::failedFor(QStringLiteral("review ended without a VERDICT line"));
        return {};
    }
    if (const auto* sentBack = std::get_if<Event::SentBack>(&event.value)) {
        // A proposal has no worker to send anything to yet.
        if (is({S::briefing, S::verifying, S::merged, S::discarded})) return {};
        // No check against maxRounds here: the user may go past the limit. A later review that
        // asks for changes then ends as ready at once.
        ++round;
        status = {S::working};
        return {Effect{Effect::PromptWorker{sentBack->text}}};
    }
    // The three other alternatives have returned above, so this std::get cannot throw.
    switch (std::get<Event::Simple>(event.value)) {
        case Event::workerTurnDone:
            if (status.kind != S::working) return {};
            status = {S::verifying};
            return {Effect{Effect::Verify{}}};
        case Event::workerPrompted:
            // Needed before the worker's turn ends, since workerTurnDone is ignored in
            // changesRequested.
            if (status.kind == S::changesRequested) status = {S::working};
            return {};
        case Event::workerClosed:
            // Applies to ready and failed too; an earlier failure reason is replaced.
            if (!is({S::merged, S::discarded})) status = S::failedFor(QStringLiteral("worker closed"));
            return {};
        case Event::reviewerClosed:
            // The lane is forgotten in every status, but its closing is a failure only while a
            // review is awaited.
            reviewerLaneId.reset();
            if (status.kind == S::reviewing) status = S::failedFor(QStringLiteral("reviewer closed"));
            return {};
        case Event::merged:
            if (!is({S::merged, S::discarded})) status = {S::merged};
            return {};
        case Event::discarded:
            // The active statuses ignore a discard; a merged record still accepts it.
            if (is({S::briefing, S::ready, S::failed, S::merged})) status = {S::discarded};
            return {};
    }
    return {};
}
