#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

// Checks a downloaded file against its detached Ed25519 signature (base64) under the build's
// public key. None when it checks out, else why not.
namespace UpdateSignature {

std::optional<QString> verify(const QString& path, const QByteArray& signatureBase64, const QByteArray& publicKey);

}  // namespace UpdateSignature
