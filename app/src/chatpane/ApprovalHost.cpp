/*
 * Connects the approval banner to a chat's pending requests and to the core client. No copy of the
 * request is kept: the getters read the first pending approval each time, and the signals of the
 * state tell the banner to read again. decide() sends the choice to the client and takes the
 * request out of the state only on success.
 */
#include "chatpane/ApprovalHost.h"

#include "bridge/ApprovalDecisionName.h"
#include "chatpane/ApprovalText.h"

void ApprovalHost::setState(ThreadState* state) {
    if (state == state_) return;
    for (const QMetaObject::Connection& watch : watches_) disconnect(watch);
    watches_.clear();
    state_ = state;
    if (state_)
        watches_ = {connect(state_, &ThreadState::pendingApprovalsChanged, this,
                            [this] {
                                // The error belonged to a decision on the former list of requests.
                                setError({});
                                emit requestChanged();
                                emit detailSeenChanged();
                            }),
                    connect(state_, &ThreadState::approvalSeenChanged, this, &ApprovalHost::detailSeenChanged)};
    setError({});
    emit stateChanged();
    emit requestChanged();
    emit detailSeenChanged();
}

void ApprovalHost::setClient(CoreClient* client) {
    if (client == client_) return;
    client_ = client;
    emit clientChanged();
}

// Points to the state's own request, so it is for immediate use and not for keeping.
const ToolCall* ApprovalHost::call() const { return shown() ? &state_->pendingApprovals().first().toolCall : nullptr; }

QString ApprovalHost::heading() const { return call() ? ApprovalText::heading(*call()) : QString(); }

QString ApprovalHost::detail() const { return call() ? ApprovalText::detail(*call(), {}) : QString(); }

QString ApprovalHost::counter() const {
    return ApprovalText::counter(state_ ? int(state_->pendingApprovals().size()) : 0);
}

bool ApprovalHost::detailSeen() const { return shown() && state_->approvalSeen(state_->pendingApprovals().first().id); }

void ApprovalHost::markSeen(const QString& shownDetail) {
    // Comparing the text keeps a late report about the previous request from marking the next one
    // as seen.
    if (shown() && shownDetail == detail()) state_->markApprovalSeen(state_->pendingApprovals().first().id);
}

bool ApprovalHost::decide(const QString& decision) {
    if (!shown() || !client_) return false;
    const std::optional<ApprovalDecision> chosen = approvalDecisionNamed(decision);
    if (!chosen) return false;
    // Denying needs no view of the detail.
    if (*chosen != ApprovalDecision::deny && !detailSeen()) return false;
    // Copied, as the request itself goes away with removeApproval() below.
    const QString id = state_->pendingApprovals().first().id;
    if (!client_->decide(id, *chosen)) {
        setError(client_->lastError().value_or(QString()));
        return false;
    }
    state_->removeApproval(id);
    return true;
}

void ApprovalHost::setError(const QString& error) {
    if (error == error_) return;
    error_ = error;
    emit errorChanged();
}
