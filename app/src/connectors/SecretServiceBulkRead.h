#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <chrono>
#include <map>

// Reads several items from the desktop's Secret Service in a few D-Bus round trips
// (the searches sent together, then one batch of secrets), where reading them one at a time through
// qtkeychain costs several round trips each. Only items whose answer is certain are returned: an
// account whose item is missing, locked, stored twice or not plain text is left out, for the caller
// to read on its own (which migrates legacy items and reports locked ones).
// Items are (service, account) pairs.
namespace SecretServiceBulkRead {

// Items stored as qtkeychain stores them: attributes "user" (the account), "server" (the service)
// and "type" ("plaintext" holds the text, "base64" the encoded bytes). Waits at most `bound` per call.
std::map<std::pair<QString, QString>, QByteArray> read(const QList<std::pair<QString, QString>>& items,
                                                       std::chrono::milliseconds bound);

}  // namespace SecretServiceBulkRead
