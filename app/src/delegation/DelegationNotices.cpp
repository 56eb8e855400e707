// The notice after each change of a delegation's status: a toast, and for the outcomes that
// need the user while the application is in the background, a system notification.
#include "delegation/DelegationStore.h"
#include "design/ToastCenter.h"
#include "engines/EngineBinaryName.h"
#include "foundation/CommandBus.h"
#include "foundation/Notifier.h"
#include "lanes/Lane.h"

// Wraps the texts in a toast and posts it on the shared command bus as a QVariant, so this class
// needs no reference to whatever displays it. `laneId` may be nullopt for a notice tied to no
// lane.
void DelegationStore::notice(const QString& title, const QString& body, ToastCenter::Toast::Kind kind,
                             const std::optional<QString>& laneId) {
    CommandBus::shared().post(QLatin1String(CommandBus::toast),
                              QVariant::fromValue(ToastCenter::Toast::make(title, body, kind, laneId)));
}

// Chooses texts from the status the delegation already has, so it must be called after the change.
// `event` matters only for working. The body starts as the delegation's title and the kind as
// info, and each case overrides what differs.
void DelegationStore::toast(const Delegation& delegation, const Delegation::Event& event) {
    using Kind = ToastCenter::Toast::Kind;
    const bool active = applicationActive();
    const QString worker = displayName(engineFromBinaryName(delegation.workerEngine));
    const QString reviewer = displayName(engineFromBinaryName(delegation.reviewerEngine));
    const QString dot = QStringLiteral(" \u00b7 ");
    QString title;
    QString body = delegation.title;
    Kind kind = Kind::info;
    bool notify = false;
    switch (delegation.status.kind) {
        case Delegation::Status::working:
            // Working can be reached by other events too; only a send-back is announced, and the
            // rest leave without a notice.
            if (!std::holds_alternative<Delegation::Event::SentBack>(event.value)) return;
            title = QStringLiteral("Sent back to ") + worker + QStringLiteral(" \u00b7 round ") +
                    QString::number(delegation.round);
            break;
        case Delegation::Status::verifying: {
            title = QStringLiteral("Verifying \u00b7 ") + delegation.title;
            const Lane* lane = workerLane(delegation);
            const qsizetype count = delegation.verify.size();
            // Zero commands give "No commands to run" and one gives "1 command in", followed by
            // the branch; a missing lane or branch falls back to "the worktree".
            body = count == 0 ? QStringLiteral("No commands to run")
                              : QString::number(count) + QStringLiteral(" command") +
                                    (count == 1 ? QString() : QStringLiteral("s")) + QStringLiteral(" in ") +
                                    (lane && lane->branch() ? *lane->branch() : QStringLiteral("the worktree"));
            break;
        }
        case Delegation::Status::reviewing: {
            // Only the latest run counts, so a failure in an earlier round does not colour this
            // notice. The empty check guards last(), which must not be called on an empty list.
            const std::optional<Delegation::CommandRun> failing =
                delegation.verification.isEmpty() ? std::nullopt : delegation.verification.last().failing();
            if (failing) {
                title = QStringLiteral("Verification failed \u00b7 ") + failing->command;
                body = failing->failureText() + dot + reviewer + QStringLiteral(" reviews anyway");
                kind = Kind::error;
            } else {
                title = QStringLiteral("Verification passed \u00b7 review by ") + reviewer;
                kind = Kind::done;
            }
            break;
        }
        case Delegation::Status::changesRequested:
            // The round shown comes from the status, not from `delegation.round`, which the other
            // cases use.
            title = QStringLiteral("Changes requested \u00b7 round ") + QString::number(delegation.status.round) +
                    QStringLiteral(" of ") + QString::number(delegation.maxRounds);
            body = reviewer + QStringLiteral(" sent findings back to ") + worker;
            break;
        case Delegation::Status::ready:
            notify = true;
            if (delegation.status.text == QLatin1String("approve")) {
                title = QStringLiteral("Delegation ready \u00b7 approved by ") + reviewer;
                kind = Kind::done;
            } else if (delegation.status.text == QLatin1String("reject")) {
                title = QStringLiteral("Delegation rejected by ") + reviewer;
                kind = Kind::error;
            } else {
                // Any verdict other than the two above lands here and keeps the info kind. The
                // plural follows the count: "after 1 round", "after 2 rounds".
                title = QStringLiteral("Delegation ready \u00b7 changes still requested after ") +
                        QString::number(delegation.round) + QStringLiteral(" round") +
                        (delegation.round == 1 ? QString() : QStringLiteral("s"));
            }
            break;
        case Delegation::Status::failed:
            notify = true;
            title = QStringLiteral("Delegation failed \u00b7 ") + delegation.status.text;
            kind = Kind::error;
            break;
        // These kinds return before anything is posted. With no default label, a compiler can warn
        // when a new kind is not handled.
        case Delegation::Status::briefing:
        case Delegation::Status::merged:
        case Delegation::Status::discarded: return;
    }
    // The lane is attached only if it can still be found, so the toast does not point to one that
    // is gone.
    const std::optional<QString> laneId =
        workerLane(delegation) ? std::optional(delegation.workerLaneId) : std::nullopt;
    notice(title, body, kind, laneId);
    // The system notification carries the delegation's title as its body, since its heading
    // already states the outcome. It is sent in addition to the toast, never instead of it.
    if (notify && !active) Notifier::shared().post(title, delegation.title, delegation.workerLaneId);
}
