#pragma once

#include "connectors/ConnectorCall.h"
#include "foundation/IdListModel.h"

#include <QHash>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

class AuditStore;

// The rows of the connector activity log (ConnectorActivity.qml): the last 50 logged calls, newest
// first, kept in step with the audit log in place (a new call comes in at the top, the oldest shown
// drops off the bottom).
class ConnectorActivityModel : public IdListModel {
    Q_OBJECT
    QML_ELEMENT
    Q_MOC_INCLUDE("connectors/AuditStore.h")
    Q_PROPERTY(AuditStore* audit READ audit WRITE setAudit NOTIFY auditChanged)
    // The log's last read or save failure; empty when none.
    Q_PROPERTY(QString error READ error NOTIFY errorChanged)

public:
    static constexpr qsizetype shown = 50;

    enum Roles {
        CallIdRole = Qt::UserRole + 1,
        TimeRole,
        TitleRole,
        LaneTitleRole,
        OutcomeRole,
        ToneRole,
        FailureRole
    };
    Q_ENUM(Roles)

    using IdListModel::IdListModel;

    AuditStore* audit() const;
    void setAudit(AuditStore* audit);
    QString error() const;

    // Hours and minutes in the user's locale.
    static QString timeOfDay(const QDateTime& time);
    // The outcome column: "OK · n ms", "Error" or "Denied", with its colour token.
    static QString outcomeText(const ConnectorCall::Outcome& outcome);
    static QString outcomeTone(const ConnectorCall::Outcome& outcome);

    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

signals:
    void auditChanged();
    void errorChanged();

private:
    void refresh();

    QPointer<AuditStore> audit_;
    QHash<QString, ConnectorCall> calls_;
    QList<QMetaObject::Connection> watches_;
};
