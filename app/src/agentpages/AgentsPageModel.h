#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

class AgentStore;

// Which agent the Agents page shows: the selected one, else the first, else none (the page then
// invites the user to create one), and the store's error above it. It follows the store and never
// changes the selection.
class AgentsPageModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QObject* agents READ agentsObject WRITE setAgents NOTIFY shownChanged)
    // Empty while there is no agent.
    Q_PROPERTY(QString shownAgentId READ shownAgentId NOTIFY shownChanged)
    // What became of an unreadable agents.json, or the last failed save; empty when none.
    Q_PROPERTY(QString error READ error NOTIFY errorChanged)

public:
    using QObject::QObject;

    QObject* agentsObject() const;
    void setAgents(QObject* agents);
    QString shownAgentId() const { return shown_; }
    QString error() const;

signals:
    void shownChanged();
    void errorChanged();

private:
    void follow();

    QPointer<AgentStore> agents_;
    QString shown_;
};
