#pragma once

// The thin strip at the foot of a chat pane: how many tasks run in the lane's project
// folder (its running chats and active delegations, a delegation's own chats counted through
// it), the last turn's tokens, the chat's tool calls and edited files, and the folder the
// chat works in.

#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QtQml/qqmlregistration.h>
#include <cstdint>

#include "transcript/TranscriptCounts.h"

class Lane;
class LaneStore;
class ThreadState;

class ChatFooter : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Each chat pane makes its own")
    // Empty before the first completed turn.
    Q_PROPERTY(QString tokens READ tokens NOTIFY changed)
    Q_PROPERTY(QString counts READ counts NOTIFY changed)
    Q_PROPERTY(QString displayPath READ displayPath NOTIFY changed)
    // The chats running in the lane's workspace folder and its active delegations; nothing shows at 0.
    Q_PROPERTY(int running READ running NOTIFY runningChanged)
    Q_PROPERTY(QString runningText READ runningText NOTIFY runningChanged)

public:
    ChatFooter(Lane& lane, LaneStore& store, QObject* parent = nullptr);

    // The chat's state; it changes when the chat restarts.
    void setState(ThreadState* state);

    // "999 tokens", "1.0k tokens", "12.3k tokens".
    static QString tokenText(std::uint64_t tokens);

    QString tokens() const;
    QString counts() const;
    QString displayPath() const;
    int running() const { return running_; }
    QString runningText() const;

    // Counts the running tasks again; the pane's timer calls it every second, and so does
    // every change of the lanes and of the delegations.
    void recount();

signals:
    void changed();
    void runningChanged();

private:
    Lane& lane_;
    LaneStore& store_;
    QPointer<ThreadState> state_;
    QList<QMetaObject::Connection> stateConnections_;
    TranscriptCounts counts_;
    QTimer tick_;
    int running_ = 0;
};
