/*
 * Wraps a concrete store's writeItem and removeItem so that both count as changes, and checks
 * whether bytes can be held as text.
 */
#include "connectors/SecretStore.h"

#include <QStringDecoder>

std::optional<QString> SecretStore::text(const QByteArray& bytes) {
    if (bytes.contains('\0')) return std::nullopt;
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString decoded = decoder(bytes);
    if (decoder.hasError()) return std::nullopt;
    return decoded;
}

SecretStore::Result SecretStore::write(const QString& service, const QString& account, const QByteArray& data) {
    Result result = writeItem(service, account, data);
    // Raised last: a reader that noted the generation during the write sees it move.
    ++generation_;
    return result;
}

SecretStore::Result SecretStore::remove(const QString& service, const QString& account) {
    Result result = removeItem(service, account);
    ++generation_;
    return result;
}
