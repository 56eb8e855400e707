#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

class ConnectorDirectoryModel;

namespace ConnectorCatalog {
struct Entry;
struct Secret;
}  // namespace ConnectorCatalog

// The inline form of one directory card (CatalogConnectorForm.qml): the connector's name and, when
// the entry takes one, its token, which goes only to the store (the keyring).
class CatalogConnectorFormModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_MOC_INCLUDE("connectors/ConnectorDirectoryModel.h")
    Q_PROPERTY(ConnectorDirectoryModel* directory READ directory WRITE setDirectory NOTIFY entryChanged)
    Q_PROPERTY(QString entryId READ entryId WRITE setEntryId NOTIFY entryChanged)
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY changed)
    Q_PROPERTY(QString token READ token WRITE setToken NOTIFY changed)
    Q_PROPERTY(QString error READ error NOTIFY errorChanged)
    Q_PROPERTY(bool canAdd READ canAdd NOTIFY changed)
    Q_PROPERTY(bool hasSecret READ hasSecret NOTIFY entryChanged)
    Q_PROPERTY(QString secretLabel READ secretLabel NOTIFY entryChanged)
    Q_PROPERTY(QString secretHelp READ secretHelp NOTIFY entryChanged)
    Q_PROPERTY(QString createURL READ createURL NOTIFY entryChanged)

public:
    using QObject::QObject;

    ConnectorDirectoryModel* directory() const;
    void setDirectory(ConnectorDirectoryModel* directory);
    const QString& entryId() const { return entryId_; }
    // A new entry starts the form afresh: its name, no token, no error.
    void setEntryId(const QString& entryId);
    const QString& name() const { return name_; }
    void setName(const QString& name);
    const QString& token() const { return token_; }
    void setToken(const QString& token);
    const QString& error() const { return error_; }

    bool canAdd() const;
    bool hasSecret() const { return secret(); }
    QString secretLabel() const;
    QString secretHelp() const;
    QString createURL() const;

    // Adds the connector (the token as the OAuth entry's alternative, or as the entry's own); on
    // success the token is forgotten, the form closes and a first test starts.
    Q_INVOKABLE bool add();
    Q_INVOKABLE void cancel();

signals:
    void entryChanged();
    void changed();
    void errorChanged();

private:
    const ConnectorCatalog::Entry* entry() const;
    const ConnectorCatalog::Secret* secret() const;
    void reset();
    void setError(const QString& error);

    QPointer<ConnectorDirectoryModel> directory_;
    QString entryId_;
    QString name_;
    QString token_;
    QString error_;
};
