/*
 * Turns the state of one lane, with its chat or terminal, into the words a view shows: dot and
 * caption tones, labels, help text and elapsed time. setLane() and watch() keep the connections on
 * the objects the lane holds now, and their signals are passed on as changed(). Nothing is cached:
 * each getter takes a fresh set of facts from the live object and gives it to a static overload of
 * the same name. Those overloads hold the rules for what outranks what and depend on the facts
 * alone.
 */
#include "grid/LaneStatus.h"

#include <iterator>

#include "engines/EngineSymbol.h"
#include "lanes/Lane.h"
#include "panes/TerminalPaneModel.h"

namespace {

// Indexed by Engine's case number in both directions, so the order must match the enum. The
// assertion below catches a missing or extra name, but not two names that have changed places.
const char* const engineCases[] = {"claudeCode", "codex",     "cursorAgent", "grokBuild", "openCode", "droid",
                                   "copilot",    "geminiCli", "kimiCode",    "museCode",  "other"};
static_assert(std::size(engineCases) == Engine::caseCount);

}  // namespace

LaneStatus::LaneStatus(QObject* parent) : QObject(parent) {}

// watch() runs before the signals, so a handler that reads a getter already sees the new lane's
// chat or terminal. A null lane is allowed and leaves the getters at their empty or neutral
// answers.
void LaneStatus::setLane(Lane* lane) {
    if (lane_ == lane) return;
    lane_ = lane;
    watch();
    emit laneChanged();
    emit changed();
}

// Follows the lane and whichever chat or terminal it holds now (a restart replaces them).
void LaneStatus::watch() {
    for (const QMetaObject::Connection& connection : connections_) disconnect(connection);
    connections_.clear();
    thread_ = lane_ ? lane_->thread() : nullptr;
    terminal_ = lane_ ? lane_->terminal() : nullptr;
    if (!lane_) return;
    connections_ << connect(lane_, &Lane::changed, this, [this] {
        // Connections are rebuilt only when the chat or terminal was replaced; changed() goes out
        // either way, since the lane's own state, such as being archived, also feeds the getters.
        if (lane_ && (lane_->thread() != thread_ || lane_->terminal() != terminal_)) watch();
        emit changed();
    });
    if (thread_) {
        const ThreadState* state = thread_.get();
        for (auto signal : {&ThreadState::processChanged, &ThreadState::statusChanged,
                            &ThreadState::pendingApprovalsChanged, &ThreadState::lastTurnEndedAtChanged})
            connections_ << connect(state, signal, this, &LaneStatus::changed);
    }
    if (terminal_)
        connections_ << connect(terminal_.get(), &TerminalPaneModel::stateChanged, this, &LaneStatus::changed);
}

QString LaneStatus::kind() const { return lane_ ? lane_->kindName() : QString(); }

// A chat decides the tone if there is one, then a terminal; a lane with neither is neutral.
QString LaneStatus::dotTone() const {
    if (thread_) return dotTone(facts(*thread_));
    if (terminal_) return terminalFailed(facts(*terminal_)) ? QStringLiteral("danger") : QStringLiteral("neutral");
    return QStringLiteral("neutral");
}

bool LaneStatus::dotPulses() const { return thread_ && dotPulses(facts(*thread_)); }

QString LaneStatus::caption() const { return thread_ ? caption(facts(*thread_)) : QString(); }

QString LaneStatus::captionTone() const { return thread_ ? captionTone(facts(*thread_)) : QString(); }

// Before the first turn has ended the result is a null QDateTime, not the present time.
QDateTime LaneStatus::lastTurnEndedAt() const {
    return thread_ ? thread_->lastTurnEndedAt().value_or(QDateTime()) : QDateTime();
}

QString LaneStatus::terminalLabel() const { return terminal_ ? terminalLabel(facts(*terminal_)) : QString(); }

bool LaneStatus::terminalFailed() const { return terminal_ && terminalFailed(facts(*terminal_)); }

QString LaneStatus::terminalHelp() const { return terminal_ ? terminalHelp(facts(*terminal_)) : QString(); }

// Needs a chat, so a lane with only a terminal is not active even while its program runs; nor is
// an archived lane.
bool LaneStatus::active() const { return lane_ && thread_ && !lane_->archived() && active(facts(*thread_)); }

LaneStatus::ChatFacts LaneStatus::facts(const ThreadState& state) {
    return {state.process().kind, state.status().kind, !state.pendingApprovals().isEmpty(),
            state.lastTurnEndedAt().has_value()};
}

// A dormant chat shows a muted dot first; a waiting approval comes next.
QString LaneStatus::dotTone(const ChatFacts& facts) {
    // Tested first, so a dormant chat with an approval waiting is still muted here, although
    // caption() gives it "Needs you".
    if (facts.process == ThreadState::ProcessState::dormant) return QStringLiteral("textMuted");
    if (facts.waitingForApproval) return QStringLiteral("accent");
    if (facts.status == ThreadState::Status::running) return QStringLiteral("working");
    if (facts.status == ThreadState::Status::exited) return QStringLiteral("danger");
    return QStringLiteral("neutral");
}

bool LaneStatus::dotPulses(const ChatFacts& facts) {
    return facts.status == ThreadState::Status::running && !facts.waitingForApproval;
}

// A waiting approval outranks everything in the caption, also while the engine starts.
QString LaneStatus::caption(const ChatFacts& facts) {
    if (facts.waitingForApproval) return QStringLiteral("Needs you");
    if (facts.process == ThreadState::ProcessState::starting) return QStringLiteral("Starting…");
    if (facts.status == ThreadState::Status::running) return QStringLiteral("Working");
    if (facts.status == ThreadState::Status::exited) return QStringLiteral("Exited");
    // An idle chat gives the word "elapsed" once a turn has ended, and nothing before that.
    return facts.turnEnded ? QStringLiteral("elapsed") : QString();
}

// Derived from the caption's text, so tone and caption follow the same ranking. The strings must
// match those in caption() exactly: a reworded caption would fall through to the muted tone, as
// "Starting…" and "elapsed" do.
QString LaneStatus::captionTone(const ChatFacts& facts) {
    const QString shown = caption(facts);
    if (shown == QLatin1String("Needs you")) return QStringLiteral("accent");
    if (shown == QLatin1String("Working")) return QStringLiteral("working");
    if (shown == QLatin1String("Exited")) return QStringLiteral("danger");
    return QStringLiteral("textMuted");
}

bool LaneStatus::active(const ChatFacts& facts) {
    if (facts.process == ThreadState::ProcessState::dormant) return false;
    return facts.status == ThreadState::Status::running || facts.waitingForApproval ||
           facts.process == ThreadState::ProcessState::starting;
}

LaneStatus::TerminalFacts LaneStatus::facts(const TerminalPaneModel& model) {
    // Filled by position, so the order must follow the struct's fields.
    return {model.startError(),    model.handbackError(), model.exitCode(),
            model.agentExitCode(), model.isShell(),       model.engine.has_value()};
}

QString LaneStatus::terminalLabel(const TerminalFacts& facts) {
    // Failures come first, then an exit, so "Shell" and "Running" are left for a terminal with no
    // exit code. One that has an engine but is at its shell reads "Shell".
    if (facts.startError) return QStringLiteral("Could not start");
    if (facts.handbackError) return QStringLiteral("Shell failed");
    if (facts.exitCode) return QStringLiteral("Exited");
    if (facts.isShell || !facts.hasEngine) return QStringLiteral("Shell");
    return QStringLiteral("Running");
}

// The engine program's code counts before the shell's, since the shell it left is still there.
bool LaneStatus::terminalFailed(const TerminalFacts& facts) {
    if (facts.startError || facts.handbackError) return true;
    // An engine code of 0 with a shell code of 1 is no failure; with no engine code the 1 counts.
    // With neither code the value is 0.
    return facts.agentExitCode.value_or(facts.exitCode.value_or(0)) != 0;
}

QString LaneStatus::terminalHelp(const TerminalFacts& facts) {
    if (facts.startError) return *facts.startError;
    if (facts.handbackError) return *facts.handbackError;
    // A present code is enough, so a clean engine exit reads "Engine exited (code 0) · shell".
    if (facts.agentExitCode) return QStringLiteral("Engine exited (code %1) · shell").arg(*facts.agentExitCode);
    return terminalLabel(facts);
}

// Each unit is cut off, not rounded: 3599 gives "59m", and 3725 gives "1h 2m" (125 seconds remain,
// two whole minutes). Hours are not turned into days, so 90000 gives "25h 0m".
QString LaneStatus::elapsed(qint64 seconds) {
    // A time ahead of this clock (a turn that ended after the view last read the time).
    if (seconds < 0) return QStringLiteral("now");
    if (seconds < 60) return QStringLiteral("%1s").arg(seconds);
    if (seconds < 3600) return QStringLiteral("%1m").arg(seconds / 60);
    return QStringLiteral("%1h %2m").arg(seconds / 3600).arg(seconds % 3600 / 60);
}

QString LaneStatus::elapsedSince(const QDateTime& since, const QDateTime& now) {
    // Integer division cuts towards zero: a time 500 ms ahead gives 0 and "0s", one 1500 ms ahead
    // gives -1 and "now".
    return elapsed(since.msecsTo(now) / 1000);
}

// The reverse of engineCase(). A name not in the table gets the symbol for `other`. The leading
// `::` is needed because inside the class the plain name finds this method instead of the free
// function.
QString LaneStatus::engineSymbol(const QString& engineCase) {
    for (int kind = 0; kind < Engine::caseCount; ++kind)
        if (engineCase == QLatin1String(engineCases[kind])) return ::engineSymbol(Engine(Engine::Case(kind)));
    return ::engineSymbol(Engine(Engine::other));
}

QString LaneStatus::engineCase(const Engine& engine) { return QLatin1String(engineCases[engine.kind]); }
