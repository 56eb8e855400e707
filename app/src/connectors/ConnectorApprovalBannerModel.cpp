/*
 * Tracks the first waiting approval of one chat and passes the user's answer back to the store.
 * Changes of store, chat or waiting list all lead to follow, which caches the call's id, title and
 * summary; answers use the cached id, and an empty id means nothing is waiting.
 */
#include "connectors/ConnectorApprovalBannerModel.h"

#include "connectors/ConnectorStore.h"
#include "foundation/VisibleText.h"

ConnectorStore* ConnectorApprovalBannerModel::store() const { return store_; }

void ConnectorApprovalBannerModel::setStore(ConnectorStore* store) {
    if (store_ == store) return;
    for (const QMetaObject::Connection& watch : watches_) disconnect(watch);
    watches_.clear();
    store_ = store;
    if (store)
        watches_ = {
            connect(store, &ConnectorStore::pendingChanged, this, &ConnectorApprovalBannerModel::follow),
            connect(store, &ConnectorStore::approvalSeenChanged, this, &ConnectorApprovalBannerModel::seenChanged)};
    emit storeChanged();
    follow();
}

void ConnectorApprovalBannerModel::setLaneId(const QString& laneId) {
    if (laneId_ == laneId) return;
    laneId_ = laneId;
    emit storeChanged();
    follow();
}

bool ConnectorApprovalBannerModel::seen() const { return store_ && waiting() && store_->approvalSeen(approvalId_); }

void ConnectorApprovalBannerModel::markSeen(const QString& shownSummary) {
    // The banner may have moved on to another call since the view measured its text, so a report
    // for a different summary must not mark the current call as seen.
    if (store_ && waiting() && shownSummary == summary_) store_->markApprovalSeen(approvalId_);
}

void ConnectorApprovalBannerModel::allow() { decide(true, false); }
void ConnectorApprovalBannerModel::allowAlways() { decide(true, true); }
void ConnectorApprovalBannerModel::deny() { decide(false, false); }

void ConnectorApprovalBannerModel::decide(bool allow, bool always) {
    if (store_ && waiting()) store_->decide(approvalId_, allow, always);
}

void ConnectorApprovalBannerModel::follow() {
    const ConnectorApproval* first = nullptr;
    if (store_ && !laneId_.isEmpty())
        for (const ConnectorApproval& approval : store_->pending())
            if (approval.laneId == laneId_) {
                first = &approval;
                break;
            }
    const QString id = first ? first->id : QString();
    // The waiting list also changes for other chats; stopping on an unchanged id spares a keyring
    // read and needless signals.
    if (id == approvalId_) return;
    approvalId_ = id;
    title_ = first ? first->connector.name + QStringLiteral(" needs your approval") : QString();
    // Read once per call: the redaction reads the keyring.
    summary_ = first ? VisibleText::escapedLine(store_->redacted(first->summary())) : QString();
    emit approvalChanged();
    // Whether the call was seen is looked up by approval id, so a new id can change that answer as
    // well.
    emit seenChanged();
}
