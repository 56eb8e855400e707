/*
 * Reduces a chat's approvals, process status and finished turns to one word and a tone.
 */
#include "agentpages/AgentChatStatus.h"

AgentChatStatus AgentChatStatus::of(bool awaitsApproval, ThreadState::Status status, bool turnEnded) {
    // Tested before the status, so a running chat with a pending approval reads "Needs you", not
    // "Working".
    if (awaitsApproval) return {QStringLiteral("Needs you"), Tone::accent};
    switch (status.kind) {
        case ThreadState::Status::exited:
            // Exit code 0 gives "Exited"; 1, for example, gives "Failed".
            return {status.exitCode != 0 ? QStringLiteral("Failed") : QStringLiteral("Exited"), Tone::muted};
        case ThreadState::Status::starting: return {QStringLiteral("Starting"), Tone::muted};
        case ThreadState::Status::running: return {QStringLiteral("Working"), Tone::working};
        case ThreadState::Status::idle:
            return {turnEnded ? QStringLiteral("Done") : QStringLiteral("Ready"), Tone::muted};
    }
    // Each kind must return above: a new one without a case would run into undefined behaviour
    // here.
    Q_UNREACHABLE();
}

AgentChatStatus AgentChatStatus::of(const ThreadState& state) {
    return of(!state.pendingApprovals().isEmpty(), state.status(), state.lastTurnEndedAt().has_value());
}

QString AgentChatStatus::toneName() const {
    switch (tone) {
        case Tone::accent: return QStringLiteral("accent");
        case Tone::working: return QStringLiteral("working");
        case Tone::muted: return QStringLiteral("muted");
    }
    Q_UNREACHABLE();
}
