#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

class ConnectorStore;

// What a chat's connector approval banner (ConnectorApprovalBanner.qml) shows and decides: the
// chat's oldest connector call waiting in the store. When that call leaves the waiting list the
// next of the chat takes its place; with none the banner is hidden.
class ConnectorApprovalBannerModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_MOC_INCLUDE("connectors/ConnectorStore.h")
    Q_PROPERTY(ConnectorStore* store READ store WRITE setStore NOTIFY storeChanged)
    Q_PROPERTY(QString laneId READ laneId WRITE setLaneId NOTIFY storeChanged)
    Q_PROPERTY(bool waiting READ waiting NOTIFY approvalChanged)
    Q_PROPERTY(QString approvalId READ approvalId NOTIFY approvalChanged)
    // "<connector> needs your approval"
    Q_PROPERTY(QString title READ title NOTIFY approvalChanged)
    // The call's one-line description with every known secret replaced by "[redacted]" and its
    // hidden characters escaped.
    Q_PROPERTY(QString summary READ summary NOTIFY approvalChanged)
    // Whether the whole summary has been on screen: until then the call can be denied, not allowed.
    Q_PROPERTY(bool seen READ seen NOTIFY seenChanged)

public:
    using QObject::QObject;

    ConnectorStore* store() const;
    void setStore(ConnectorStore* store);
    const QString& laneId() const { return laneId_; }
    void setLaneId(const QString& laneId);
    bool waiting() const { return !approvalId_.isEmpty(); }
    const QString& approvalId() const { return approvalId_; }
    const QString& title() const { return title_; }
    const QString& summary() const { return summary_; }
    bool seen() const;

    // The banner had `shownSummary` on screen whole; it counts when it is the summary of the call
    // shown now.
    Q_INVOKABLE void markSeen(const QString& shownSummary);
    // The three answers; a call already decided elsewhere is left alone, and one not seen whole is
    // not allowed.
    Q_INVOKABLE void allow();
    Q_INVOKABLE void allowAlways();
    Q_INVOKABLE void deny();

signals:
    void storeChanged();
    void approvalChanged();
    void seenChanged();

private:
    void follow();
    void decide(bool allow, bool always);

    QPointer<ConnectorStore> store_;
    QString laneId_;
    QString approvalId_;
    QString title_;
    QString summary_;
    QList<QMetaObject::Connection> watches_;
};
