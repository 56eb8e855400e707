// A chat's engine switches: recorded with the carried-over conversation in the chat's
// own file, restored at start, and shown as marker notes in the transcript.

#include "chatstate/EngineSwitchHistory.h"
#include "chatstate/ThreadState.h"
#include "engines/EngineBinaryName.h"

QString ThreadState::SwitchHistory::Row::text() const {
    return QStringLiteral("Switched to ") + displayName(engineFromBinaryName(engine)) +
           QStringLiteral(" · context carried over (") + QString::number(turns) + QStringLiteral(" turns)");
}

// Decides which items the switch markers are positioned by. Notes don't count, nor does a user
// item whose id is an entry of askNotes_ followed by "-question"; recordSwitch and
// restoreSwitchHistory must count alike, or markers land in the wrong place.
bool ThreadState::isCounted(const Item& item) const {
    if (item.kind == Item::note) return false;
    const QLatin1String question("-question");
    return !(item.kind == Item::user && item.id.endsWith(question) &&
             askNotes_.contains(item.id.chopped(question.size())));
}

void ThreadState::recordSwitch(const Engine& engine, const Handoff::CarryOver& carry, const QString& file) {
    const SwitchHistory::Row row{
        QStringLiteral("engine-switch-") + newId(),
        int(std::count_if(items_.begin(), items_.end(), [this](const Item& item) { return isCounted(item); })),
        binaryName(engine), carry.turns};
    SwitchHistory history = switchHistory_;
    history.rows.append(row);
    history.context = carry.text;
    // Written from a copy before any member changes, so an exception here would leave the chat as
    // it was.
    SwitchHistoryFile::write(file, history);

    switchHistory_ = std::move(history);
    appendItem(Item::make(Item::note, row.id, row.text()));
    clearStreaming();
    setAwaitingFirstEngineTurn(true);
}

void ThreadState::restoreSwitchHistory(const QString& file) {
    std::optional<SwitchHistory> history = SwitchHistoryFile::read(file);
    if (!history) return;
    switchHistory_ = std::move(*history);

    for (const SwitchHistory::Row& row : std::as_const(switchHistory_.rows)) {
        if (indexOf(row.id) >= 0) continue;
        // Stays at the end when the transcript holds no more counted items than the marker's
        // count.
        qsizetype at = items_.size();
        int passed = 0;
        for (qsizetype i = 0; i < items_.size(); ++i) {
            if (!isCounted(items_[i])) continue;
            // With a count of 2 and the items user, assistant, note, user, the note is skipped and
            // the marker goes in at index 3. Markers with equal counts thus keep their recorded
            // order.
            if (passed == row.afterItemCount) {
                at = i;
                break;
            }
            ++passed;
        }
        insertItem(at, Item::make(Item::note, row.id, row.text()));
    }
    if (!switchHistory_.rows.isEmpty()) {
        // From the prompt the chat was made with, so restoring again never repeats the context.
        config_.systemPrompt = baseSystemPrompt_.value_or(QString()) + QStringLiteral("\n\n") + switchHistory_.context;
        // Runs after the markers are in, since the answer is looked for behind the last one.
        setAwaitingFirstEngineTurn(!hasCurrentEngineAnswer());
    }
    clearStreaming();
}

bool ThreadState::hasCurrentEngineAnswer() const {
    qsizetype start = 0;
    // A missing marker gives a negative index, which becomes 0: the whole transcript is searched.
    if (!switchHistory_.rows.isEmpty()) start = std::max<qsizetype>(0, indexOf(switchHistory_.rows.last().id) + 1);
    return std::any_of(items_.begin() + start, items_.end(),
                       [](const Item& item) { return item.kind == Item::assistant; });
}
