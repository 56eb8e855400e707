#include "connectors/SecretStore.h"

#include <QStringDecoder>

std::optional<QString> SecretStore::text(const QByteArray& bytes) {
    if (bytes.contains('\0')) return std::nullopt;
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString decoded = decoder(bytes);
    if (decoder.hasError()) return std::nullopt;
    return decoded;
}
