#pragma once

#include <QList>
#include <QPointer>
#include <QString>
#include <QVariantMap>
#include <memory>
#include <optional>

#include "boundary/BoundaryRecords.h"
#include "localserver/LocalAPIRoutines.h"
#include "routines/Routine.h"
#include "routines/RoutineSeenMarks.h"

class Core;
class RoutineScheduler;

// The one owner of the routines (agents/routines.json) and of the application's copy of the run
// history: once attached to the core it holds every run, newest first, writes each new or changed
// run through to the core, and keeps the user's seen marks per run, one map per data directory.
// Main thread only.
class RoutineStore : public LocalAPIRoutines {
    Q_OBJECT
public:
    // Reads the routines file of the data directory.
    explicit RoutineStore(const QString& dataDir, QObject* parent = nullptr);

    // Every routine of every agent, in the file's order.
    const QList<::Routine>& definitions() const { return definitions_; }
    void setDefinitions(const QList<::Routine>& routines);
    // The last failed read or write of the routines file; none after a successful one.
    std::optional<QString> persistenceError() const override { return persistenceError_; }
    void setPersistenceError(const std::optional<QString>& text);
    // Newest first by start, or by due time for a run that has not started.
    const QList<RoutineRun>& runRecords() const { return runRecords_; }
    // The last run-history failure; none after a successful write or read.
    std::optional<QString> runError() const override { return runError_; }
    void setRunError(const std::optional<QString>& text);
    // The scheduler that attached the store, which starts runs by hand.
    RoutineScheduler* scheduler() const;

    QList<LocalAPIRoutines::Routine> routines() const override;

    QString filePath() const;
    // The key of the seen marks of runs of this data directory (once a user-defaults key).
    static QString seenKey(const QString& dataDir);
    // The file the seen marks are kept in.
    QString seenMarksPath() const { return seenMarks_.filePath(); }

    // Writes the routines whole, atomically. A file that could not be read is first moved aside
    // beside it ("routines.json.unreadable-" and the time), never written over; from then on the
    // persistence error names the file it was kept as.
    void save();
    // The unreadable routines file is still in its place: the next save sets it aside.
    bool unreadableFileHeld() const { return fileUnreadable_; }
    // Where the unreadable file was moved; empty while it was not.
    QString keptAs() const { return keptAs_; }
    // Keeps the core and the scheduler, reads the seen marks, then the whole history; throws
    // the core's error (CoreError or BridgeInternalError) when the history cannot be read.
    void attach(const std::shared_ptr<Core>& core, RoutineScheduler* scheduler);
    // Inserts (a new run) or updates the run in the core, then in the copy; false after
    // reporting the failure.
    bool persist(const RoutineRun& run, bool insert);
    // Shows an error toast "Routine history unavailable" unless the text is the one shown last.
    void reportRunError(const QString& text);

    // The finished or caught-up runs the user has not seen in their current state, newest first.
    QList<RoutineRun> inboxRuns() const;
    void markSeen(const RoutineRun& run);
    // Marks all of them with one write of the marks file, which syncs to disk each time.
    void markSeen(const QList<RoutineRun>& runs);
    // Every run of the routine, whatever its state.
    void markRoutineSeen(const QString& routineId);
    // A caught-up run of the routine that was never seen.
    bool hasMissedNotice(const QString& routineId) const;
    // The routine's 20 newest runs.
    QList<RoutineRun> history(const QString& routineId) const;
    // The agent's routines, newest created first.
    QList<::Routine> routinesFor(const QString& agentId) const;
    // Deletes the agent's routines and saves; nothing is written when it had none.
    void removeRoutinesOf(const QString& agentId);

    // "completed:1700000000": the outcome's stored word and the finish time (0 while running);
    // a run counts as seen while its signature is the one it had when the user saw it.
    static QString readSignature(const RoutineRun& run);
    // "In progress", "42s", "62m 5s".
    static QString duration(const RoutineRun& run);
    // "Completed", "Caught up".
    static QString outcomeLabel(RoutineRunOutcome outcome);
    // A missing engine's error becomes "<engine> is not installed · Install: <command>"; any
    // other text stays as it is.
    static QString failureSummary(const QString& text);

signals:
    void definitionsChanged();
    void persistenceErrorChanged();
    void runRecordsChanged();
    void runErrorChanged();
    void seenRunsChanged();

private:
    void load();
    void writeSeenRuns();

    QString dataDir_;
    RoutineSeenMarks seenMarks_;
    QList<::Routine> definitions_;
    std::optional<QString> persistenceError_;
    QList<RoutineRun> runRecords_;
    std::optional<QString> runError_;
    // Run id -> read signature when seen.
    QVariantMap seenRuns_;
    std::shared_ptr<Core> core_;
    QPointer<RoutineScheduler> scheduler_;
    // The file on disk could not be read; it is moved aside before anything is written.
    bool fileUnreadable_ = false;
    QString loadFailure_;
    // Which texts of routines.json were cut at start, and where the file as it was is kept.
    QString cutNotice_;
    QString keptAs_;
};
