#pragma once

#include "connectors/Connector.h"
#include "foundation/IdListModel.h"

#include <QHash>
#include <QPointer>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

class AgentStore;
class AuditStore;
class ConnectorStore;

// The Connectors page (ConnectorsView.qml): one row per stored connector with its status, switch,
// write-policy and scope menus, client-ID field and actions, and the page's own short-lived state
// (the add form, the one removal and the one sign-out waiting for confirmation, the typed client
// IDs). Every change goes through the connector store; the agents come from the agent store.
class ConnectorsViewModel : public IdListModel {
    Q_OBJECT
    QML_ELEMENT
    Q_MOC_INCLUDE("agents/AgentStore.h")
    Q_MOC_INCLUDE("connectors/AuditStore.h")
    Q_MOC_INCLUDE("connectors/ConnectorStore.h")
    Q_PROPERTY(ConnectorStore* store READ store WRITE setStore NOTIFY storeChanged)
    Q_PROPERTY(AgentStore* agents READ agents WRITE setAgents NOTIFY agentsChanged)
    Q_PROPERTY(AuditStore* audit READ audit NOTIFY storeChanged)
    Q_PROPERTY(QString storeError READ storeError NOTIFY storeErrorChanged)
    Q_PROPERTY(bool adding READ adding WRITE setAdding NOTIFY addingChanged)
    Q_PROPERTY(QString removing READ removing NOTIFY confirmationsChanged)
    Q_PROPERTY(QString signingOut READ signingOut NOTIFY confirmationsChanged)
    // Grows with every change the menus' items depend on, so their bindings build them anew.
    Q_PROPERTY(int revision READ revision NOTIFY revisionChanged)

public:
    enum Roles {
        ConnectorIdRole = Qt::UserRole + 1,
        NameRole,
        SummaryRole,
        IconRole,
        SwitchedOnRole,
        StatusTextRole,
        StatusToneRole,
        FailureRole,
        OAuthRole,
        PolicyTitleRole,
        ScopeLabelRole,
        NeedsClientIDRole,
        ClientIDRole,
        SignInLabelRole,
        SignInEnabledRole,
        TestEnabledRole,
        RefreshEnabledRole,
        RemovingRole,
        SigningOutRole
    };
    Q_ENUM(Roles)

    explicit ConnectorsViewModel(QObject* parent = nullptr);

    ConnectorStore* store() const;
    void setStore(ConnectorStore* store);
    AgentStore* agents() const;
    void setAgents(AgentStore* agents);
    AuditStore* audit() const;
    QString storeError() const;
    bool adding() const { return adding_; }
    void setAdding(bool adding);
    const QString& removing() const { return removing_; }
    const QString& signingOut() const { return signingOut_; }
    int revision() const { return revision_; }

    // "All chats", "Select agents", or the number of chosen agents ("1 agent", "3 agents").
    static QString scopeLabel(const Connector::Scope& scope);
    static QString policyTitle(Connector::WritePolicy policy);

    // The menus' entries as plain values (id, title, checked, divider, disabled, toggle, and what
    // choosing does: `choice` for a plain item, `agentId` for a toggle); the view adds the actions.
    Q_INVOKABLE QVariantList policyItems(const QString& id) const;
    Q_INVOKABLE QVariantList scopeItems(const QString& id) const;

    Q_INVOKABLE void setSwitchedOn(const QString& id, bool on);
    Q_INVOKABLE void choosePolicy(const QString& id, const QString& policy);
    // "allChats" or "agents".
    Q_INVOKABLE void chooseScope(const QString& id, const QString& choice);
    // Starts from the connector as the store holds it now, so flips in a row all count.
    Q_INVOKABLE void toggleAgent(const QString& id, const QString& agentId, bool on);
    Q_INVOKABLE void setClientID(const QString& id, const QString& text);
    // "Connect" and "Sign in again": consumes the typed client ID, trimmed.
    Q_INVOKABLE void signIn(const QString& id);
    // "Test" and "Refresh".
    Q_INVOKABLE void test(const QString& id);
    Q_INVOKABLE void askRemove(const QString& id);
    Q_INVOKABLE void confirmRemove(const QString& id);
    Q_INVOKABLE void askSignOut(const QString& id);
    Q_INVOKABLE void confirmSignOut(const QString& id);
    Q_INVOKABLE void cancelRemove();
    Q_INVOKABLE void cancelSignOut();
    Q_INVOKABLE void toggleAdding() { setAdding(!adding_); }

    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

signals:
    void storeChanged();
    void agentsChanged();
    void storeErrorChanged();
    void addingChanged();
    void confirmationsChanged();
    void revisionChanged();

private:
    const Connector* find(const QString& id) const;
    void update(Connector connector);
    void refresh();
    void setRemoving(const QString& id);
    void setSigningOut(const QString& id);

    QPointer<ConnectorStore> store_;
    QPointer<AgentStore> agents_;
    QList<QMetaObject::Connection> storeWatches_;
    QMetaObject::Connection agentsWatch_;
    bool adding_ = false;
    QString removing_;
    QString signingOut_;
    QHash<QString, QString> clientIDs_;
    int revision_ = 0;
};
