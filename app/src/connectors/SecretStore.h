#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <atomic>
#include <map>
#include <optional>
#include <utility>

// A store of secret items, each found by a service and an account, holding bytes. The connector
// keyring helpers stand on it; the application's one is the desktop's Secret Service.
class SecretStore {
public:
    // The answer of one operation: done (with the item's bytes for a read), no such item, or a
    // failure carrying the store's own error code.
    struct Result {
        enum class Kind { done, notFound, failed };
        Kind kind = Kind::done;
        QByteArray data;
        int code = 0;

        static Result done(QByteArray data = {}) { return {Kind::done, std::move(data), 0}; }
        static Result notFound() { return {Kind::notFound, {}, 0}; }
        static Result failed(int code) { return {Kind::failed, {}, code}; }
    };

    virtual ~SecretStore() = default;

    // The item's bytes, or notFound.
    virtual Result read(const QString& service, const QString& account) = 0;
    // Creates the item or replaces its bytes; never answers notFound.
    Result write(const QString& service, const QString& account, const QByteArray& data);
    // Removes the item; an absent item is no failure (done or notFound: not every store can tell).
    Result remove(const QString& service, const QString& account);
    // Moves on once each write or removal through this store has returned, done or not: what was
    // read at an earlier generation may be stale.
    quint64 generation() const { return generation_.load(); }
    // An item's service and account.
    using Item = std::pair<QString, QString>;
    // The bytes of those items that can be read together; an item left out is read with read(). A
    // store that cannot read items together leaves every one out.
    virtual std::map<Item, QByteArray> readTogether(const QList<Item>& items) {
        Q_UNUSED(items);
        return {};
    }

    // The bytes as text when they are UTF-8 without a NUL (which a text item would cut short);
    // nothing otherwise.
    static std::optional<QString> text(const QByteArray& bytes);

protected:
    virtual Result writeItem(const QString& service, const QString& account, const QByteArray& data) = 0;
    virtual Result removeItem(const QString& service, const QString& account) = 0;

private:
    std::atomic<quint64> generation_ = 0;
};
