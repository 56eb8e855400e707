#pragma once

#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include "coreclient/CoreClient.h"
#include "foundation/IdListModel.h"

// The engine cards: one row per named engine, in the fixed engine order, keyed by binary
// name, following the client's engine list and sign-in states as they change.
class EngineCardModel : public IdListModel {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(CoreClient* client READ client WRITE setClient NOTIFY clientChanged)

public:
    enum Roles {
        BinaryNameRole = Qt::UserRole + 1,
        EngineCaseRole,
        DisplayNameRole,
        SymbolRole,
        InstalledRole,
        LaneKindRole,
        SignInRole,
        SignInMarkdownRole,
        SignInHelpRole,
        // The sign-in line as read, without its markup.
        SignInPlainRole,
        InstallRole,
    };

    explicit EngineCardModel(QObject* parent = nullptr);

    CoreClient* client() const { return client_; }
    void setClient(CoreClient* client);

    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QHash<int, QByteArray> roleNames() const override;

    // "Check sign-in again": the card shows "Checking sign-in" until the new probe answers.
    Q_INVOKABLE void refresh(const QString& binaryName);
    // "Copy install command": the clipboard holds the install text alone, as plain text.
    Q_INVOKABLE void copyInstall(const QString& binaryName) const;

signals:
    void clientChanged();

private:
    void update();

    QPointer<CoreClient> client_;
    QList<QMetaObject::Connection> connections_;
};
