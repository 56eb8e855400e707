#pragma once

#include "connectors/ConnectorCatalog.h"
#include "foundation/IdListModel.h"

#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

class ConnectorStore;

// The cards of the directory of ready-made connectors (ConnectorDirectory.qml), one per entry in
// order, following the store's connectors live. It opens at most one inline form, adds OAuth
// entries in one step and hands the mail entry to the store's built-in connector. Its entries are
// the catalogue unless a caller gives others (tests point them at peers on this machine).
class ConnectorDirectoryModel : public IdListModel {
    Q_OBJECT
    QML_ELEMENT
    Q_MOC_INCLUDE("connectors/ConnectorStore.h")
    Q_PROPERTY(ConnectorStore* store READ store WRITE setStore NOTIFY storeChanged)
    // The id of the entry whose inline form is open; empty: none.
    Q_PROPERTY(QString selected READ selected NOTIFY selectedChanged)
    // The last failed one-step connect; cleared by the next that succeeds.
    Q_PROPERTY(QString error READ error NOTIFY errorChanged)
    Q_PROPERTY(QString storeError READ storeError NOTIFY storeErrorChanged)

public:
    enum Roles {
        EntryIdRole = Qt::UserRole + 1,
        NameRole,
        DescriptionRole,
        IconRole,
        AuthLineRole,
        ButtonLabelRole,
        ButtonEnabledRole,
        BuiltinRole,
        OffersTokenRole,
        FormOpenRole
    };
    Q_ENUM(Roles)

    explicit ConnectorDirectoryModel(QObject* parent = nullptr);

    ConnectorStore* store() const;
    void setStore(ConnectorStore* store);
    const QString& selected() const { return selected_; }
    const QString& error() const { return error_; }
    QString storeError() const;
    void setEntries(QList<ConnectorCatalog::Entry> entries);
    const ConnectorCatalog::Entry* entry(const QString& id) const;

    // Some stored connector is this entry's server (its own transport or its token transport).
    bool isAdded(const ConnectorCatalog::Entry& entry) const;
    Q_INVOKABLE bool isAdded(const QString& entryId) const;
    // The card's main button: connect an OAuth entry, run the mail sign-in, or open the form.
    Q_INVOKABLE void press(const QString& entryId);
    // "Use a token instead": opens this entry's form, or closes it when it is open.
    Q_INVOKABLE void toggleTokenForm(const QString& entryId);
    Q_INVOKABLE void closeForm();
    // Adds an OAuth entry without a token and starts its first test (the browser sign-in).
    void connect(const ConnectorCatalog::Entry& entry);
    // The entries whose main button is enabled, in order: the arrow keys move among these.
    QStringList candidates() const;
    // Where the up or down arrow moves the focus from this entry's main button; the same id at the
    // ends, and an empty text when the arrows do nothing.
    Q_INVOKABLE QString moved(const QString& focusedId, bool down) const;

    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

signals:
    void storeChanged();
    void selectedChanged();
    void errorChanged();
    void storeErrorChanged();

private:
    void refresh();
    void setSelected(const QString& id);
    void setError(const QString& error);

    QPointer<ConnectorStore> store_;
    QList<ConnectorCatalog::Entry> entries_;
    QString selected_;
    QString error_;
    QList<QMetaObject::Connection> storeWatches_;
};
