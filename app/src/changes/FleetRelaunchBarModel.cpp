/*
 * Runs one relaunch check at a time for the fleet named by fleetId_ and reports how it ended.
 * launch() marks the bar as checking and passes the session to the store; the store's callback
 * leads to finish(), which either hands the preset on or leaves a failure text. The record is
 * looked up afresh on each read, so the texts follow FleetSessions without a copy to keep in step.
 */
#include "changes/FleetRelaunchBarModel.h"

#include "foundation/CommandBus.h"
#include "lanes/Lane.h"
#include "lanes/LaneStore.h"
#include "sessionrecords/FleetSessions.h"

FleetRelaunchBarModel::FleetRelaunchBarModel(QObject* parent) : QObject(parent) {
    connect(&FleetSessions::shared(), &FleetSessions::sessionsChanged, this, &FleetRelaunchBarModel::changed);
}

void FleetRelaunchBarModel::setStore(LaneStore* store) {
    if (store_ == store) return;
    store_ = store;
    emit inputsChanged();
}

void FleetRelaunchBarModel::setFleetId(const QString& id) {
    if (fleetId_ == id) return;
    fleetId_ = id;
    // A failure belongs to the fleet it was reported for, so it goes when the id changes.
    failure_.reset();
    emit inputsChanged();
    // inputsChanged covers only the id and the store; shown, title and titleHelp depend on the id
    // but notify through changed.
    emit changed();
}

// Answers a copy, or nothing once no record has this id, which also hides the bar.
std::optional<FleetSession> FleetRelaunchBarModel::fleet() const {
    for (const FleetSession& session : FleetSessions::shared().sessions())
        if (session.id == fleetId_) return session;
    return std::nullopt;
}

QString FleetRelaunchBarModel::title() const {
    const std::optional<FleetSession> session = fleet();
    if (!session) return {};
    return QStringLiteral("Fleet · ") + QString::number(session->seats.size()) + QStringLiteral(" seats · ") +
           (session->prompt.isEmpty() ? session->baseBranch : session->prompt);
}

QString FleetRelaunchBarModel::titleHelp() const {
    const std::optional<FleetSession> session = fleet();
    return session ? QStringLiteral("Shared base: ") + session->baseBranch : QString();
}

QString FleetRelaunchBarModel::buttonText() const {
    return checking_ ? QStringLiteral("Checking fleet results…")
                     : QStringLiteral("Launch again with the ones that worked");
}

QString FleetRelaunchBarModel::buttonHelp() const {
    return QStringLiteral("Preselects finished seats whose branches were merged, or exited with code 0 and have a "
                          "diff; opens New session with the same prompt");
}

void FleetRelaunchBarModel::launch() {
    const std::optional<FleetSession> session = fleet();
    if (checking_ || !store_ || !session) return;
    // Set before the store is called, so that a callback run at once would still have finish()
    // clear it last.
    checking_ = true;
    failure_.reset();
    emit changed();
    // The QPointer turns the callback into a no-op if the bar is destroyed during the check. The
    // workspace path is captured because fleetId_ may name another fleet by then.
    store_->prepareFleetRelaunch(*session,
                                 [bar = QPointer<FleetRelaunchBarModel>(this), workspacePath = session->workspacePath](
                                     std::optional<SessionPreset> preset, std::optional<QString> error) {
                                     if (bar) bar->finish(workspacePath, preset, error);
                                 });
}

void FleetRelaunchBarModel::finish(const QString& workspacePath, const std::optional<SessionPreset>& preset,
                                   const std::optional<QString>& error) {
    checking_ = false;
    failure_ = error;
    if (preset) {
        const Lane* open = nullptr;
        // The store may have gone since launch(), hence the empty list. A lane found here implies
        // a live store_, so the calls below need no further check.
        for (const Lane* lane : store_ ? store_->allLanes() : QList<Lane*>())
            if (lane->workspace().path == workspacePath) {
                open = lane;
                break;
            }
        if (open) {
            // The workspace is selected and the session insertion cleared before the preset is
            // posted, so whoever handles the command finds the fleet's workspace in front.
            store_->setSelectedWorkspaceId(open->workspace().id);
            store_->clearSessionInsertion();
            CommandBus::shared().post(QLatin1String(CommandBus::launchPreset), QVariant::fromValue(*preset));
        } else {
            failure_ = QStringLiteral("Reopen the fleet's workspace before launching again");
        }
    }
    emit changed();
    // Comes last, when checking_ and failure_ already hold the outcome.
    emit settled();
}
