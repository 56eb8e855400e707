#pragma once

#include "connectors/SecretStore.h"

#include <QByteArray>
#include <QString>
#include <optional>

// The failure of a keyring read; its text is shown to the user as it is.
struct KeychainStorageError {
    QString text;
};

// Where one secret item lives: its current service and its account.
struct KeychainQuery {
    QString service;
    QString account;
};

namespace KeychainMigration {

// Reads an item under its current service; an item found only under the legacy service is copied to
// the current one and then removed from the legacy one. Nothing when neither has it. Fails with
// KeychainStorageError carrying the store's code.
std::optional<QByteArray> read(SecretStore& keychain, const KeychainQuery& query, const QString& legacyService);

}  // namespace KeychainMigration
