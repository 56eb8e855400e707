/*
 * Fetches many secrets over the session bus by sending the session request and the searches before
 * waiting for an answer. read() asks three searches per account, matches their answers to decide
 * which accounts have exactly one usable item and how it is stored, then requests those secrets in
 * one GetSecrets call. Each account passes through three maps in turn: wanted, items and secrets,
 * and drops out where an answer fails or is ambiguous. The session must be open before GetSecrets,
 * which needs its path, and is closed at the end.
 */
#include "connectors/SecretServiceBulkRead.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QStringDecoder>
#include <optional>
#include <vector>

namespace {

const QString secretsService = QStringLiteral("org.freedesktop.secrets");
const QString secretsPath = QStringLiteral("/org/freedesktop/secrets");
const QString serviceInterface = QStringLiteral("org.freedesktop.Secret.Service");

QDBusMessage serviceCall(const QString& method) {
    return QDBusMessage::createMethodCall(secretsService, secretsPath, serviceInterface, method);
}

// The answer of one SearchItems call: items readable now and items in a locked collection.
struct Found {
    QList<QDBusObjectPath> unlocked;
    QList<QDBusObjectPath> locked;
};

// Blocks until the call has an answer, an error or a timeout. An error or a reply without exactly
// two arguments gives nothing, and read() then skips the account.
std::optional<Found> found(QDBusPendingCall& call) {
    call.waitForFinished();
    const QDBusMessage reply = call.reply();
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 2) return std::nullopt;
    Found items;
    reply.arguments().at(0).value<QDBusArgument>() >> items.unlocked;
    reply.arguments().at(1).value<QDBusArgument>() >> items.locked;
    return items;
}

// What libsecret hands qtkeychain as a password: the value when it is UTF-8 text without a NUL.
bool isPasswordText(const QByteArray& value, const QString& contentType) {
    if (contentType != QLatin1String("text/plain") || value.contains('\0')) return false;
    // Stateless makes a value that ends in the middle of a multi-byte character an error;
    // otherwise the decoder would keep the partial bytes and wait for more.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // The decoder decodes only what is read from it.
    const QString text = decoder(value);
    return !decoder.hasError();
}

}  // namespace

namespace SecretServiceBulkRead {

std::map<std::pair<QString, QString>, QByteArray> read(const QList<std::pair<QString, QString>>& wanted,
                                                       std::chrono::milliseconds bound) {
    // Qt D-Bus can only marshal the attribute map once its type is registered, so this comes
    // before the first search. The static makes it happen once per process.
    static const bool registered = (qDBusRegisterMetaType<QMap<QString, QString>>(), true);
    Q_UNUSED(registered);
    QDBusConnection bus = QDBusConnection::sessionBus();
    const int timeout = int(bound.count());

    QDBusMessage open = serviceCall(QStringLiteral("OpenSession"));
    open << QStringLiteral("plain") << QVariant::fromValue(QDBusVariant(QString()));
    // Not waited for here, so the searches below leave without a round trip in between. They do
    // not need the session.
    QDBusPendingCall session = bus.asyncCall(open, timeout);
    // Sent together: every item of the account, then those of either kind qtkeychain writes.
    struct Searches {
        QDBusPendingCall all;
        QDBusPendingCall text;
        QDBusPendingCall encoded;
    };
    std::vector<Searches> searches;
    for (const auto& [service, account] : wanted) {
        auto search = [&](const std::optional<QString>& type) {
            QMap<QString, QString> attributes{{QStringLiteral("user"), account}, {QStringLiteral("server"), service}};
            // Without a type the search matches items of whatever type, which lets read() notice a
            // second or foreign item that the two typed searches would miss.
            if (type) attributes.insert(QStringLiteral("type"), *type);
            QDBusMessage message = serviceCall(QStringLiteral("SearchItems"));
            message << QVariant::fromValue(attributes);
            return bus.asyncCall(message, timeout);
        };
        searches.push_back(
            {search(std::nullopt), search(QStringLiteral("plaintext")), search(QStringLiteral("base64"))});
    }

    session.waitForFinished();
    const QDBusMessage opened = session.reply();
    // Without a session path no secret can be asked for, so every account is left to the caller.
    if (opened.type() != QDBusMessage::ReplyMessage || opened.arguments().size() != 2) return {};
    const QDBusObjectPath sessionPath = opened.arguments().at(1).value<QDBusObjectPath>();

    std::map<std::pair<QString, QString>, std::pair<QDBusObjectPath, bool>> items;  // -> (item, encoded)
    for (std::size_t index = 0; index < searches.size(); ++index) {
        const std::optional<Found> all = found(searches[index].all);
        const std::optional<Found> text = found(searches[index].text);
        const std::optional<Found> encoded = found(searches[index].encoded);
        // One item, readable now, of a kind qtkeychain reads: anything else is for a read alone.
        if (!all || !text || !encoded || !all->locked.isEmpty() || all->unlocked.size() != 1) continue;
        // The single item must appear in one typed search and not in the other. With all = [A],
        // text = [A] and encoded = [], A is stored as text; if both typed lists are empty, A is of
        // another type and the account is left out.
        if (text->unlocked == all->unlocked && encoded->unlocked.isEmpty())
            items.emplace(wanted[int(index)], std::pair{all->unlocked.first(), false});
        else if (encoded->unlocked == all->unlocked && text->unlocked.isEmpty())
            items.emplace(wanted[int(index)], std::pair{all->unlocked.first(), true});
    }

    std::map<std::pair<QString, QString>, QByteArray> secrets;
    if (!items.empty()) {
        QList<QDBusObjectPath> paths;
        // The flag stays behind in items; only the paths are sent, and the reply is matched back
        // by path.
        for (const auto& [account, item] : items) paths.append(item.first);
        QDBusMessage get = serviceCall(QStringLiteral("GetSecrets"));
        get << QVariant::fromValue(paths) << QVariant::fromValue(sessionPath);
        const QDBusMessage reply = bus.call(get, QDBus::Block, timeout);
        if (reply.type() == QDBusMessage::ReplyMessage && reply.arguments().size() == 1) {
            // a{o(oayays)}: item -> (session, parameters, value, content type)
            std::map<QString, std::pair<QByteArray, QString>> values;
            // The const is needed: on a non-const QDBusArgument, beginStructure() and the other
            // calls below pick the overloads that write instead of read.
            const QDBusArgument map = reply.arguments().at(0).value<QDBusArgument>();
            map.beginMap();
            while (!map.atEnd()) {
                QDBusObjectPath item;
                QDBusObjectPath itemSession;
                QByteArray parameters;
                QByteArray value;
                QString contentType;
                map.beginMapEntry();
                // The reads must follow the signature exactly, field by field, including the two
                // that are not used afterwards, or the later fields would be read with the wrong
                // type.
                map >> item;
                map.beginStructure();
                map >> itemSession >> parameters >> value >> contentType;
                map.endStructure();
                map.endMapEntry();
                values.emplace(item.path(), std::pair{value, contentType});
            }
            map.endMap();
            for (const auto& [account, item] : items) {
                auto value = values.find(item.first.path());
                if (value == values.end() || !isPasswordText(value->second.first, value->second.second)) continue;
                // The text check above ran on the stored form. Decoded base64 may therefore hold
                // NULs or bytes that are not UTF-8.
                secrets.emplace(account,
                                item.second ? QByteArray::fromBase64(value->second.first) : value->second.first);
            }
        }
    }
    // Reached also when no item qualified or GetSecrets failed, so an opened session does not stay
    // open. send() does not wait for the answer.
    QDBusMessage close = QDBusMessage::createMethodCall(
        secretsService, sessionPath.path(), QStringLiteral("org.freedesktop.Secret.Session"), QStringLiteral("Close"));
    bus.send(close);
    return secrets;
}

}  // namespace SecretServiceBulkRead
