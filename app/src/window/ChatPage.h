#pragma once

#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QtQml/QQmlParserStatus>
#include <QtQml/qqmlregistration.h>
#include <memory>

#include "agents/AgentStore.h"
#include "chatpane/ChatPane.h"
#include "coreclient/CoreClient.h"
#include "lanes/Lane.h"
#include "lanes/LaneStore.h"

// The state of the Chat-mode page behind ChatView.qml: the chat it shows, chosen afresh
// whenever the lanes, the focus or a chat's archive mark or last turn change, with a pane
// made anew for each chat, and whether the Changes panel is open (which carries over from
// chat to chat). Showing a chat clears its unread mark. Main thread only.
class ChatPage : public QObject, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT
    Q_PROPERTY(LaneStore* store READ store WRITE setStore NOTIFY storeChanged)
    Q_PROPERTY(CoreClient* client READ client WRITE setClient NOTIFY clientChanged)
    Q_PROPERTY(QObject* agents READ agentsObject WRITE setAgentsObject NOTIFY agentsChanged)
    Q_PROPERTY(Lane* lane READ lane NOTIFY chatChanged)
    Q_PROPERTY(ChatPane* pane READ pane NOTIFY chatChanged)
    Q_PROPERTY(bool hasWorkspaces READ hasWorkspaces NOTIFY workspacesChanged)
    Q_PROPERTY(bool showChanges READ showChanges WRITE setShowChanges NOTIFY showChangesChanged)

public:
    explicit ChatPage(QObject* parent = nullptr);
    ~ChatPage() override;

    LaneStore* store() const { return store_; }
    void setStore(LaneStore* store);
    CoreClient* client() const { return client_; }
    void setClient(CoreClient* client);
    // The named agents a chat's composer suggests and its header shows; none without a store.
    AgentStore* agents() const { return agents_; }
    void setAgents(AgentStore* agents);

    Lane* lane() const { return lane_; }
    ChatPane* pane() const { return pane_; }
    bool hasWorkspaces() const { return client_ && !client_->workspaces().isEmpty(); }
    bool showChanges() const { return showChanges_; }
    void setShowChanges(bool shown);
    // The view's split of a chat no longer shown is gone: its pane goes too.
    Q_INVOKABLE void release(ChatPane* pane);

    // Made by QML, the page makes its first pane once every property is set, so that pane has
    // the window's agents from the start.
    void classBegin() override { building_ = true; }
    void componentComplete() override;

signals:
    void storeChanged();
    void clientChanged();
    void agentsChanged();
    void chatChanged();
    void workspacesChanged();
    void showChangesChanged();

private:
    QObject* agentsObject() const { return agents_; }
    void setAgentsObject(QObject* agents);
    void attach();
    // Listens to what can change the choice: each chat's marks and its last finished turn.
    void watchLanes();
    void choose();

    QPointer<LaneStore> store_;
    QPointer<CoreClient> client_;
    QPointer<AgentStore> agents_;
    std::unique_ptr<AgentStore> noAgents_;
    QPointer<Lane> lane_;
    QPointer<ChatPane> pane_;
    bool showChanges_ = false;
    bool building_ = false;
    QList<QMetaObject::Connection> storeConnections_;
    QList<QMetaObject::Connection> laneConnections_;
};
