#pragma once

// The inbox over the application's real stores: a lane store with chat lanes made in code whose
// chat states take the events an engine sends, the routine store over a real core's run history,
// the delegation store over its delegations.json, and a connector store whose calls go to the
// everything server. The inbox's timer runs on a clock the test moves.

#include <QFile>
#include <QTest>
#include <memory>

#include "chatstate/ThreadState.h"
#include "connectors/ConnectorStore.h"
#include "connectors/KeychainSecretStore.h"
#include "connectors/StoreTestSupport.h"
#include "coreclient/CoreClient.h"
#include "delegation/DelegationCoding.h"
#include "delegation/DelegationStore.h"
#include "inbox/InboxStore.h"
#include "lanes/Lane.h"
#include "routines/RoutineStore.h"
#include "support/ChatTestSupport.h"
#include "support/LaneStoreFixture.h"
#include "support/ManualClock.h"

namespace inboxtests {

inline ThreadEvent answer(const QString& text) { return ThreadEvent::messageDelta{text}; }
inline ThreadEvent userMessage(const QString& text) { return ThreadEvent::userMessage{text}; }
inline ThreadEvent turnEnd() { return ThreadEvent::turnCompleted{StopReason::endTurn, {}}; }
inline ThreadEvent engineExit(std::int32_t code) { return ThreadEvent::exited{code, QString()}; }

// The engine's request `request` of the chat, for a tool titled `title`.
inline ThreadEvent approval(const Lane& lane, const QString& request, const QString& title = QStringLiteral("Run")) {
    ApprovalRequest asked;
    asked.threadId = lane.thread()->id();
    asked.id = asked.threadId + QLatin1Char(':') + request;
    asked.toolCall.id = request;
    asked.toolCall.title = title;
    return ThreadEvent::approvalRequested{asked};
}

// A ready delegation whose worker is `worker`, made at `created`, reviewed at `reviews`.
inline Delegation readyDelegation(const QString& id, const Lane& worker, const QDateTime& created,
                                  const QList<QDateTime>& reviews = {}) {
    Delegation delegation;
    delegation.id = id;
    delegation.title = id;
    delegation.workerEngine = QStringLiteral("claude");
    delegation.reviewerEngine = QStringLiteral("codex");
    delegation.workerLaneId = worker.id();
    delegation.status = DelegationStatus::readyWith(QStringLiteral("approve"));
    delegation.createdAt = created;
    for (const QDateTime& at : reviews) {
        DelegationReview review;
        review.id = id + QString::number(delegation.reviews.size());
        review.engine = QStringLiteral("codex");
        review.findings = QStringLiteral("Looks good");
        review.at = at;
        delegation.reviews.append(review);
    }
    return delegation;
}

class InboxWorld {
public:
    CoreChatFixture core;
    ManualClock clock;
    std::unique_ptr<FixtureLaneStore> lanes;
    std::unique_ptr<RoutineStore> routines;
    std::unique_ptr<DelegationStore> delegations;
    std::unique_ptr<ConnectorStore> connectors;
    std::unique_ptr<InboxStore> inbox;

    // False when the core did not open.
    bool open() {
        if (!core.open()) return false;
        const QString data = core.dataDir.path();
        lanes = std::make_unique<FixtureLaneStore>(data);
        routines = std::make_unique<RoutineStore>(data);
        routines->attach(core.client->core(), nullptr);
        delegations = std::make_unique<DelegationStore>(data);
        connectors = std::make_unique<ConnectorStore>(data, ConnectorStore::defaultApprovalTimeoutNanoseconds,
                                                      KeychainSecretStore::shared(), QString());
        inbox = std::make_unique<InboxStore>(*connectors, clock);
        inbox->attach(lanes.get(), routines.get(), delegations.get());
        inbox->recompute();
        return true;
    }
    void close() {
        inbox.reset();
        if (connectors) connectors->shutdown();
        connectors.reset();
        delegations.reset();
        routines.reset();
        lanes.reset();
        core.close();
    }

    // A new chat lane on the Claude engine, in the lane store.
    Lane* chat(const QString& title) {
        auto made = makeLane(Lane::Kind::thread, core.workspace, title, Engine(Engine::claudeCode));
        Lane* lane = made.get();
        lanes->add(std::move(made));
        return lane;
    }
    // A chat whose turn ended with `text`, unread.
    Lane* finishedChat(const QString& title, const QString& text = QStringLiteral("Done")) {
        Lane* lane = chat(title);
        feed(*lane, {answer(text), turnEnd()});
        lane->setUnread(true);
        return lane;
    }
    static void feed(Lane& lane, const QList<ThreadEvent>& events) {
        for (const ThreadEvent& event : events) lane.thread()->apply(event, false);
    }
    // The delegation store reads `records` from delegations.json, as at launch.
    void loadDelegations(const QList<Delegation>& records) {
        QFile file(core.dataDir.filePath(QStringLiteral("delegations.json")));
        if (!file.open(QIODevice::WriteOnly)) qFatal("cannot write delegations.json");
        file.write(DelegationCoding::encodeList(records));
        file.close();
        delegations = std::make_unique<DelegationStore>(core.dataDir.path());
        inbox->attach(lanes.get(), routines.get(), delegations.get());
    }
    // Records a run of `routineId` for the chat.
    bool recordRun(const QString& runId, const QString& routineId, const Lane& lane,
                   std::optional<std::int64_t> finishedAt) {
        RoutineRun run;
        run.id = runId;
        run.routineId = routineId;
        run.scheduledAt = finishedAt.value_or(1'700'000'000) - 60;
        run.startedAt = run.scheduledAt;
        run.finishedAt = finishedAt;
        run.laneId = lane.id();
        run.outcome = finishedAt ? RoutineRunOutcome::completed : RoutineRunOutcome::running;
        return routines->persist(run, true);
    }
    // Starts a connector call of the chat that waits for the user; false when it did not come to wait.
    bool askConnector(const Lane& lane) {
        if (connectors->connectors().isEmpty()) connectors->add(everythingStdio(QStringLiteral("Everything")), {});
        const qsizetype waiting = connectors->pending().size();
        connectors->call(
            QStringLiteral("everything__toggle-simulated-logging"), nlohmann::json::object(), lane, [] { return true; },
            [this](ConnectorStore::CallOutcome outcome) { outcomes.append(callFailure(outcome)); });
        return QTest::qWaitFor([&] { return connectors->pending().size() > waiting; }, 60000);
    }
    // How each connector call ended, in order ("ok" or the failure).
    QStringList outcomes;

    // Each item as kind:lane title, approvals with their request ("approval:Build:r1"), connector
    // calls as "connector:<lane title>", delegations as "delegation:<delegation id>".
    QStringList shape() const {
        QStringList shown;
        for (const InboxItem& item : inbox->items()) {
            const QString title = item.lane ? item.lane->title() : QStringLiteral("(gone)");
            switch (item.kind()) {
                case InboxItem::Kind::approval:
                    shown.append(QStringLiteral("approval:") + title + QLatin1Char(':') +
                                 std::get<InboxItem::PendingApproval>(item.payload).request.toolCall.id);
                    break;
                case InboxItem::Kind::connectorCall: shown.append(QStringLiteral("connector:") + title); break;
                case InboxItem::Kind::delegation:
                    shown.append(QStringLiteral("delegation:") +
                                 std::get<InboxItem::ReadyDelegation>(item.payload).delegation.id);
                    break;
                default: shown.append(InboxItem::kindName(item.kind()) + QLatin1Char(':') + title);
            }
        }
        return shown;
    }
};

}  // namespace inboxtests
