/*
 * Decides which buttons a delegation shows and which of them can be pressed, from a snapshot of
 * its state. Controls are appended in display order; some are left out when they make no sense,
 * others stay visible but disabled.
 */
#include "delegation/DelegationActionRow.h"

QString DelegationActionRow::name(DelegationActionControl::Action action) {
    // Indexed by the action's integer value, so the order must match the enum.
    static const char* const names[] = {"start", "openWorker", "openReview", "reverify", "sendBack", "remove"};
    return QLatin1String(names[int(action)]);
}

QList<DelegationActionControl> DelegationActionRow::controls(const DelegationActionInputs& in) {
    using A = DelegationActionControl::Action;
    using S = Delegation::Status;
    const QString secondary = QStringLiteral("secondary");
    QList<DelegationActionControl> row;
    // Starting needs the source chat open. While busy the button stays in place, disabled, with
    // its label changed to show progress.
    if (in.pendingRequest)
        row.append({A::start,
                    in.busy ? QStringLiteral("Starting\u2026") : QStringLiteral("Start"),
                    QStringLiteral("primary"),
                    !in.busy && in.sourceChatOpen,
                    in.sourceChatOpen
                        ? QStringLiteral("Create the worktree and start the worker")
                        : QStringLiteral("The source chat was closed; create a new proposal from an open chat"),
                    {}});
    row.append({A::openWorker, QStringLiteral("Open worker chat"), secondary, in.workerOpen, {}, {}});
    row.append({A::openReview, QStringLiteral("Open review"), secondary, in.reviewerOpen, {}, {}});
    const bool finished = in.status.kind == S::merged || in.status.kind == S::discarded;
    if (!finished) {
        // Both controls below are held back during verification; Delegation::apply would ignore a
        // SentBack event then.
        const bool verifying = in.status.kind == S::verifying;
        row.append({A::reverify,
                    QStringLiteral("Re-verify"),
                    secondary,
                    in.idle && in.workerOpen && in.hasVerifyCommands && !verifying,
                    in.hasVerifyCommands ? QStringLiteral("Run the verification commands again in the worktree")
                                         : QStringLiteral("No verification commands"),
                    {}});
        row.append(
            {A::sendBack,
             QStringLiteral("Send back to worker\u2026"),
             secondary,
             in.idle && in.workerOpen && !verifying,
             QStringLiteral("Your own instructions as the worker's next prompt; verification and review run again"),
             {}});
    }
    // An active delegation can be removed only when stranded, and a held worktree blocks removal
    // in either case: a stranded working record gets the button once its worktree is no longer
    // held.
    if ((!in.status.active() || in.stranded) && !in.worktreeHeld)
        row.append({A::remove, QStringLiteral("Remove"), QStringLiteral("destructive"), true,
                    in.stranded ? QStringLiteral("Drop this record; its worker chat did not come back")
                                : QStringLiteral("Drop this record; the chats stay"),
                    QStringLiteral("Remove record?")});
    return row;
}
