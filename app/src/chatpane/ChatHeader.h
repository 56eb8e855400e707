#pragma once

// What the top row of a chat pane shows and does: the agent's face, the title, the
// folder chip with branch and merged badge, the process badge, the link to the chat this
// one was handed off from, the engine line, and the chat menu with its actions (rename,
// Markdown exports, terminal, session id, delegation, hand-off, pin, archive, close).

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>
#include <functional>
#include <optional>

#include "agents/Agent.h"

class AgentStore;
class Lane;
class LaneStore;
class ThreadState;

class ChatHeader : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Each chat pane makes its own")
    Q_PROPERTY(QString title READ title NOTIFY changed)
    Q_PROPERTY(bool hasAgent READ hasAgent NOTIFY changed)
    Q_PROPERTY(Agent agent READ agent NOTIFY changed)
    Q_PROPERTY(QString workspaceName READ workspaceName NOTIFY changed)
    Q_PROPERTY(QString branch READ branch NOTIFY changed)
    Q_PROPERTY(bool merged READ merged NOTIFY changed)
    // "Idle", "Starting…" or empty.
    Q_PROPERTY(QString processBadge READ processBadge NOTIFY changed)
    Q_PROPERTY(QString engineSymbol READ engineSymbol NOTIFY changed)
    // "Claude Code · Opus · High effort": the parts that are known.
    Q_PROPERTY(QString engineLine READ engineLine NOTIFY changed)
    // The chat this one was handed off from, while it is open: its title and engine mark.
    Q_PROPERTY(bool hasHandoffSource READ hasHandoffSource NOTIFY changed)
    Q_PROPERTY(QString handoffTitle READ handoffTitle NOTIFY changed)
    Q_PROPERTY(QString handoffSymbol READ handoffSymbol NOTIFY changed)
    // The chat menu's rows; `choose(index)` runs one.
    Q_PROPERTY(QVariantList menuItems READ menuItems NOTIFY changed)

public:
    ChatHeader(Lane& lane, LaneStore& store, AgentStore& agents, QObject* parent = nullptr);

    // The chat's state; it changes when the chat restarts.
    void setState(ThreadState* state);

    // Set by the pane: the menu's "Rename" and "Close chat" open its editor and its strip.
    std::function<void()> startRenaming;
    std::function<void()> confirmClose;

    QString title() const;
    bool hasAgent() const { return face().has_value(); }
    Agent agent() const { return face().value_or(Agent()); }
    QString workspaceName() const;
    QString branch() const;
    bool merged() const;
    QString processBadge() const;
    QString engineSymbol() const;
    QString engineLine() const;
    bool hasHandoffSource() const { return handoffSource() != nullptr; }
    QString handoffTitle() const;
    QString handoffSymbol() const;
    QVariantList menuItems() const;

    // Runs the menu row at `index` unless it is disabled.
    Q_INVOKABLE void choose(int index);
    // Brings the chat this one was handed off from forward.
    Q_INVOKABLE void openHandoffSource();
    // The title editor's commit: a trimmed text other than the title renames the chat.
    Q_INVOKABLE void commitTitle(const QString& draft);

signals:
    void changed();

private:
    struct Entry {
        QVariantMap row;
        std::function<void()> action;
    };

    std::optional<Agent> face() const;
    Lane* handoffSource() const;
    QList<Entry> entries() const;
    QList<Entry> handoffEntries() const;
    std::optional<QString> sessionId() const;
    bool hasUserMessage() const;
    void followTranscript();

    Lane& lane_;
    LaneStore& store_;
    AgentStore& agents_;
    QPointer<ThreadState> state_;
    QList<QMetaObject::Connection> stateConnections_;
    // The chat holds a message of the user's; the session id the menu offers.
    bool sent_ = false;
    std::optional<QString> session_;
};
