#pragma once

#include "connectors/Connector.h"
#include "connectors/KeychainMigration.h"
#include "connectors/KeychainSecretStore.h"
#include "connectors/MCPClientError.h"

#include <QProcess>
#include <QSet>
#include <QTest>
#include <QUuid>
#include <optional>

// The keyring as another program sees it: secret-tool, reading and writing the items by the
// attributes qtkeychain gives them (the account as "user", the service as "server").
namespace SecretTool {

struct Answer {
    int exitCode = -1;
    QByteArray output;
};

inline Answer run(const QStringList& arguments, const QByteArray& input = {}) {
    QProcess tool;
    tool.start(QStringLiteral("secret-tool"), arguments);
    if (!tool.waitForStarted(60000)) return {};
    tool.write(input);
    tool.closeWriteChannel();
    if (!tool.waitForFinished(60000)) return {};
    return {tool.exitStatus() == QProcess::NormalExit ? tool.exitCode() : -1, tool.readAllStandardOutput()};
}

// The item's secret, or nothing when there is none.
inline std::optional<QByteArray> lookup(const QString& service, const QString& account) {
    const Answer answer =
        run({QStringLiteral("lookup"), QStringLiteral("user"), account, QStringLiteral("server"), service});
    if (answer.exitCode != 0) return std::nullopt;
    return answer.output;
}

// Stores an item as qtkeychain would have: "plaintext" holds the text, "base64" the encoded bytes.
inline bool store(const QString& service, const QString& account, const QByteArray& secret,
                  const QString& type = QStringLiteral("plaintext")) {
    return run({QStringLiteral("store"), QStringLiteral("--label=") + account, QStringLiteral("user"), account,
                QStringLiteral("server"), service, QStringLiteral("type"), type},
               secret)
               .exitCode == 0;
}

}  // namespace SecretTool

// The text a keyring or store operation failed with, or "ok".
template <typename Operation>
QString failureOf(Operation operation) {
    try {
        operation();
        return QStringLiteral("ok");
    } catch (const MCPClientError& error) { return error.text; } catch (const KeychainStorageError& error) {
        return error.text;
    }
}

inline QString freshId() { return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper(); }

inline Connector httpConnector(const QString& name,
                               const QString& url = QStringLiteral("https://mcp.example.com/mcp")) {
    Connector connector;
    connector.id = freshId();
    connector.name = name;
    connector.transport = Connector::Http{url};
    return connector;
}

inline Connector commandConnector(const QString& name, QMap<QString, QString> env = {}) {
    Connector connector;
    connector.id = freshId();
    connector.name = name;
    connector.transport =
        Connector::Stdio{QStringLiteral("npx"), {QStringLiteral("-y"), QStringLiteral("server")}, std::move(env)};
    return connector;
}

// The real keyring, except that writes of the accounts named, and removals under the services named,
// fail with qtkeychain's "other error" (7).
class FailingKeyring : public SecretStore {
public:
    static constexpr int otherError = 7;

    explicit FailingKeyring(QSet<QString> failedWrites, QSet<QString> failedRemovals = {})
        : failedWrites_(std::move(failedWrites)), failedRemovals_(std::move(failedRemovals)) {}
    Result read(const QString& service, const QString& account) override { return keyring_->read(service, account); }

protected:
    Result writeItem(const QString& service, const QString& account, const QByteArray& data) override {
        if (failedWrites_.contains(account)) return Result::failed(otherError);
        return keyring_->write(service, account, data);
    }
    Result removeItem(const QString& service, const QString& account) override {
        if (failedRemovals_.contains(service)) return Result::failed(otherError);
        return keyring_->remove(service, account);
    }

private:
    std::shared_ptr<KeychainSecretStore> keyring_ = KeychainSecretStore::shared();
    QSet<QString> failedWrites_;
    QSet<QString> failedRemovals_;
};
