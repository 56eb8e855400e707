/*
 * Runs its checks from cheap to dear: the signature's form, then the key and libsodium, then the
 * file, whose bytes are mapped into memory. The first check that fails supplies the text returned.
 */
#include "updates/UpdateSignature.h"

#include <QFile>
#include <sodium.h>

namespace UpdateSignature {

std::optional<QString> verify(const QString& path, const QByteArray& signatureBase64, const QByteArray& publicKey) {
    if (signatureBase64.isEmpty()) return QStringLiteral("The update has no signature");
    const auto signature = QByteArray::fromBase64Encoding(signatureBase64, QByteArray::AbortOnBase64DecodingErrors);
    if (!signature || signature.decoded.size() != crypto_sign_BYTES)
        return QStringLiteral("The update's signature is malformed");
    // `sodium_init` returns 1 when the library is already set up, so only a negative value is a
    // failure.
    if (publicKey.size() != crypto_sign_PUBLICKEYBYTES || sodium_init() < 0)
        return QStringLiteral("The update's signature cannot be checked");
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return QStringLiteral("The download could not be read: ") + file.errorString();
    const qint64 size = file.size();
    // An empty file is not mapped, since a mapping of length zero fails; it is checked as a
    // message of length 0, with `empty` lending a valid address.
    const uchar* bytes = size > 0 ? file.map(0, size) : nullptr;
    static const uchar empty = 0;
    if (size > 0 && !bytes) return QStringLiteral("The download could not be read: ") + file.errorString();
    const int checked = crypto_sign_verify_detached(
        reinterpret_cast<const unsigned char*>(signature.decoded.constData()), bytes ? bytes : &empty,
        static_cast<unsigned long long>(size), reinterpret_cast<const unsigned char*>(publicKey.constData()));
    if (checked != 0) return QStringLiteral("The update's signature does not match");
    return std::nullopt;
}

}  // namespace UpdateSignature
