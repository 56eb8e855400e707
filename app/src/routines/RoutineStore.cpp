/*
 * Keeps the user's routines and the history of their runs. Definitions live in a JSON file that
 * the constructor loads; run records come from the core and seen marks from their own file, both
 * only once attach() has been called. A change to the definitions takes two steps:
 * setDefinitions() alters the list in memory and signals, and save() writes that list out. A run
 * goes through persist(), which reaches the core first and the in-memory records second. The
 * inbox, the history and the missed notices are all worked out from those records and the seen
 * marks.
 */
#include "routines/RoutineStore.h"

#include <QFile>
#include <algorithm>
#include <limits>

#include "agents/WholeFile.h"
#include "bridge/CoreCall.h"
#include "bridge/CoreProxies.h"
#include "design/ToastCenter.h"
#include "engines/EngineBinaryName.h"
#include "foundation/CommandBus.h"
#include "routines/RoutineJson.h"
#include "routines/RoutineScheduler.h"
#include "sessions/EngineCards.h"

namespace {

// Caps what history() returns for one routine; the records kept in memory are not cut to it.
constexpr qsizetype historyLimit = 20;
// In bytes, 67,108,864. The error text in load() spells out the same size by hand, so the two
// change together.
constexpr qint64 fileLimit = qint64(64) * 1024 * 1024;

// A run that has no start time is placed by the time it was scheduled for.
std::int64_t sortTime(const RoutineRun& run) { return run.startedAt.value_or(run.scheduledAt); }

// The text of whatever the core threw: its reflected error value, or the bridge's own failure.
template <class Call>
std::optional<QString> coreFailure(Call&& call) {
    // Only these two error types become text; any other exception passes through to the caller.
    try {
        call();
        return std::nullopt;
    } catch (const CoreError& error) { return error.errorDescription(); } catch (const BridgeInternalError& error) {
        return error.errorDescription();
    }
}

}  // namespace

RoutineStore::RoutineStore(const QString& dataDir, QObject* parent)
    : LocalAPIRoutines(parent), dataDir_(dataDir), seenMarks_(seenKey(dataDir)) {
    load();
}

RoutineScheduler* RoutineStore::scheduler() const { return scheduler_; }

QString RoutineStore::filePath() const { return dataDir_ + QStringLiteral("/agents/routines.json"); }

QString RoutineStore::seenKey(const QString& dataDir) { return QStringLiteral("qv.routineRuns.seen.") + dataDir; }

void RoutineStore::setDefinitions(const QList<::Routine>& given) {
    // Whoever gives them (the form, the local API, the file), no routine keeps longer texts.
    QList<::Routine> routines = given;
    // Cutting comes before the comparison, so a list that differs only in text beyond the limits
    // counts as unchanged and signals nothing.
    for (::Routine& routine : routines) routine.cutToLimits();
    if (definitions_ == routines) return;
    definitions_ = routines;
    emit definitionsChanged();
}

void RoutineStore::setPersistenceError(const std::optional<QString>& text) {
    if (persistenceError_ == text) return;
    persistenceError_ = text;
    emit persistenceErrorChanged();
}

void RoutineStore::setRunError(const std::optional<QString>& text) {
    if (runError_ == text) return;
    runError_ = text;
    emit runErrorChanged();
}

QList<LocalAPIRoutines::Routine> RoutineStore::routines() const {
    QList<LocalAPIRoutines::Routine> shown;
    shown.reserve(definitions_.size());
    for (const ::Routine& routine : definitions_)
        shown.append(
            {routine.id, routine.agentId, routine.name, routine.cadence.label(), routine.enabled, routine.nextRunAt()});
    return shown;
}

void RoutineStore::load() {
    QFile file(filePath());
    // No file means no routines yet: the list stays empty and no error is set.
    if (!file.exists()) return;
    try {
        if (!file.open(QIODevice::ReadOnly)) throw RoutineJsonError(file.errorString().toStdString());
        // Larger than any list of routines within their limits: read whole it would take the memory.
        if (file.size() > fileLimit) throw RoutineJsonError("the file is larger than 64 MiB");
        // Decoding fills a local list, so a file that fails to parse leaves the definitions
        // untouched.
        QList<::Routine> routines = RoutineJson::decodeList(file.readAll());
        // setDefinitions() cuts too, but only here are the names of the cut fields collected for
        // the notice.
        QStringList cut;
        for (::Routine& routine : routines)
            for (const QString& field : routine.cutToLimits())
                cut.append(QStringLiteral("the %1 of %2").arg(field, routine.name));
        if (!cut.isEmpty()) {
            // The next save writes the cut texts: the file as it was stays beside it.
            const QString kept = WholeFile::besideName(filePath(), QStringLiteral("uncut"));
            cutNotice_ =
                QStringLiteral("routines.json held texts longer than Ormiva keeps, now cut: %1.").arg(cut.join(u", ")) +
                (QFile::copy(filePath(), kept) ? QStringLiteral(" The file as it was is kept as %1.").arg(kept)
                                               : QStringLiteral(" The file as it was could not be kept."));
        }
        setDefinitions(routines);
        setPersistenceError(cutNotice_.isEmpty() ? std::nullopt : std::optional(cutNotice_));
    } catch (const RoutineJsonError& failure) {
        // Tells the next save() to move this file aside before it writes a new one.
        fileUnreadable_ = true;
        loadFailure_ = QStringLiteral("Could not load routines: ") + QString::fromStdString(failure.what());
        setPersistenceError(
            loadFailure_ +
            QStringLiteral(". routines.json stays as it is until it is set aside or a change is saved."));
    }
}

// Writes the definitions as they stand in memory; a failure leaves them there and shows only as
// the persistence error. That text may also be set after a successful write, when it tells where
// an unreadable or uncut file was kept.
void RoutineStore::save() {
    const auto failed = [this](const QString& reason) {
        setPersistenceError(QStringLiteral("Could not save routines: ") + reason);
    };
    // The routines the user had stay beside the new file, whatever is saved now.
    if (fileUnreadable_ && QFile::exists(filePath())) {
        // When the move fails, the flag stays set and nothing is written, so the old file is not
        // overwritten and the next save tries the move again.
        const QString aside = WholeFile::asideName(filePath());
        if (!QFile::rename(filePath(), aside))
            return failed(QStringLiteral("The unreadable file could not be moved aside to %1.").arg(aside));
        keptAs_ = aside;
    }
    // Cleared before the write: the old file is already out of the way, and keptAs_ remembers
    // where, even if this write fails and a later one succeeds.
    fileUnreadable_ = false;
    if (const std::optional<QString> error = WholeFile::write(filePath(), RoutineJson::encodeList(definitions_)))
        return failed(*error);
    // Where the routines went stays said for the rest of the run.
    setPersistenceError(!keptAs_.isEmpty() ? std::optional<QString>(loadFailure_ + QStringLiteral(". It was kept as ") +
                                                                    keptAs_ + QLatin1Char('.'))
                        : !cutNotice_.isEmpty() ? std::optional(cutNotice_)
                                                : std::nullopt);
}

// The core must not be null. Seen marks are read before the records, so that whoever answers
// runRecordsChanged by asking for the inbox does not find runs already seen listed as new.
void RoutineStore::attach(const std::shared_ptr<Core>& core, RoutineScheduler* scheduler) {
    core_ = core;
    scheduler_ = scheduler;
    seenRuns_ = seenMarks_.read();
    emit seenRunsChanged();
    // The largest 32-bit limit asks for the whole history, because the inbox and the missed
    // notices search it in memory.
    runRecords_ = core_->routineRuns(std::nullopt, std::numeric_limits<std::uint32_t>::max());
    emit runRecordsChanged();
    setRunError(std::nullopt);
}

// Records a new run or updates a known one. The in-memory list changes only after the core has
// accepted the run; false tells the caller that nothing was stored.
bool RoutineStore::persist(const RoutineRun& run, bool insert) {
    if (!core_) {
        reportRunError(QStringLiteral("Routine history is not ready"));
        return false;
    }
    const std::optional<QString> failure = coreFailure([&] {
        if (insert)
            core_->recordRoutineRun(run);
        else
            core_->updateRoutineRun(run);
    });
    if (failure) {
        reportRunError(QStringLiteral("Could not save routine run: ") + *failure);
        return false;
    }
    // Dropping the entry with the same id first lets one path serve both insert and update without
    // duplicates.
    runRecords_.removeIf([&](const RoutineRun& kept) { return kept.id == run.id; });
    runRecords_.prepend(run);
    // Newest first, which history() relies on. As the sort is stable and the run was put in front,
    // it leads any others with the same time.
    std::stable_sort(runRecords_.begin(), runRecords_.end(),
                     [](const RoutineRun& a, const RoutineRun& b) { return sortTime(a) > sortTime(b); });
    emit runRecordsChanged();
    setRunError(std::nullopt);
    return true;
}

// The toast appears only when the text differs from the current error, so the same failure
// repeated shows once. A successful persist() clears the error, and the next failure shows again.
void RoutineStore::reportRunError(const QString& text) {
    if (runError_ != text)
        CommandBus::shared().post(QLatin1String(CommandBus::toast), QVariant::fromValue(ToastCenter::Toast::make(
                                                                        QStringLiteral("Routine history unavailable"),
                                                                        text, ToastCenter::Toast::Kind::error)));
    setRunError(text);
}

QList<RoutineRun> RoutineStore::inboxRuns() const {
    QList<RoutineRun> unseen;
    for (const RoutineRun& run : runRecords_) {
        // An unfinished run reaches the inbox only if it was caught up.
        if (!run.finishedAt && !run.caughtUp) continue;
        const auto seen = seenRuns_.constFind(run.id);
        // The signature is compared, not just the id: a caught-up run marked seen while unfinished
        // has a signature ending in ":0", and finishing at 1700 changes that to ":1700", so it
        // shows up again.
        if (seen == seenRuns_.cend() || seen->toString() != readSignature(run)) unseen.append(run);
    }
    return unseen;
}

void RoutineStore::markSeen(const RoutineRun& run) { markSeen(QList<RoutineRun>{run}); }

// Takes a list so that many runs cost one write, since each write replaces the whole marks file.
void RoutineStore::markSeen(const QList<RoutineRun>& runs) {
    for (const RoutineRun& run : runs) seenRuns_.insert(run.id, readSignature(run));
    writeSeenRuns();
}

void RoutineStore::markRoutineSeen(const QString& routineId) {
    for (const RoutineRun& run : runRecords_)
        if (run.routineId == routineId) seenRuns_.insert(run.id, readSignature(run));
    writeSeenRuns();
}

void RoutineStore::writeSeenRuns() {
    seenMarks_.write(seenRuns_);
    emit seenRunsChanged();
}

bool RoutineStore::hasMissedNotice(const QString& routineId) const {
    return std::any_of(runRecords_.cbegin(), runRecords_.cend(), [&](const RoutineRun& run) {
        // Checks the id alone, unlike inboxRuns(): once marked seen in whatever state, a run no
        // longer raises the notice, even after it finishes.
        return run.routineId == routineId && run.caughtUp && !seenRuns_.contains(run.id);
    });
}

QList<RoutineRun> RoutineStore::history(const QString& routineId) const {
    QList<RoutineRun> runs;
    for (const RoutineRun& run : runRecords_) {
        if (run.routineId != routineId) continue;
        runs.append(run);
        // The records are sorted newest first, so stopping here keeps the latest runs.
        if (runs.size() == historyLimit) break;
    }
    return runs;
}

QList<::Routine> RoutineStore::routinesFor(const QString& agentId) const {
    QList<::Routine> found;
    for (const ::Routine& routine : definitions_)
        if (routine.agentId == agentId) found.append(routine);
    // Newest created first; routines created at the same time keep their order in the list.
    std::stable_sort(found.begin(), found.end(),
                     [](const ::Routine& a, const ::Routine& b) { return a.createdAt > b.createdAt; });
    return found;
}

void RoutineStore::removeRoutinesOf(const QString& agentId) {
    // Works on a copy because setDefinitions() compares with the current list; removing in place
    // would make both equal and no signal would be sent.
    QList<::Routine> kept = definitions_;
    if (kept.removeIf([&](const ::Routine& routine) { return routine.agentId == agentId; }) == 0) return;
    setDefinitions(kept);
    save();
}

// Zero stands for an unfinished run. The result is stored in the marks file, so a change of format
// would make earlier marks stop matching and bring their runs back to the inbox.
QString RoutineStore::readSignature(const RoutineRun& run) {
    return outcomeWord(run.outcome) + QLatin1Char(':') + QString::number(run.finishedAt.value_or(0));
}

QString RoutineStore::duration(const RoutineRun& run) {
    if (!run.startedAt || !run.finishedAt) return QStringLiteral("In progress");
    // A finish earlier than the start, as after a clock change, counts as 0 seconds.
    const std::int64_t seconds = std::max<std::int64_t>(0, *run.finishedAt - *run.startedAt);
    if (seconds < 60) return QString::number(seconds) + QLatin1Char('s');
    // Hours are not split off: 125 seconds gives "2m 5s" and 3725 gives "62m 5s".
    return QStringLiteral("%1m %2s").arg(seconds / 60).arg(seconds % 60);
}

QString RoutineStore::outcomeLabel(RoutineRunOutcome outcome) {
    if (outcome == RoutineRunOutcome::caughtUp) return QStringLiteral("Caught up");
    QString word = outcomeWord(outcome);
    word[0] = word[0].toUpper();
    return word;
}

// Replaces the whole text with an install hint when it names an unavailable engine; text without
// the marker, or without a closing quote after it, comes back unchanged.
QString RoutineStore::failureSummary(const QString& text) {
    static const QString marker = QStringLiteral("EngineUnavailable(engine: \"");
    const qsizetype start = text.indexOf(marker);
    if (start < 0) return text;
    const qsizetype from = start + marker.size();
    const qsizetype end = text.indexOf(QLatin1Char('"'), from);
    if (end < 0) return text;
    // For a text holding EngineUnavailable(engine: "abc"), from points at the a and end at the
    // closing quote, so abc is looked up.
    const Engine engine = engineFromBinaryName(text.mid(from, end - from));
    return displayName(engine) + QStringLiteral(" is not installed \u00b7 Install: ") + EngineCards::install(engine);
}
