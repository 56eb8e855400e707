#pragma once

#include <QList>
#include <QObject>
#include <QSettings>
#include <QString>
#include <memory>
#include <optional>

#include "agents/Agent.h"

// The user's named agents, in stored order (agents/agents.json in the data directory), each
// agent's memory file (agents/<id>/MEMORY.md), which agent is selected and whether their work is
// held back (both in the user defaults). Loads once, at creation; every change is saved at once.
// Main thread only.
class AgentStore : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool paused READ paused WRITE setPaused NOTIFY pausedChanged)
    Q_PROPERTY(QString error READ error NOTIFY errorChanged)

public:
    // The application's one store over its data directory.
    explicit AgentStore(const QString& dataDir, QObject* parent = nullptr);

    virtual QList<Agent> agents() const { return agents_; }

    // While paused no question to an agent and no routine run starts. Every assignment is stored.
    virtual bool paused() const { return paused_; }
    virtual void setPaused(bool paused);
    virtual std::optional<QString> selectedAgentId() const { return selectedAgentId_; }
    // Every assignment is stored: the id, or no key for none.
    virtual void setSelectedAgentId(const std::optional<QString>& id);

    // Appends the agent and selects it, writes its first memory file unless it has one, saves.
    // Texts longer than an agent keeps are cut (Agent::cutToLimits), here and in `update`.
    void add(const Agent& agent);
    // Replaces the first agent with the same id and saves; an agent no longer kept stays out.
    void update(const Agent& agent);
    // Drops every agent with this id (its folder stays on disk); when it was selected, the first
    // agent left is selected.
    virtual void remove(const QString& id);
    // Writes agents.json; a failure is published as `error`.
    void save();

    // The agent's memory file; none when its id is no plain name of letters, digits and hyphens,
    // so no id names a place outside the agents folder.
    std::optional<QString> memoryPath(const Agent& agent) const;
    // The memory file's text: empty when there is no file (or no plain id), none with `failure`
    // described when the file cannot be read as UTF-8.
    std::optional<QString> readMemory(const Agent& agent, QString& failure) const;
    // The memory file's text; empty when it cannot be read.
    QString memory(const Agent& agent) const;
    // Writes the memory file whole; the failure's description, or none when it was written.
    [[nodiscard]] std::optional<QString> setMemory(const Agent& agent, const QString& text);

    // The agent's part of the system prompt of its chats, built afresh from its saved memory.
    QString systemPrompt(const Agent& agent) const;
    // The prompt of the first agent with this id; none when no agent has it.
    std::optional<QString> systemPrompt(const QString& agentId) const;

    // The last failure to write agents.json or a first memory file, else what became of an
    // unreadable agents.json, else which of its texts were cut; empty when none.
    QString error() const {
        return !saveError_.isEmpty() ? saveError_ : !loadError_.isEmpty() ? loadError_ : cutNotice_;
    }
    // Which texts of agents.json were longer than an agent keeps and were cut at start, and where
    // the file as it was is kept; empty when none.
    QString cutNotice() const { return cutNotice_; }
    // Whether agents.json could not be read at start, and where it was moved (empty when it
    // could not be moved and stays where it was).
    bool loadFailed() const { return !loadError_.isEmpty(); }
    QString keptAs() const { return keptAs_; }

signals:
    void agentsChanged();
    void pausedChanged();
    void selectedAgentIdChanged();
    void errorChanged();

protected:
    // For stand-ins that keep their agents elsewhere: reads and writes no file and no user default.
    explicit AgentStore(QObject* parent = nullptr);

private:
    void load();
    // An unreadable agents.json is moved aside so that saving never replaces what the user had.
    void keepUnreadableFile(const QString& reason);
    void cutLongTexts();
    // Each returns the failure's description, or none when written.
    std::optional<QString> writeAgentsFile();
    std::optional<QString> writeFirstMemory(const Agent& agent);
    // The failures of one change replace those of the last; none clears them.
    void publishSaveFailures(const QStringList& failures);
    QString agentsFolder() const;
    QString agentsFile() const;

    QString dataDir_;
    std::unique_ptr<QSettings> defaults_;
    QList<Agent> agents_;
    bool paused_ = false;
    std::optional<QString> selectedAgentId_;
    QString loadError_;
    QString keptAs_;
    QString cutNotice_;
    QString saveError_;
    // An unreadable agents.json that could not be moved aside: nothing is saved over it.
    bool fileHeld_ = false;
};
