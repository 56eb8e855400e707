#pragma once

// The change cards of a chat pane: the transcript split into turns, the time of each
// answer of the active turn, and samples of the lane's worktree (the core's changed
// files) taken off the main thread while a turn runs and once more when it ends. A card
// stands under the last answer of the first turn and of every later turn that edited
// files or changed the working tree. Nothing is stored: the cache lives with its pane.
// A chat only grows at its end, so each refresh reads the items added since the last one
// and the calls still running: its work does not grow with the transcript.

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUuid>
#include <QVariant>
#include <QtQml/qqmlregistration.h>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "boundary/BoundaryRecords.h"
#include "chatstate/ThreadState.h"

class Core;
class Lane;

class TranscriptTurnCache : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Each chat pane makes its own")

public:
    struct Snapshot {
        std::optional<std::int64_t> files;
        std::uint64_t additions = 0;
        std::uint64_t deletions = 0;
        // Shown instead of the counts when `files` is absent.
        QString detail;

        // "3 files changed · +12 −4", or the detail.
        QString summary() const;
        bool operator==(const Snapshot&) const = default;
    };

    // The changed files of a folder; throws CoreError. Runs off the main thread.
    using Sampler = std::function<QList<ChangedFile>(const QString& cwd)>;

    using QObject::QObject;

    // Called by the pane when it comes on screen and whenever the thread's items, turn
    // count, status or tool calls change. `sample` reads the worktree (the core's changes).
    void refresh(const ThreadState& state, const Lane& lane, const Sampler& sample);
    // The same, sampling through the core.
    void refresh(const ThreadState& state, const Lane& lane, const std::shared_ptr<Core>& core);

    // Assistant item id → the card under it.
    const QHash<QString, Snapshot>& cards() const { return cards_; }
    // Assistant item id → the time shown for the answer.
    const QHash<QString, QDateTime>& timestamps() const { return timestamps_; }
    // The card under an answer as a view reads it: {counted, summary}; undefined for none.
    QVariant cardView(const QString& answerId) const;
    // The time of an answer; undefined before it is stamped.
    QVariant timestampView(const QString& answerId) const;

signals:
    // The answers whose card came, went or changed.
    void cardsChanged(const QStringList& answerIds);
    // The answers stamped just now.
    void timestampsChanged(const QStringList& answerIds);

private:
    struct Turn {
        // The id of the user item that opens the turn.
        QString id;
        QStringList assistants;
        qsizetype calls = 0;
        // Calls that ended or changed their status, for knowing when to sample again.
        qsizetype callChanges = 0;
        // A call of the turn completed an edit.
        bool edits = false;
    };
    // A call not finished when last read: its item and the status it had.
    struct RunningCall {
        qsizetype turn = 0;
        qsizetype item = 0;
        ToolCallStatus status = ToolCallStatus::pending;
    };

    // Brings the turns up to the chat's items: every user item opens a turn; its answers and
    // tool calls follow; notes, thoughts and whatever comes before the first user item belong
    // to none. Reads only the items added since the last call and the calls still running,
    // unless the chat was replaced.
    void follow(const ThreadState& state);
    void addCall(qsizetype turn, qsizetype item, const ToolCall& call);
    void decideActiveTurn(const ThreadState& state, const std::optional<QString>& previousLastId);
    void stamp(const ThreadState& state);
    void sampleActiveTurn(const ThreadState& state, const QString& worktree, const Sampler& sample);
    void applySample(const QString& turnId, const QUuid& token, const std::optional<QList<ChangedFile>>& files,
                     const QString& error);
    void publishCards();
    void setCards(QHash<QString, Snapshot> cards);

    QHash<QString, QDateTime> timestamps_;
    QHash<QString, Snapshot> cards_;
    QHash<QString, Snapshot> snapshots_;
    QSet<QString> changedTurns_;
    QHash<QString, QString> requests_;
    QHash<QString, QUuid> tokens_;
    std::optional<QList<ChangedFile>> previousFiles_;
    QList<Turn> turns_;
    QList<RunningCall> running_;
    // How far the turns have read which chat: its item count and last item's id then.
    const ThreadState* followedChat_ = nullptr;
    qsizetype followedItems_ = 0;
    QString followedLastItem_;
    bool initialized_ = false;
    std::optional<QDateTime> observedStart_;
    std::optional<QDateTime> observedEnd_;
    std::optional<QString> waitingAfterUserId_;
    std::optional<QString> activeTurnId_;
};
