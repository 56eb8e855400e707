#pragma once

// The change cards of a chat pane: the transcript split into turns, the time of each
// answer of the active turn, and samples of the lane's worktree (the core's changed
// files) taken off the main thread while a turn runs and once more when it ends. A card
// stands under the last answer of the first turn and of every later turn that edited
// files or changed the working tree. Nothing is stored: the cache lives with its pane.

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUuid>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "bridge/BoundaryRecords.h"
#include "chat/ThreadState.h"

class Core;
class Lane;

class TranscriptTurnCache : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Each chat pane makes its own")
    // Assistant item id → {files (absent for a message), additions, deletions, summary}.
    Q_PROPERTY(QVariantMap cards READ cardsForView NOTIFY cardsChanged)
    // Assistant item id → the time shown for the answer.
    Q_PROPERTY(QVariantMap timestamps READ timestampsForView NOTIFY timestampsChanged)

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

    struct Turn {
        // The id of the user item that opens the turn.
        QString id;
        QStringList assistants;
        QList<ToolCall> tools;
    };

    // The changed files of a folder; throws CoreError. Runs off the main thread.
    using Sampler = std::function<QList<ChangedFile>(const QString& cwd)>;

    using QObject::QObject;

    // Every user item opens a turn; its answers and tool calls follow; notes, thoughts and
    // whatever comes before the first user item belong to none.
    static QList<Turn> split(const QList<ThreadState::Item>& items);

    // Called by the pane when it comes on screen and whenever the thread's items, turn
    // count, status or tool calls change. `sample` reads the worktree (the core's changes).
    void refresh(const ThreadState& state, const Lane& lane, const Sampler& sample);
    // The same, sampling through the core.
    void refresh(const ThreadState& state, const Lane& lane, const std::shared_ptr<Core>& core);

    const QHash<QString, Snapshot>& cards() const { return cards_; }
    const QHash<QString, QDateTime>& timestamps() const { return timestamps_; }

signals:
    void cardsChanged();
    void timestampsChanged();

private:
    void decideActiveTurn(const ThreadState& state, const std::optional<QString>& previousLastId);
    void stamp(const ThreadState& state);
    void sampleActiveTurn(const ThreadState& state, const QString& worktree, const Sampler& sample);
    void applySample(const QString& turnId, const QUuid& token, const std::optional<QList<ChangedFile>>& files,
                     const QString& error);
    void publishCards();
    QVariantMap cardsForView() const;
    QVariantMap timestampsForView() const;

    QHash<QString, QDateTime> timestamps_;
    QHash<QString, Snapshot> cards_;
    QHash<QString, Snapshot> snapshots_;
    QSet<QString> changedTurns_;
    QHash<QString, QString> requests_;
    QHash<QString, QUuid> tokens_;
    std::optional<QList<ChangedFile>> previousFiles_;
    QList<Turn> turns_;
    bool initialized_ = false;
    std::optional<QDateTime> observedStart_;
    std::optional<QString> waitingAfterUserId_;
    std::optional<QString> activeTurnId_;
};
