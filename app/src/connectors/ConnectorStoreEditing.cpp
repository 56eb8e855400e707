// Adding, editing and removing connectors: every record is checked before it is saved, and secrets
// go to the keyring, never into connectors.json.
#include "connectors/ConnectorStore.h"

#include <QHostAddress>
#include <QRegularExpression>
#include <QUrl>
#include <algorithm>

namespace {

const QString uniqueName = QStringLiteral("Use a unique connector name with letters or numbers");
const QString badHeaders =
    QStringLiteral("Enter unique valid header names and nonempty values; transport headers are reserved");
const QString badEnvironment = QStringLiteral("Enter valid environment names and values without null characters");
const QString plainHeaders = QStringLiteral("Use HTTPS to send header secrets to a server on another computer");

[[noreturn]] void refuse(const QString& message) { throw MCPClientError::message(message); }

// The field-name token characters of HTTP: letters, digits and fifteen symbols.
bool isTokenCharacter(QChar character) {
    return (character >= u'a' && character <= u'z') || (character >= u'A' && character <= u'Z') ||
           (character >= u'0' && character <= u'9') || QStringView(u"!#$%&'*+-.^_`|~").contains(character);
}

bool isReservedHeader(const QString& lowered) {
    static const QStringList reserved{QStringLiteral("host"),
                                      QStringLiteral("content-length"),
                                      QStringLiteral("content-type"),
                                      QStringLiteral("accept"),
                                      QStringLiteral("mcp-session-id"),
                                      QStringLiteral("mcp-protocol-version"),
                                      QStringLiteral("transfer-encoding"),
                                      QStringLiteral("connection")};
    return reserved.contains(lowered);
}

void checkHeaders(const ConnectorStore::Headers& headers) {
    QStringList seen;
    for (const auto& [name, value] : headers) {
        const QString lowered = name.toLower();
        const bool valid = !name.isEmpty() && std::all_of(name.begin(), name.end(), isTokenCharacter) &&
                           !value.isEmpty() && !value.contains(u'\r') && !value.contains(u'\n') &&
                           !seen.contains(lowered) && !isReservedHeader(lowered);
        if (!valid) refuse(badHeaders);
        seen.append(lowered);
    }
}

// A secret reference that names a header (the others begin with "env:" or "oauth:").
bool isHeaderReference(const QString& key) {
    return !key.startsWith(QLatin1String("env:")) && !key.startsWith(QLatin1String("oauth:"));
}

bool isLoopback(const QString& host) {
    return host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0 || QHostAddress(host).isLoopback();
}

// The slug names the connector's tools: it must exist and be unlike every other stored one.
void checkName(const QList<Connector>& stored, const Connector& record) {
    const QString slug = record.slug();
    if (slug.isEmpty()) refuse(uniqueName);
    for (const Connector& other : stored)
        if (other.id != record.id && other.slug() == slug) refuse(uniqueName);
}

QUrl httpAddress(const Connector& record) {
    const auto* http = std::get_if<Connector::Http>(&record.transport);
    return http ? QUrl(http->url, QUrl::StrictMode) : QUrl();
}

void checkTransport(const Connector& record) {
    if (const auto* stdio = std::get_if<Connector::Stdio>(&record.transport);
        stdio && stdio->command.trimmed().isEmpty())
        refuse(QStringLiteral("Enter a connector command"));
    if (!std::holds_alternative<Connector::Http>(record.transport)) return;
    const QUrl url = httpAddress(record);
    const QString scheme = url.scheme();
    const bool valid = url.isValid() && (scheme == QLatin1String("https") || scheme == QLatin1String("http")) &&
                       !url.host().isEmpty() && url.userName().isEmpty() && url.password().isEmpty() &&
                       !url.hasQuery() && !url.hasFragment();
    if (!valid)
        refuse(QStringLiteral(
            "Enter an HTTP or HTTPS URL without credentials, query or fragment. Put tokens in headers."));
}

void checkOAuth(const Connector& record, bool sendsHeaders) {
    if (!std::holds_alternative<Connector::OAuth>(record.auth)) return;
    if (!std::holds_alternative<Connector::Http>(record.transport) ||
        httpAddress(record).scheme() != QLatin1String("https") || sendsHeaders)
        refuse(QStringLiteral("OAuth requires an HTTPS connector without custom headers"));
}

// Header values are credentials: in the clear they would cross the network readable by anyone on it.
void checkHeaderTransport(const Connector& record, bool sendsHeaders) {
    if (!sendsHeaders || !std::holds_alternative<Connector::Http>(record.transport)) return;
    const QUrl url = httpAddress(record);
    if (url.scheme() == QLatin1String("http") && !isLoopback(url.host())) refuse(plainHeaders);
}

// The secrets one edit wrote, so that a failure can put the keyring back as it was.
class WrittenSecrets {
public:
    explicit WrittenSecrets(SecretStore& keychain) : keychain_(keychain) {}

    void write(const QString& secret, const QString& account) {
        const std::optional<QString> previous = ConnectorStore::optionalSecret(keychain_, account);
        ConnectorStore::setSecret(keychain_, secret, account);
        written_.append({account, previous});
    }

    // Deletes what was new and restores what was replaced, newest first; failures are ignored, as
    // the failure that led here is the one to report.
    void undo() {
        for (auto it = written_.crbegin(); it != written_.crend(); ++it) {
            try {
                if (it->second)
                    ConnectorStore::setSecret(keychain_, *it->second, it->first);
                else
                    ConnectorStore::deleteSecret(keychain_, it->first);
            } catch (const MCPClientError&) {
            } catch (const KeychainStorageError&) {}
        }
        written_.clear();
    }

private:
    SecretStore& keychain_;
    QList<QPair<QString, std::optional<QString>>> written_;
};

// Moves a command's environment values into the keyring, leaving only their references.
void moveEnvironment(Connector& record, WrittenSecrets& written) {
    auto* stdio = std::get_if<Connector::Stdio>(&record.transport);
    if (!stdio) return;
    static const QRegularExpression variableName(QStringLiteral("^[A-Za-z_][A-Za-z0-9_]*$"));
    for (auto it = stdio->env.cbegin(); it != stdio->env.cend(); ++it) {
        if (!variableName.match(it.key()).hasMatch() || it.value().contains(QChar(u'\0'))) refuse(badEnvironment);
        const QString account = record.id + QStringLiteral(":env:") + it.key();
        written.write(it.value(), account);
        record.secretRefs.insert(QStringLiteral("env:") + it.key(), account);
    }
    stdio->env.clear();
}

// Runs an edit that writes secrets; any failure undoes them and is passed on.
template <typename Edit>
void withSecrets(SecretStore& keychain, Edit edit) {
    WrittenSecrets written(keychain);
    try {
        edit(written);
    } catch (...) {
        written.undo();
        throw;
    }
}

}  // namespace

void ConnectorStore::add(const Connector& connector, const Headers& headers) {
    // A blocked store touches neither the file nor the keyring.
    if (persistenceBlocked_) refuse(QLatin1String(blockedFailure));
    // A second record of one id would make the next start refuse the whole file.
    for (const Connector& stored : std::as_const(connectors_))
        if (stored.id == connector.id) refuse(QStringLiteral("This connector is already added"));
    Connector record = connector;
    checkName(connectors_, record);
    checkTransport(record);
    if (!record.secretRefs.isEmpty()) refuse(QStringLiteral("New connectors cannot reuse secret references"));
    const bool oauth = std::holds_alternative<Connector::OAuth>(record.auth);
    checkOAuth(record, !headers.isEmpty());
    if (!oauth) {
        checkHeaders(headers);
        checkHeaderTransport(record, !headers.isEmpty());
    }
    withSecrets(*keychain_, [&](WrittenSecrets& written) {
        if (!oauth) {
            for (const auto& [name, value] : headers) {
                const QString account = record.id + QLatin1Char(':') + name.toLower();
                written.write(value, account);
                record.secretRefs.insert(name, account);
            }
        }
        moveEnvironment(record, written);
        persist(connectors_ + QList<Connector>{record});
    });
}

void ConnectorStore::update(const Connector& connector) {
    const auto stored = std::find_if(connectors_.cbegin(), connectors_.cend(),
                                     [&connector](const Connector& candidate) { return candidate.id == connector.id; });
    if (stored == connectors_.cend()) return;
    const Connector before = *stored;
    Connector record = connector;
    record.secretRefs = before.secretRefs;
    record.auth = before.auth;
    try {
        const bool sendsHeaders =
            std::any_of(record.secretRefs.keyBegin(), record.secretRefs.keyEnd(), isHeaderReference);
        checkName(connectors_, record);
        checkTransport(record);
        checkOAuth(record, sendsHeaders);
        checkHeaderTransport(record, sendsHeaders);
        withSecrets(*keychain_, [&](WrittenSecrets& written) {
            moveEnvironment(record, written);
            QList<Connector> edited = connectors_;
            std::replace_if(
                edited.begin(), edited.end(),
                [&record](const Connector& candidate) { return candidate.id == record.id; }, record);
            persist(edited);
        });
    } catch (const MCPClientError& failure) {
        setError(failure.text);
        return;
    } catch (const KeychainStorageError& failure) {
        setError(failure.text);
        return;
    }
    // A live client still speaks over the old transport; the next connect must use the new one.
    if (!record.enabled || connector.transport != before.transport) disconnect(record.id);
    deny([&record](const ConnectorApproval& approval) { return approval.connector.id == record.id; });
}

void ConnectorStore::remove(const Connector& connector) {
    const auto stored = std::find_if(connectors_.cbegin(), connectors_.cend(),
                                     [&connector](const Connector& candidate) { return candidate.id == connector.id; });
    if (stored == connectors_.cend()) return;
    const Connector removed = *stored;
    QList<Connector> kept = connectors_;
    kept.removeIf([&removed](const Connector& candidate) { return candidate.id == removed.id; });
    // The list goes first: a failed save keeps the record together with its secrets.
    try {
        persist(kept);
    } catch (const MCPClientError& failure) {
        setError(failure.text);
        return;
    }
    std::optional<QString> failure;
    for (auto it = removed.secretRefs.cbegin(); it != removed.secretRefs.cend(); ++it) {
        // The OAuth client registration is shared by every connector of its issuer.
        if (it.key() == QLatin1String("oauth:registration")) continue;
        try {
            if (it.key().startsWith(QLatin1String("oauth:")))
                oauth().remove(it.value());
            else
                deleteSecret(*keychain_, it.value());
        } catch (const MCPClientError& error) {
            if (!failure) failure = error.text;
        } catch (const KeychainStorageError& error) {
            if (!failure) failure = error.text;
        }
    }
    disconnect(removed.id);
    if (failure) setError(failure);
}
