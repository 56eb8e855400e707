#pragma once

#include "connectors/ConnectorFormRows.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

class ConnectorStore;

// The state and logic of the form that adds a connector by hand (ConnectorForm.qml): an HTTP
// endpoint with headers or an OAuth sign-in, or a local command with arguments and environment.
// Header and environment values go only to the store, which keeps them in the keyring. The entries
// of the transport not chosen stay while the user switches, and save() ignores them.
class ConnectorFormModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_MOC_INCLUDE("connectors/ConnectorStore.h")
    Q_PROPERTY(ConnectorStore* store READ store WRITE setStore NOTIFY storeChanged)
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY changed)
    Q_PROPERTY(bool http READ http WRITE setHttp NOTIFY changed)
    Q_PROPERTY(bool oauth READ oauth WRITE setOauth NOTIFY changed)
    Q_PROPERTY(QString url READ url WRITE setUrl NOTIFY changed)
    Q_PROPERTY(QString command READ command WRITE setCommand NOTIFY changed)
    Q_PROPERTY(QString args READ args WRITE setArgs NOTIFY changed)
    Q_PROPERTY(ConnectorFormRows* headers READ headers CONSTANT)
    Q_PROPERTY(ConnectorFormRows* environment READ environment CONSTANT)
    Q_PROPERTY(QString error READ error NOTIFY errorChanged)
    // The store's own failure (a connectors.json it refused to load, a failed save), shown here so
    // the user learns why adding cannot work.
    Q_PROPERTY(QString storeError READ storeError NOTIFY storeErrorChanged)
    Q_PROPERTY(bool offersOAuth READ offersOAuth NOTIFY changed)
    Q_PROPERTY(bool usesOAuth READ usesOAuth NOTIFY changed)
    Q_PROPERTY(bool canSave READ canSave NOTIFY changed)

public:
    static constexpr const char* duplicateEnvironment = "Use unique environment names";

    explicit ConnectorFormModel(QObject* parent = nullptr);

    ConnectorStore* store() const;
    void setStore(ConnectorStore* store);
    const QString& name() const { return name_; }
    void setName(const QString& name) { set(name_, name); }
    bool http() const { return http_; }
    void setHttp(bool http) { set(http_, http); }
    bool oauth() const { return oauth_; }
    void setOauth(bool oauth) { set(oauth_, oauth); }
    const QString& url() const { return url_; }
    void setUrl(const QString& url) { set(url_, url); }
    const QString& command() const { return command_; }
    void setCommand(const QString& command) { set(command_, command); }
    const QString& args() const { return args_; }
    void setArgs(const QString& args) { set(args_, args); }
    ConnectorFormRows* headers() { return &headers_; }
    ConnectorFormRows* environment() { return &environment_; }
    const QString& error() const { return error_; }
    QString storeError() const;

    // The URL as typed is an "https" address (exact scheme), so the OAuth switch is offered.
    bool offersOAuth() const;
    bool usesOAuth() const { return http_ && oauth_ && offersOAuth(); }
    bool canSave() const { return !name_.trimmed().isEmpty(); }

    // Builds the record and hands it to the store; on success the rows go, closed() is emitted and a
    // first connection test starts. False when the form or the store refused, with error() set.
    Q_INVOKABLE bool save();

signals:
    void storeChanged();
    void changed();
    void errorChanged();
    void storeErrorChanged();
    // The form is done; the page hides it.
    void closed();

private:
    template <typename T>
    void set(T& field, const T& value) {
        if (field == value) return;
        field = value;
        emit changed();
    }
    void setError(const QString& error);

    QPointer<ConnectorStore> store_;
    QString name_;
    bool http_ = true;
    bool oauth_ = false;
    QString url_;
    QString command_;
    QString args_;
    ConnectorFormRows headers_;
    ConnectorFormRows environment_;
    QString error_;
    QMetaObject::Connection storeErrorWatch_;
};
