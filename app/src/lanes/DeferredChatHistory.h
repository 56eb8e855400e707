#pragma once

// A restored chat's stored history, read when the chat is first shown rather than at launch:
// read off the main thread, then applied a slice at a time, so a returning user with many
// long chats gets a window that answers at once and holds only the transcripts shown.

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include "boundary/BoundaryEvents.h"
#include "bridge/CoreResult.h"

class CoreClient;
class ThreadState;

class DeferredChatHistory : public QObject {
    Q_OBJECT

public:
    // Called once all of the history is applied; with the error text instead when it could not be read.
    using Applied = std::function<void(const std::shared_ptr<ThreadState>& state, const std::optional<QString>& error)>;

    // Defers the history of `persistKey` on `state`, which holds none yet.
    static void defer(const std::shared_ptr<ThreadState>& state, CoreClient& client, const QString& persistKey,
                      Applied applied);

    // The time one slice applies events for at most (one event at least): well under a frame.
    static constexpr int sliceMs = 8;

private:
    DeferredChatHistory(const std::shared_ptr<ThreadState>& state, CoreClient& client, QString persistKey,
                        Applied applied);

    void load();
    void read(const CoreResult<QList<ThreadEvent>>& history);
    void applySlice();
    void finish(const std::optional<QString>& error);

    std::weak_ptr<ThreadState> state_;
    QPointer<CoreClient> client_;
    QString persistKey_;
    Applied applied_;
    QList<ThreadEvent> events_;
    qsizetype next_ = 0;
    bool done_ = false;
};
