#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>
#include <functional>
#include <optional>
#include <stdexcept>

#include "localserver/MCPHTTPReply.h"

// The local REST API that shares the loopback listener: its bearer token for this run and the
// discovery file api.json in the data directory, which tells local programs the port and the
// token while the listener serves and "qv.localAPI" is on. Main thread only.
class LocalAPI {
public:
    // A refusal of the local API: the HTTP status, a slug and a message for the user.
    class Failure : public std::runtime_error {
    public:
        Failure(int status, QString slug, const QString& message)
            : std::runtime_error(message.toStdString()), status(status), slug(std::move(slug)) {}
        int status;
        QString slug;
    };

    static constexpr const char* fileName = "api.json";

    // `enabled` is read at every use; by default the stored "qv.localAPI" switch.
    explicit LocalAPI(QString dataDir, std::function<bool()> enabled = {});

    // The listener serves at this port: makes the run's token once, then publishes the file when
    // the switch is on and withdraws it otherwise. Throws Failure.
    void listen(quint16 port);
    // Publishes or withdraws the file after the switch may have changed; failures show as a toast.
    void refreshDiscovery();
    // Removes the file when it is this run's or a run's that ended; a live run's stays.
    void removeDiscovery();
    // The listener stopped serving.
    void clearPort() { port_.reset(); }

    // Raises an error toast of the local servers.
    static void errorToast(const QString& title, const QString& body);

    // Answers a request under /api/v1; the routes are not built yet, so every one is 404.
    void receive(const QByteArray& body, const QHash<QString, QString>& headers, const QString& target,
                 const QString& method, const std::function<void(const MCPHTTPReply&)>& completion);

    const QString& discovery() const { return discovery_; }
    std::optional<quint16> port() const { return port_; }
    bool published() const { return published_; }
    // The bearer token, empty before the first listen.
    const QByteArray& token() const { return token_; }

private:
    void publish();

    std::function<bool()> enabled_;
    QString discovery_;
    QByteArray token_;
    std::optional<quint16> port_;
    bool published_ = false;
};
