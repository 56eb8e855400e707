#pragma once

#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>
#include <functional>
#include <memory>
#include <optional>

#include "agentpages/AgentChatList.h"
#include "agents/Agent.h"
#include "agents/AgentMemoryDocument.h"
#include "agents/AgentStore.h"
#include "chatpane/ChatPane.h"
#include "coreclient/CoreClient.h"
#include "lanes/Lane.h"
#include "lanes/LaneStore.h"

class RoutineStore;

// The state of one named agent's page behind AgentPage.qml: the agent's record as the store
// last gave it, its memory document, its chats in page order, the chat open in place of the
// overview, the question grants, and the page's editors (name, brief, memory) and delete
// question. Every change of the record goes through the agent store and is saved at once. The
// agents page makes a new one for each agent shown; whatever memory is still unsaved when it
// goes (another agent chosen, Agent mode left, the application quitting) is written then, beside
// MEMORY.md when that changed on disk meanwhile.
// Main thread only.
class AgentPageModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QObject* agents READ agentsObject WRITE setAgents NOTIFY attached)
    Q_PROPERTY(LaneStore* store READ store WRITE setStore NOTIFY attached)
    Q_PROPERTY(CoreClient* client READ client WRITE setClient NOTIFY attached)
    Q_PROPERTY(QString agentId READ agentId WRITE setAgentId NOTIFY attached)
    Q_PROPERTY(Agent agent READ agent NOTIFY agentChanged)
    Q_PROPERTY(QString engineName READ engineName NOTIFY agentChanged)
    Q_PROPERTY(QString engineSymbol READ engineSymbol NOTIFY agentChanged)
    Q_PROPERTY(QString brief READ brief NOTIFY agentChanged)
    Q_PROPERTY(bool hasBrief READ hasBrief NOTIFY agentChanged)
    Q_PROPERTY(QString grantLabel READ grantLabel NOTIFY agentChanged)
    // {"key", "title", "detail", "checked", "divider"}: the grants menu, `key` for chooseGrant.
    Q_PROPERTY(QVariantList grantItems READ grantItems NOTIFY agentChanged)
    Q_PROPERTY(AgentMemoryDocument* memory READ memory CONSTANT)
    Q_PROPERTY(AgentChatList* chats READ chats CONSTANT)
    Q_PROPERTY(int chatCount READ chatCount NOTIFY chatsChanged)
    // The agent's chat open on the page and its pane (made anew for each chat), or null.
    Q_PROPERTY(Lane* current READ current NOTIFY currentChanged)
    Q_PROPERTY(ChatPane* pane READ pane NOTIFY currentChanged)
    Q_PROPERTY(QString chatError READ chatError NOTIFY chatErrorChanged)
    // The routine store, when the application has one: the agent's routines are deleted with it.
    Q_PROPERTY(QObject* routines READ routinesObject WRITE setRoutines NOTIFY attached)
    Q_PROPERTY(bool confirmingDelete READ confirmingDelete WRITE setConfirmingDelete NOTIFY viewChanged)
    // "Delete agent?", or "Delete agent and its 2 routines?" when it has some.
    Q_PROPERTY(QString deleteConfirmation READ deleteConfirmation NOTIFY viewChanged)
    Q_PROPERTY(bool editingMemory READ editingMemory WRITE setEditingMemory NOTIFY viewChanged)
    Q_PROPERTY(bool editingBrief READ editingBrief NOTIFY viewChanged)
    Q_PROPERTY(QString briefDraft READ briefDraft WRITE setBriefDraft NOTIFY viewChanged)
    Q_PROPERTY(bool editingName READ editingName NOTIFY viewChanged)
    Q_PROPERTY(QString nameDraft READ nameDraft WRITE setNameDraft NOTIFY viewChanged)
    Q_PROPERTY(bool canSaveName READ canSaveName NOTIFY viewChanged)

public:
    explicit AgentPageModel(QObject* parent = nullptr);
    ~AgentPageModel() override;

    QObject* agentsObject() const { return agents_; }
    void setAgents(QObject* agents);
    AgentStore* agentStore() const { return agents_; }
    LaneStore* store() const { return store_; }
    void setStore(LaneStore* store);
    CoreClient* client() const { return client_; }
    void setClient(CoreClient* client);
    QObject* routinesObject() const;
    void setRoutines(QObject* routines);
    QString agentId() const { return agentId_; }
    void setAgentId(const QString& id);

    const Agent& agent() const { return agent_; }
    QString engineName() const;
    QString engineSymbol() const;
    QString brief() const { return agent_.brief; }
    bool hasBrief() const { return !agent_.brief.trimmed().isEmpty(); }
    QString grantLabel() const { return grantLabel(agent_.grants); }
    QVariantList grantItems() const;
    AgentMemoryDocument* memory() const { return memory_; }
    AgentChatList* chats() const { return chats_; }
    int chatCount() const { return chatCount_; }
    Lane* current() const { return current_; }
    ChatPane* pane() const { return pane_; }
    QString chatError() const { return chatError_; }

    bool confirmingDelete() const { return confirmingDelete_; }
    QString deleteConfirmation() const;
    void setConfirmingDelete(bool confirming);
    bool editingMemory() const { return editingMemory_; }
    void setEditingMemory(bool editing);
    bool editingBrief() const { return editingBrief_; }
    QString briefDraft() const { return briefDraft_; }
    void setBriefDraft(const QString& draft);
    bool editingName() const { return editingName_; }
    QString nameDraft() const { return nameDraft_; }
    void setNameDraft(const QString& draft);
    bool canSaveName() const { return !nameDraft_.trimmed().isEmpty(); }

    // The grants in a few words: "Questions disabled", "Anyone", "No agents selected" or the
    // number of agents followed by " selected agents".
    static QString grantLabel(const Agent::Grants& grants);
    // The grants after choosing an item of the grants menu ("accept", "anyone", "selected" or
    // "agent:" and an agent's id).
    static Agent::Grants chooseGrant(Agent::Grants grants, const QString& key);
    // The agent's chats that are not archived: pinned first, then the most recently active
    // first; equal times keep their pinned-first order.
    static QList<Lane*> chatOrder(const QList<Lane*>& lanes, const QString& agentId);

    Q_INVOKABLE void startRenaming();
    // Stores the trimmed name and closes the editor; a blank name keeps the editor open.
    Q_INVOKABLE void saveName();
    Q_INVOKABLE void cancelRenaming();
    Q_INVOKABLE void chooseFace(const QString& face);
    Q_INVOKABLE void startBriefEditing();
    // Stores the draft exactly as typed.
    Q_INVOKABLE void saveBrief();
    Q_INVOKABLE void cancelBriefEditing();
    Q_INVOKABLE void chooseGrant(const QString& key);
    // The memory editing mode's text changes; saved 0.8 s after the last.
    Q_INVOKABLE void editMemory(const QString& text);
    // "Done": saves the memory now; the mode ends only when nothing is left unsaved.
    Q_INVOKABLE bool finishMemoryEditing();
    // Writes unsaved memory now, never over a file changed on disk; false when that failed.
    Q_INVOKABLE bool saveMemory();
    // The user's choices once told that MEMORY.md changed on disk: their text replaces it
    // ("Replace"), or the file's text replaces theirs ("Reload").
    Q_INVOKABLE bool saveMemoryOver();
    Q_INVOKABLE void reloadMemory();
    // The page is going: unsaved memory that may not replace the file is written beside it, and a
    // notice says where.
    void saveMemoryBeforeLeaving();
    // "New chat".
    Q_INVOKABLE void startChat();
    // Shows MEMORY.md in the file manager.
    Q_INVOKABLE void revealMemory() const;
    Q_INVOKABLE void deleteAgent();
    // "Back to agent page": no lane keeps the focus, so the chat closes.
    Q_INVOKABLE void closeChat();
    // A row's click.
    Q_INVOKABLE void openChat(const QString& laneId);
    // The view's split of a chat no longer shown is gone: its pane goes too.
    Q_INVOKABLE void release(ChatPane* pane);

signals:
    void attached();
    void agentChanged();
    void chatsChanged();
    void currentChanged();
    void chatErrorChanged();
    void viewChanged();

private:
    void attach();
    void followStore();
    void watchLanes();
    void refreshChats();
    void chooseCurrent();
    // Copies the record, changes one field, and replaces the store's record with the same id;
    // a record that left the store is not written back.
    void updateRecord(const std::function<void(Agent&)>& change);
    void setChatError(const QString& error);

    QPointer<AgentStore> agents_;
    QPointer<LaneStore> store_;
    QPointer<CoreClient> client_;
    QPointer<RoutineStore> routines_;
    QString agentId_;
    Agent agent_;
    AgentMemoryDocument* memory_;
    AgentChatList* chats_;
    int chatCount_ = 0;
    QPointer<Lane> current_;
    QPointer<ChatPane> pane_;
    QString chatError_;
    bool confirmingDelete_ = false;
    bool editingMemory_ = false;
    bool editingBrief_ = false;
    QString briefDraft_;
    bool editingName_ = false;
    QString nameDraft_;
    QList<QMetaObject::Connection> storeConnections_;
    QList<QMetaObject::Connection> laneConnections_;
};
