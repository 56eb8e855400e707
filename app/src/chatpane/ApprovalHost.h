#pragma once

// The approval banner's side of a chat: the oldest pending request as the banner shows
// it, and the decision sent to the core. A request leaves the banner only when the core
// took the decision; a refused one stays, with the core's error on the client.

#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

#include "chatpane/ApprovalText.h"
#include "chatstate/ThreadState.h"
#include "coreclient/CoreClient.h"

class ApprovalHost : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(ThreadState* state READ state WRITE setState NOTIFY stateChanged)
    Q_PROPERTY(CoreClient* client READ client WRITE setClient NOTIFY clientChanged)
    Q_PROPERTY(bool shown READ shown NOTIFY requestChanged)
    Q_PROPERTY(QString heading READ heading NOTIFY requestChanged)
    Q_PROPERTY(QString detail READ detail NOTIFY requestChanged)
    // Whether the whole detail of the request shown has been on screen, here or in any other
    // view of the request: until then it can be declined but not approved, by button or key.
    Q_PROPERTY(bool detailSeen READ detailSeen NOTIFY detailSeenChanged)
    Q_PROPERTY(QString counter READ counter NOTIFY requestChanged)
    // Why the core refused the last decision; empty once a decision went through or the
    // requests changed.
    Q_PROPERTY(QString error READ error NOTIFY errorChanged)

public:
    using QObject::QObject;

    ThreadState* state() const { return state_; }
    void setState(ThreadState* state);
    CoreClient* client() const { return client_; }
    void setClient(CoreClient* client);

    bool shown() const { return state_ && !state_->pendingApprovals().isEmpty(); }
    QString heading() const;
    QString detail() const;
    bool detailSeen() const;
    QString counter() const;
    QString error() const { return error_; }

    // The banner had `shownDetail` on screen to its end; it counts when it is the detail of the
    // request shown now.
    Q_INVOKABLE void markSeen(const QString& shownDetail);

    // "allowOnce", "allowForSession" or "deny" for the request shown; false when the core
    // refused it, when nothing is shown, or for an approval of a detail not seen whole, and
    // the request then stays.
    Q_INVOKABLE bool decide(const QString& decision);

signals:
    void stateChanged();
    void clientChanged();
    void requestChanged();
    void detailSeenChanged();
    void errorChanged();

private:
    const ToolCall* call() const;
    void setError(const QString& error);

    QPointer<ThreadState> state_;
    QPointer<CoreClient> client_;
    QList<QMetaObject::Connection> watches_;
    QString error_;
};
