#pragma once

#include "connectors/ConnectorStore.h"
#include "connectors/KeychainSecretStore.h"
#include "connectors/OAuthClient.h"
#include "connectors/OAuthFuture.h"
#include "test_paths.h"

#include <QDir>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QPromise>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <memory>
#include <nlohmann/json.hpp>

// The peers' certificate, made with openssl for 127.0.0.1 once per test process and trusted by the
// default TLS configuration (verification stays on).
struct TestCertificate {
    QString certificate;
    QString key;

    static const TestCertificate& shared() {
        static const TestCertificate made = [] {
            static QTemporaryDir folder;
            TestCertificate files{folder.filePath(QStringLiteral("peer.pem")),
                                  folder.filePath(QStringLiteral("peer.key"))};
            QProcess openssl;
            openssl.start(
                QStringLiteral("openssl"),
                {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("ec"),
                 QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"),
                 QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-subj"), QStringLiteral("/CN=127.0.0.1"),
                 QStringLiteral("-addext"), QStringLiteral("subjectAltName=IP:127.0.0.1"), QStringLiteral("-keyout"),
                 files.key, QStringLiteral("-out"), files.certificate});
            if (!openssl.waitForFinished(60000) || openssl.exitCode() != 0)
                qFatal("openssl could not make the test certificate");
            QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
            configuration.addCaCertificates(QSslCertificate::fromPath(files.certificate));
            QSslConfiguration::setDefaultConfiguration(configuration);
            return files;
        }();
        return made;
    }
};

// Waits (with a generous deadline) for a future and gives how it ended.
template <typename T>
OAuthOutcome<T> awaitOutcome(QFuture<T> future) {
    if (!QTest::qWaitFor([&] { return future.isFinished(); }, 90000))
        qFatal("an OAuth future did not settle within 90 s");
    return outcomeOf(future);
}

// "ok", "cancelled" or the failure's description; an http failure also names its detail.
template <typename T>
QString outcomeText(const OAuthOutcome<T>& outcome) {
    if (outcome.value) return QStringLiteral("ok");
    if (outcome.cancelled()) return QStringLiteral("cancelled");
    try {
        std::rethrow_exception(outcome.error);
    } catch (const OAuthError& error) {
        QString text = error.description();
        if (error.detail) text += u' ' + QString::fromLatin1(*error.detail);
        return text;
    } catch (const KeychainStorageError& error) { return error.text; } catch (...) {
    }
    return QStringLiteral("other failure");
}

// The npm OAuth mock server's package, which the client-ID tests need.
inline QString mockServerPackage() {
    return QString::fromStdString(KELVARAN_FIXTURES_DIR) + QStringLiteral("/../node_modules/oauth2-mock-server");
}

// An OAuth client over the test's private keyring, as the connector store builds it.
inline std::unique_ptr<OAuthClient> keyringClient() {
    std::shared_ptr<SecretStore> keychain = KeychainSecretStore::shared();
    return std::make_unique<OAuthClient>(
        [keychain](const QString& account) { return ConnectorStore::optionalSecret(*keychain, account); },
        [keychain](const QString& account, const QString& value) {
            ConnectorStore::setSecret(*keychain, value, account);
        },
        [keychain](const QString& account) { ConnectorStore::deleteSecret(*keychain, account); });
}

// A peer program started with the test certificate that prints "port N" first, then JSON lines
// (the scripted HTTPS peer and the SDK's OAuth peer).
class PeerProcess {
public:
    PeerProcess(const QString& program, const QString& script, QStringList extra = {}) {
        const TestCertificate& files = TestCertificate::shared();
        process_.setProgram(program);
        process_.setArguments(QStringList{QString::fromStdString(KELVARAN_FIXTURES_DIR) + u'/' + script,
                                          QStringLiteral("--cert"), files.certificate, QStringLiteral("--key"),
                                          files.key} +
                              extra);
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process_.start();
        const QByteArray first = nextLine();
        if (!first.startsWith("port ")) qFatal("the peer did not announce its port: %s", first.constData());
        port_ = first.mid(5).toInt();
    }
    ~PeerProcess() {
        process_.closeWriteChannel();
        if (!process_.waitForFinished(10000)) process_.kill();
        process_.waitForFinished(10000);
    }

    int port() const { return port_; }
    QString base() const { return QStringLiteral("https://127.0.0.1:%1").arg(port_); }

    // Sets the answers of one path (scripted peer): a list of answers, or one.
    void route(const QString& path, const nlohmann::json& answers) {
        const nlohmann::json list = answers.is_array() ? answers : nlohmann::json::array({answers});
        process_.write(
            QByteArray::fromStdString(nlohmann::json{{"path", path.toStdString()}, {"answers", list}}.dump()) + '\n');
        while (true) {
            const QByteArray line = nextLine();
            if (line == "ok") return;
            keep(line);
        }
    }

    // Every report of the given kind ("request", "register", "token", ...) so far.
    QList<nlohmann::json> reports(const QByteArray& kind) {
        while (process_.canReadLine() || process_.waitForReadyRead(0)) {
            if (!process_.canReadLine()) break;
            keep(process_.readLine().trimmed());
        }
        return reports_.value(kind);
    }
    // Waits for at least `count` reports of that kind.
    QList<nlohmann::json> awaitReports(const QByteArray& kind, int count) {
        if (!QTest::qWaitFor([&] { return reports(kind).size() >= count; }, 60000))
            qWarning("the peer sent fewer %s reports than awaited within 60 s", kind.constData());
        return reports(kind);
    }
    QStringList requestedTargets() {
        QStringList targets;
        for (const nlohmann::json& request : reports("request"))
            targets.append(QString::fromStdString(request["target"]));
        return targets;
    }

private:
    QByteArray nextLine() {
        while (!process_.canReadLine())
            if (!process_.waitForReadyRead(60000)) qFatal("the peer said nothing within 60 s");
        return process_.readLine().trimmed();
    }
    void keep(const QByteArray& line) {
        const qsizetype space = line.indexOf(' ');
        if (space > 0) reports_[line.first(space)].append(nlohmann::json::parse(line.mid(space + 1).toStdString()));
    }

    QProcess process_;
    int port_ = 0;
    QHash<QByteArray, QList<nlohmann::json>> reports_;
};

inline nlohmann::json jsonAnswer(int status, const nlohmann::json& body,
                                 nlohmann::json extra = nlohmann::json::object()) {
    extra["status"] = status;
    extra["headers"] = nlohmann::json::array({nlohmann::json::array({"Content-Type", "application/json"})});
    extra["body"] = body.dump();
    return extra;
}

// A browser for sign-ins: opening an address returns at once, then it follows every redirect as a
// browser would (HTTPS through the default TLS configuration, the loopback redirect over a plain
// socket to 127.0.0.1 with the address's own Host) and keeps the last page.
class TestBrowser : public QObject {
public:
    QStringList visited;
    QByteArray lastPage;

    QFuture<void> open(const QUrl& address) {
        visit(address, 10);
        QPromise<void> shown;
        shown.start();
        shown.finish();
        return shown.future();
    }
    OAuthClient::OpenURL opener() {
        return [this](const QUrl& address) { return open(address); };
    }

private:
    void visit(const QUrl& address, int hopsLeft) {
        visited.append(address.toString(QUrl::FullyEncoded));
        if (address.scheme() == QLatin1String("http")) return loopback(address);
        QNetworkRequest request(address);
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
        QNetworkReply* reply = network_.get(request);
        connect(reply, &QNetworkReply::finished, this, [this, reply, address, hopsLeft] {
            reply->deleteLater();
            const QByteArray location = reply->rawHeader("Location");
            lastPage = reply->readAll();
            if (!location.isEmpty() && hopsLeft > 0) visit(address.resolved(QUrl::fromEncoded(location)), hopsLeft - 1);
        });
    }
    void loopback(const QUrl& address) {
        auto* socket = new QTcpSocket(this);
        const QByteArray host = address.host().toUtf8() + ':' + QByteArray::number(address.port(80));
        connect(socket, &QTcpSocket::connected, socket, [socket, address, host] {
            socket->write("GET " + address.toEncoded(QUrl::RemoveScheme | QUrl::RemoveAuthority) +
                          " HTTP/1.1\r\nHost: " + host + "\r\n\r\n");
        });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            lastPage = socket->readAll();
            socket->deleteLater();
        });
        socket->connectToHost(QHostAddress::LocalHost, quint16(address.port(80)));
    }

    QNetworkAccessManager network_;
};
