/*
 * Reads a keyring item and moves it from an old service to the current one on the way, with every
 * store failure thrown as a KeychainStorageError, so an empty result means only that neither
 * service has the item.
 */
#include "connectors/KeychainMigration.h"

namespace {

[[noreturn]] void fail(const char* format, int code) {
    throw KeychainStorageError{QString::fromUtf8(format).arg(code)};
}

std::optional<QByteArray> readUnder(SecretStore& keychain, const QString& service, const QString& account) {
    const SecretStore::Result result = keychain.read(service, account);
    if (result.kind == SecretStore::Result::Kind::notFound) return std::nullopt;
    if (result.kind == SecretStore::Result::Kind::failed)
        fail("Could not read system keyring item (%1) \u00B7 Unlock the system keyring and try again", result.code);
    return result.data;
}

}  // namespace

namespace KeychainMigration {

std::optional<QByteArray> read(SecretStore& keychain, const KeychainQuery& query, const QString& legacyService) {
    if (std::optional<QByteArray> current = readUnder(keychain, query.service, query.account)) return current;
    std::optional<QByteArray> legacy = readUnder(keychain, legacyService, query.account);
    if (!legacy) return std::nullopt;
    // The copy comes before the removal, so a failed write leaves the old item in place.
    const SecretStore::Result copied = keychain.write(query.service, query.account, *legacy);
    if (copied.kind == SecretStore::Result::Kind::failed)
        fail("Could not migrate system keyring item (%1) \u00B7 The original was kept", copied.code);
    // A notFound answer passes, since nothing is left to remove. After a failure both copies
    // exist, and the next read is answered by the current service.
    const SecretStore::Result removed = keychain.remove(legacyService, query.account);
    if (removed.kind == SecretStore::Result::Kind::failed)
        fail("Could not remove the old system keyring item (%1) after migration", removed.code);
    return legacy;
}

}  // namespace KeychainMigration
