#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

class AgentStore;
class LaneStore;

// What a question's note in a chat does: cancel the question while it runs, and open the agent
// chat that answers it while that chat exists. Main thread only.
class QuestionNoteActions : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Each chat pane has its own")
    // Moves whenever the lanes change, so a binding on chatExists is read again.
    Q_PROPERTY(int lanesRevision READ lanesRevision NOTIFY lanesRevisionChanged)

public:
    QuestionNoteActions(LaneStore& store, AgentStore& agents, QObject* parent = nullptr);

    int lanesRevision() const { return lanesRevision_; }
    // Ends a question still going as cancelled, interrupting its agent chat; nothing otherwise.
    Q_INVOKABLE void cancel(const QString& id);
    Q_INVOKABLE bool chatExists(const QString& chatId) const;
    // Selects the agent and focuses its chat, as by the pointer (the caller closes the pages).
    Q_INVOKABLE void openChat(const QString& agentId, const QString& chatId);

signals:
    void lanesRevisionChanged();

private:
    LaneStore& store_;
    AgentStore& agents_;
    int lanesRevision_ = 0;
};
