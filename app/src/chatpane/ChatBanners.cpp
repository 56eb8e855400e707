/*
 * Turns the sign-in status, the exit status and a pending mode request into banner flags and
 * texts, computed on each read from the lane, the client and the current thread state. The change
 * signals of those three sources are funnelled into the single changed signal, which makes the
 * view read its properties again. The user's answers go out through the lane store, which opens a
 * terminal lane or restarts the thread. setState has to run for each new thread state, because
 * both the queries and their signals depend on it.
 */
#include "chatpane/ChatBanners.h"

#include "chatstate/ThreadState.h"
#include "coreclient/CoreClient.h"
#include "engines/ApprovalModeKey.h"
#include "engines/EngineBinaryName.h"
#include "engines/SignInHint.h"
#include "lanes/Lane.h"
#include "lanes/LaneStore.h"

ChatBanners::ChatBanners(Lane& lane, LaneStore& store, CoreClient& client, QObject* parent)
    : QObject(parent), lane_(lane), store_(store), client_(client) {
    connect(&client_, &CoreClient::authChanged, this, &ChatBanners::changed);
    connect(&lane_, &Lane::changed, this, &ChatBanners::changed);
}

void ChatBanners::setState(ThreadState* state) {
    // Only the old state's connections go; those to client and lane live as long as the object. A
    // replaced state that is still alive would otherwise keep emitting changed here.
    for (const QMetaObject::Connection& connection : stateConnections_) disconnect(connection);
    stateConnections_.clear();
    state_ = state;
    if (state_)
        for (auto signal : {&ThreadState::statusChanged, &ThreadState::exitDetailsChanged, &ThreadState::itemsChanged,
                            &ThreadState::modeRestartRequestChanged, &ThreadState::pendingApprovalsChanged})
            stateConnections_.append(connect(state_, signal, this, &ChatBanners::changed));
    emit changed();
}

bool ChatBanners::signedOut() const {
    // An engine with no entry in the map does not count as signed out, and the state's
    // hasCurrentEngineAnswer overrules a signed-out entry.
    const auto auth = client_.auth().constFind(binaryName(lane_.engine()));
    return state_ && auth != client_.auth().cend() && auth->is<AuthStatus::signedOut>() &&
           !state_->hasCurrentEngineAnswer();
}

QString ChatBanners::signedOutText() const { return displayName(lane_.engine()) + QStringLiteral(" is not signed in"); }

QString ChatBanners::signInHint() const {
    return QStringLiteral("Open a terminal and ") + loginHint(lane_.engine()) + QStringLiteral(", then restart");
}

bool ChatBanners::exited() const { return state_ && state_->status().kind == ThreadState::Status::exited; }

QString ChatBanners::exitText() const {
    return displayName(lane_.engine()) + QStringLiteral(" exited \u00B7 code ") +
           QString::number(state_ ? state_->status().exitCode : 0);
}

void ChatBanners::setShowingExitDetails(bool shown) {
    if (shown == showingExitDetails_) return;
    showingExitDetails_ = shown;
    emit changed();
}

QString ChatBanners::exitDetails() const {
    const QString details = state_ ? state_->exitDetails() : QString();
    return details.isEmpty() ? QStringLiteral("No stderr output was captured") : details;
}

bool ChatBanners::modeRestart() const { return state_ && state_->modeRestartRequest().has_value(); }

// Names the lane's own engine: the engine that refused the change is the one to restart.
QString ChatBanners::modeRestartText() const {
    return QStringLiteral("Restart this ") + displayName(lane_.engine()) +
           QStringLiteral(" thread to change tool permissions");
}

QString ChatBanners::modeRestartButton() const {
    // The check covers both a missing state and an empty request, so the dereference is reached
    // only with a value.
    return modeRestart() ? QStringLiteral("Restart with ") + approvalModeTitle(*state_->modeRestartRequest())
                         : QString();
}

bool ChatBanners::attached() const {
    // Approvals count here although their banner is run elsewhere; a mode restart request alone
    // leaves this false.
    return (state_ && !state_->pendingApprovals().isEmpty()) || signedOut() || exited();
}

void ChatBanners::openSignInTerminal() {
    store_.newTerminalLane(lane_.workspace(), lane_.engine(), lane_.cwd(), std::nullopt);
}

void ChatBanners::restartSignedOut() {
    client_.refreshAuth(lane_.engine());
    store_.restartThread(lane_, std::nullopt, std::nullopt, std::nullopt, std::nullopt);
}

void ChatBanners::restartExited() {
    store_.restartThread(lane_, std::nullopt, std::nullopt, std::nullopt, std::nullopt);
}

void ChatBanners::restartWithMode() {
    // The request may have gone between drawing the button and the click.
    if (!modeRestart()) return;
    store_.restartThread(lane_, std::nullopt, std::nullopt, std::nullopt, *state_->modeRestartRequest());
}
