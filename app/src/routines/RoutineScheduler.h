#pragma once

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QString>
#include <optional>

#include "boundary/BoundaryRecords.h"
#include "foundation/Clock.h"
#include "routines/Routine.h"

class AgentStore;
class CoreClient;
class LaneStore;
class RoutineStore;
class ThreadState;

// Turns saved routines into runs: once a minute, and whenever something that matters changes, it
// starts every enabled routine that has come due in a fresh chat of the routine's agent, follows
// each run until its chat completes its first turn, fails or goes away, and records the outcome.
// At its first attach it fails the runs a quit left open and catches up once every routine whose
// time came while the application was closed, once the session's restore has opened its folders.
// Main thread only.
class RoutineScheduler : public QObject {
    Q_OBJECT
public:
    // The launch moment is the clock's now.
    explicit RoutineScheduler(Clock& clock = Clock::system(), QObject* parent = nullptr);

    // Wires the scheduler up and evaluates; only the first call does anything.
    void start(RoutineStore& routines, AgentStore& agents, LaneStore& laneStore, CoreClient& client);
    // Starts a run at once and focuses its chat; false when refused or the start failed.
    bool runNow(const Routine& routine);
    // Writes once more the finished runs whose final write failed; called as the application quits.
    void writePendingRuns();

    bool started() const { return started_; }
    // The run history is attached and what the last quit left open is closed.
    bool ready() const { return ready_; }
    QDateTime launchedAt() const { return launchedAt_; }
    // Runs started in this launch that have not finished, by run id.
    const QHash<QString, RoutineRun>& active() const { return active_; }
    // Finished runs whose final write failed, by run id.
    const QHash<QString, RoutineRun>& pendingWrites() const { return pendingWrites_; }

private slots:
    void deferReconcile();

private:
    void restore();
    void evaluate(const QDateTime& now);
    bool run(const Routine& routine, const QDateTime& scheduled, const QDateTime& now, bool caughtUp, bool focus);
    // Turns off a routine whose agent is not in the store, with a notice: once when it came due,
    // as it stays off, and at each start by hand.
    void pauseWithoutAgent(const Routine& routine, bool byHand);
    // Writes the held-back runs again and ends the active runs whose chat has settled.
    void reconcile();
    void finish(RoutineRun run, const ThreadState* chat, const std::optional<QString>& error);
    QString name(const RoutineRun& run) const;
    void needsYou(const QVariant& object);
    void tick();
    void watch(const QString& runId, const ThreadState& chat);
    void unwatch(const QString& runId);

    Clock& clock_;
    QPointer<RoutineStore> routines_;
    QPointer<AgentStore> agents_;
    QPointer<LaneStore> laneStore_;
    QPointer<CoreClient> client_;
    bool started_ = false;
    QHash<QString, QList<QMetaObject::Connection>> threadSubscriptions_;
    QHash<QString, RoutineRun> active_;
    QHash<QString, RoutineRun> pendingWrites_;
    const QDateTime launchedAt_;
    bool ready_ = false;
    bool warnedNoWorkspace_ = false;
    bool workspacesEmpty_ = true;
};
