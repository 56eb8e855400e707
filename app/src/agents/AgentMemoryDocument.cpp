/*
 * Holds the text being edited and decides when it may go to disk. An edit marks the text dirty and
 * schedules a numbered save; the explicit saves and reload cancel that number first. Writing goes
 * through save, which compares the file's present stamp with modifiedAt_ unless told to overwrite.
 * Results reach the outside as the state fields plus the changed signal, so the fields are set
 * before it is emitted.
 */
#include "agents/AgentMemoryDocument.h"

#include <QFile>
#include <QPointer>
#include <QTimer>
#include <sys/stat.h>

#include "agents/AgentStore.h"
#include "agents/WholeFile.h"

namespace {

const QString changedOnDiskError = QStringLiteral("Could not save memory: MEMORY.md changed on disk");

}  // namespace

// Whole milliseconds only: 1,500,999,999 ns gives 1500 ms. Comparing stamps uses the full
// nanoseconds instead.
QDateTime AgentMemoryDocument::FileStamp::modified() const {
    return QDateTime::fromMSecsSinceEpoch(modifiedNs / 1000000, Qt::UTC);
}

AgentMemoryDocument::AgentMemoryDocument(QObject* parent)
    : AgentMemoryDocument(
          [](std::chrono::milliseconds delay, QObject* context, std::function<void()> action) {
              QTimer::singleShot(delay, Qt::PreciseTimer, context, std::move(action));
          },
          parent) {}

AgentMemoryDocument::AgentMemoryDocument(Scheduler scheduler, QObject* parent)
    : QObject(parent), scheduler_(std::move(scheduler)) {}

// A scheduled action can't be withdrawn, so it is outnumbered. With edits 1 and 2 made within the
// delay, action 1 finds pendingSave_ at 2 and does nothing, and action 2 saves.
void AgentMemoryDocument::edit(const QString& text, const Agent& agent, AgentStore& agents) {
    text_ = text;
    dirty_ = true;
    emit changed();
    const quint64 number = ++lastSaveNumber_;
    pendingSave_ = number;
    // The bare this relies on the scheduler dropping the action once the context is gone. The
    // agent is captured by value, and the QPointer turns null if the store is destroyed first.
    scheduler_(saveDelay, this, [this, number, agent, store = QPointer<AgentStore>(&agents)] {
        if (pendingSave_ != number || !store) return;
        pendingSave_ = 0;
        save(agent, *store, Overwrite::ifUnchangedOnDisk);
    });
}

// Numbers start at 1, so an action still waiting never matches the 0 set by the cancel and can't
// save a second time.
bool AgentMemoryDocument::saveIfNeeded(const Agent& agent, AgentStore& agents) {
    cancelPendingSave();
    if (dirty_) save(agent, agents, Overwrite::ifUnchangedOnDisk);
    return !dirty_;
}

bool AgentMemoryDocument::saveOver(const Agent& agent, AgentStore& agents) {
    cancelPendingSave();
    if (dirty_) save(agent, agents, Overwrite::always);
    return !dirty_;
}

std::optional<QString> AgentMemoryDocument::saveBeforeLeaving(const Agent& agent, AgentStore& agents) {
    // None covers a finished save and also one that failed without a change on disk; in that
    // second case the text stays dirty and the error says why.
    if (saveIfNeeded(agent, agents) || !changedOnDisk_) return std::nullopt;
    const std::optional<QString> path = agents.memoryPath(agent);
    if (!path) return std::nullopt;
    const QString beside = WholeFile::besideName(*path, QStringLiteral("unsaved"));
    // If the copy can't be written either, the text stays dirty and a later call can try again.
    if (const std::optional<QString> failure = WholeFile::write(beside, text_.toUtf8())) {
        fail(QStringLiteral("Could not save memory: ") + *failure);
        return std::nullopt;
    }
    // Kept once: a quit and the page's end that follows it write no second copy.
    dirty_ = false;
    changedOnDisk_ = false;
    // Sent after the flags are cleared, so listeners see a document with nothing unsaved along
    // with the message naming the copy.
    fail(changedOnDiskError + QStringLiteral(". Your text was kept as ") + beside);
    return beside;
}

void AgentMemoryDocument::save(const Agent& agent, AgentStore& agents, Overwrite overwrite) {
    if (overwrite == Overwrite::ifUnchangedOnDisk) {
        const std::optional<FileStamp> onDisk = modificationDate(agent, agents);
        // A file that appeared where none was read counts as changed too.
        if (onDisk && onDisk != modifiedAt_) {
            changedOnDisk_ = true;
            return fail(changedOnDiskError);
        }
    }
    if (const std::optional<QString> failure = agents.setMemory(agent, text_))
        return fail(QStringLiteral("Could not save memory: ") + *failure);
    // Takes the stamp of the file just written; with the old one kept, the next save would take
    // this write for someone else's change.
    modifiedAt_ = modificationDate(agent, agents);
    dirty_ = false;
    changedOnDisk_ = false;
    error_.clear();
    emit changed();
}

void AgentMemoryDocument::reload(const Agent& agent, AgentStore& agents) {
    cancelPendingSave();
    QString failure;
    const std::optional<QString> text = agents.readMemory(agent, failure);
    // The text, the dirty flag and the old stamp stay, so unsaved edits can still be saved by
    // hand.
    if (!text) return fail(QStringLiteral("Could not reload memory: ") + failure);
    text_ = *text;
    modifiedAt_ = modificationDate(agent, agents);
    dirty_ = false;
    changedOnDisk_ = false;
    error_.clear();
    emit changed();
}

void AgentMemoryDocument::fail(const QString& error) {
    error_ = error;
    emit changed();
}

// Any failure of stat reads as no file. The size is part of the stamp so that an append shows even
// if the time comes out the same.
std::optional<AgentMemoryDocument::FileStamp> AgentMemoryDocument::modificationDate(const Agent& agent,
                                                                                    const AgentStore& agents) {
    const std::optional<QString> path = agents.memoryPath(agent);
    struct stat status{};
    if (!path || ::stat(QFile::encodeName(*path).constData(), &status) != 0) return std::nullopt;
    // 2 s and 5 ns become 2,000,000,005; the cast comes first so the product is computed in 64
    // bits.
    return FileStamp{qint64(status.st_mtim.tv_sec) * 1000000000 + status.st_mtim.tv_nsec, qint64(status.st_size)};
}
