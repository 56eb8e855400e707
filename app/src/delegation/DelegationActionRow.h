#pragma once

// The action row of a delegation card as plain values: which controls stand in it, in order,
// with their titles, whether they can run now and their help texts. The card feeds it what
// it reads of the store and the lanes; the row decides nothing else.

#include <QList>
#include <QString>

#include "delegation/Delegation.h"

struct DelegationActionInputs {
    Delegation::Status status;
    bool pendingRequest = false;
    // The store runs an operation for the delegation.
    bool busy = false;
    bool sourceChatOpen = false;
    bool workerOpen = false;
    bool reviewerOpen = false;
    // Neither the store nor the worker's chat is busy with the delegation.
    bool idle = true;
    bool hasVerifyCommands = false;
    // The worker chat is open and keeps its worktree.
    bool worktreeHeld = false;
    // Active, but its worker chat did not come back after the restore.
    bool stranded = false;
};

struct DelegationActionControl {
    enum class Action { start, openWorker, openReview, reverify, sendBack, remove };
    Action action;
    QString title;
    // "primary", "secondary", or "destructive" for the two-step Remove.
    QString kind;
    bool enabled = true;
    QString help;
    // The armed title of the two-step Remove.
    QString confirmation;
    bool operator==(const DelegationActionControl&) const = default;
};

namespace DelegationActionRow {

// The controls in their order; the flexible space stands before Remove.
QList<DelegationActionControl> controls(const DelegationActionInputs& inputs);
// The name of an action as the view refers to it ("start", "openWorker", …).
QString name(DelegationActionControl::Action action);

}  // namespace DelegationActionRow
