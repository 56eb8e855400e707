// The journal of questions (asks.json) and the question and note items in the asking chats.

#include <QDir>
#include <QFile>

#include "agents/AskJournal.h"
#include "agents/AskNoteText.h"
#include "agents/AskService.h"
#include "agents/WholeFile.h"
#include "agents/WholeFileWriter.h"
#include "coreclient/CoreClient.h"
#include "design/ToastCenter.h"
#include "foundation/CommandBus.h"
#include "foundation/HomePath.h"
#include "lanes/AskTranscript.h"
#include "lanes/Lane.h"
#include "lanes/LaneStore.h"

using Item = ThreadState::Item;

// The journal is the application's own file: its failures are no engine's.
void AskService::reportError(const QString& title, const QString& text) const {
    CommandBus::shared().post(QLatin1String(CommandBus::toast), QVariant::fromValue(ToastCenter::Toast::make(
                                                                    title, text, ToastCenter::Toast::Kind::error)));
}

void AskService::restore() {
    // A missing file is the normal state before the first question and is passed over without a
    // message.
    if (dataDir_.isEmpty() || !QFile::exists(journalPath())) return;
    QFile file(journalPath());
    try {
        // A failed open is thrown as a journal error so that it ends in the same handler as
        // content that cannot be decoded.
        if (!file.open(QIODevice::ReadOnly)) throw AskJournalError(file.errorString().toStdString());
        records_ = AskJournal::decode(file.readAll());
    } catch (const AskJournalError& failure) {
        records_.clear();
        // Makes the next saveJournal move the file aside before it writes; without the mark, the
        // now empty list would replace the old journal.
        journalUnreadable_ = true;
        reportError(QStringLiteral("Could not restore ask notes"),
                    QDir::toNativeSeparators(homeRelativePath(journalPath())) + QStringLiteral(": ") +
                        QString::fromStdString(failure.what()));
        return;
    }
    // No work from the earlier session is left to finish these notes, so they would stay active
    // for good. The change is made in memory only and reaches the file with the next save.
    for (Record& made : records_)
        if (made.note.active()) {
            made.note.state = Note::State::cancelled;
            made.note.answer =
                QStringLiteral("Ormiva closed before this question finished. Send the question again to retry.");
        }
}

void AskService::saveJournal() {
    // An empty data directory turns the journal off: restore reads nothing and this writes
    // nothing.
    if (dataDir_.isEmpty()) return;
    const QString path = journalPath();
    // The file that could not be read is kept beside, never written over.
    if (journalUnreadable_) {
        // If the move fails, nothing is written and the mark stays, so the next save tries again.
        // The records remain in memory meanwhile.
        if (QFile::exists(path) && !QFile::rename(path, WholeFile::asideName(path)))
            return reportError(QStringLiteral("Could not save ask notes"),
                               QStringLiteral("The unreadable %1 could not be kept aside")
                                   .arg(QDir::toNativeSeparators(homeRelativePath(path))));
        journalUnreadable_ = false;
    }
    if (!journalWriter_)
        journalWriter_ = std::make_unique<WholeFileWriter>(
            this, [this](const QString& failure) { reportError(QStringLiteral("Could not save ask notes"), failure); });
    // The list is shared, not copied: it is encoded on the writer's thread.
    journalWriter_->write(path, [records = records_] { return AskJournal::encode(records); });
}

void AskService::publish(const QString& id) {
    if (const Record* made = record(id))
        // A chat whose stored history is not applied yet gets the note among it once it is.
        if (const Lane* lane = chatLane(made->sourceId); lane && !lane->thread()->historyDeferred())
            apply(*made, *lane->thread(), questionIds());
    // Saved even when no chat took the note: the record is then what applyAll later works from.
    saveJournal();
}

void AskService::applyAll() {
    if (!store_ || records_.isEmpty()) return;
    // The plain pointers serve this call only; the lanes keep their chats alive.
    QHash<QString, ThreadState*> chats;
    for (const Lane* lane : store_->allLanes())
        // A chat whose stored history is not applied yet gets its notes among it once it is.
        if (const std::shared_ptr<ThreadState> chat = lane->thread(); chat && !chat->historyDeferred())
            chats.insert(lane->id(), chat.get());
    // Gathered once for the whole loop, since it is the same for each record.
    const QSet<QString> questions = questionIds();
    for (const Record& made : std::as_const(records_))
        if (ThreadState* chat = chats.value(made.sourceId)) apply(made, *chat, questions);
}

// Can run repeatedly for one record: items are found by id, so a second pass with the same note
// adds nothing, and a changed note replaces the old one in place.
void AskService::apply(const Record& made, ThreadState& chat, const QSet<QString>& questions) {
    // The note item uses the record's id itself, so a record "a1" owns the items "a1-question" and
    // "a1".
    const QString questionId = made.id + QStringLiteral("-question");
    const auto indexOf = [&](const QString& itemId) -> qsizetype {
        const QList<Item>& items = chat.items();
        for (qsizetype i = 0; i < items.size(); ++i)
            if (items[i].id == itemId) return i;
        return -1;
    };
    // A record without a user message gets a note but no question item.
    if (made.userMessage && indexOf(questionId) < 0)
        chat.insertItem(AskTranscript::insertionIndex(made.afterItemCount, chat.items(), questions),
                        Item::make(Item::user, questionId, *made.userMessage));
    QMap<QString, Note> notes = chat.askNotes();
    notes.insert(made.id, made.note);
    chat.setAskNotes(notes);
    const Item note = Item::make(Item::note, made.id, AskNoteText::text(made.note));
    if (const qsizetype at = indexOf(made.id); at >= 0) {
        // An equal item is left alone, which spares the chat a change that alters nothing.
        if (chat.items()[at] != note) chat.replaceItem(at, note);
        return;
    }
    // Looked up afresh because the question may just have been inserted above. With the question
    // at index 4 the note goes to 5; without one, its place comes from the item count stored in
    // the record.
    const qsizetype question = indexOf(questionId);
    chat.insertItem(question >= 0 ? question + 1
                                  : AskTranscript::insertionIndex(made.afterItemCount, chat.items(), questions),
                    note);
}
