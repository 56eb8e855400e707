#pragma once

#include "connectors/CLIConfigImport.h"
#include "foundation/IdListModel.h"

#include <QPointer>
#include <QString>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

class ConnectorStore;

// The "Import from your CLIs" section (CLIConnectorImport.qml): the servers the last completed scan
// of the other CLIs' configuration files found, one row each in scan order, following the store's
// connectors live ("Added"). A scan reads the files on a worker thread; its result carries the
// generation it started with and is dropped when a newer scan started meanwhile or the model is gone.
class CLIConnectorImportModel : public IdListModel {
    Q_OBJECT
    QML_ELEMENT
    Q_MOC_INCLUDE("connectors/ConnectorStore.h")
    Q_PROPERTY(ConnectorStore* store READ store WRITE setStore NOTIFY storeChanged)
    Q_PROPERTY(bool reading READ reading NOTIFY readingChanged)
    // The last failed "Add"; cleared by an add that succeeds and by a completed scan.
    Q_PROPERTY(QString error READ error NOTIFY errorChanged)
    Q_PROPERTY(QStringList warnings READ warnings NOTIFY scanChanged)

public:
    enum Roles {
        ServerIdRole = Qt::UserRole + 1,
        NameRole,
        ToolRole,
        DetailRole,
        IssueRole,
        IconRole,
        AddedRole,
        AddableRole
    };
    Q_ENUM(Roles)

    explicit CLIConnectorImportModel(QObject* parent = nullptr);

    ConnectorStore* store() const;
    void setStore(ConnectorStore* store);
    bool reading() const { return reading_; }
    const QString& error() const { return error_; }
    QStringList warnings() const { return scan_.warnings; }
    const CLIConfigImport::Scan& scan() const { return scan_; }

    // The brand mark of the engine that is this CLI.
    static QString icon(CLIConfigImport::CLI cli);

    // Starts a scan of the current home folder; a scan still running is superseded.
    Q_INVOKABLE void refresh();
    // Adds the server as a connector, with its headers as secrets, and starts its first test.
    Q_INVOKABLE void add(const QString& serverId);
    // The servers whose "Add" is enabled, in order: the arrow keys move among these.
    QStringList candidates() const;
    // Where the up or down arrow moves the focus from this server's button; the same id at the
    // ends, and an empty text when the arrows do nothing.
    Q_INVOKABLE QString moved(const QString& focusedId, bool down) const;

    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

signals:
    void storeChanged();
    void readingChanged();
    void errorChanged();
    void scanChanged();

private:
    struct Result {
        quint64 generation = 0;
        CLIConfigImport::Scan scan;
    };

    void finish(const Result& result);
    const ImportedServer* server(const QString& id) const;
    bool isAdded(const ImportedServer& server) const;
    void refreshRows();
    void setError(const QString& error);

    QPointer<ConnectorStore> store_;
    QMetaObject::Connection storeWatch_;
    CLIConfigImport::Scan scan_;
    QString error_;
    bool reading_ = false;
    quint64 generation_ = 0;
};
