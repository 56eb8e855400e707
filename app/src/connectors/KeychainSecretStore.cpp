#include "connectors/KeychainSecretStore.h"

#include "connectors/SecretServiceBulkRead.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <future>
#include <qt6keychain/keychain.h>

namespace {

// libsecret answers a read of an item in a locked collection as if there were none (the unlock prompt
// cannot be shown); the Secret Service itself still lists such an item, as locked.
bool lockedItemExists(const QString& service, const QString& account) {
    static const bool registered = (qDBusRegisterMetaType<QMap<QString, QString>>(), true);
    Q_UNUSED(registered);
    QDBusMessage search = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.secrets"), QStringLiteral("/org/freedesktop/secrets"),
        QStringLiteral("org.freedesktop.Secret.Service"), QStringLiteral("SearchItems"));
    search << QVariant::fromValue(
        QMap<QString, QString>{{QStringLiteral("user"), account}, {QStringLiteral("server"), service}});
    const QDBusMessage reply = QDBusConnection::sessionBus().call(
        search, QDBus::Block, int(std::chrono::milliseconds(KeychainSecretStore::bound).count()));
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 2) return false;
    QList<QDBusObjectPath> locked;
    reply.arguments().at(1).value<QDBusArgument>() >> locked;
    return !locked.isEmpty();
}

SecretStore::Result answerOf(QKeychain::Job* job) {
    const auto* read = qobject_cast<QKeychain::ReadPasswordJob*>(job);
    switch (job->error()) {
        case QKeychain::NoError:
            return read ? SecretStore::Result::done(read->binaryData()) : SecretStore::Result::done();
        case QKeychain::EntryNotFound:
            if (read && lockedItemExists(job->service(), job->key()))
                return SecretStore::Result::failed(QKeychain::AccessDenied);
            return SecretStore::Result::notFound();
        default: return SecretStore::Result::failed(job->error());
    }
}

}  // namespace

std::shared_ptr<KeychainSecretStore> KeychainSecretStore::shared() {
    // qtkeychain serialises its jobs through an object made in the thread of the first job; that
    // thread must therefore outlive every job, so there is one for the whole run.
    static const std::shared_ptr<KeychainSecretStore> store = [] {
        std::shared_ptr<KeychainSecretStore> made(new KeychainSecretStore);
        qAddPostRoutine([] { shared()->stop(); });
        return made;
    }();
    return store;
}

KeychainSecretStore::KeychainSecretStore() : context_(new QObject) {
    thread_.setObjectName(QStringLiteral("keychain"));
    context_->moveToThread(&thread_);
    thread_.start();
}

KeychainSecretStore::~KeychainSecretStore() {
    stop();
    delete context_;
}

void KeychainSecretStore::stop() {
    thread_.quit();
    thread_.wait();
}

SecretStore::Result KeychainSecretStore::read(const QString& service, const QString& account) {
    return run([service, account]() -> QKeychain::Job* {
        auto* job = new QKeychain::ReadPasswordJob(service);
        job->setKey(account);
        return job;
    });
}

SecretStore::Result KeychainSecretStore::writeItem(const QString& service, const QString& account,
                                                   const QByteArray& data) {
    const std::optional<QString> text = SecretStore::text(data);
    // An item is kept as text or encoded; a new encoded one must not leave an older text one beside it.
    if (!text) {
        const Result removed = removeItem(service, account);
        if (removed.kind == Result::Kind::failed) return removed;
    }
    return run([service, account, data, text]() -> QKeychain::Job* {
        auto* job = new QKeychain::WritePasswordJob(service);
        job->setKey(account);
        if (text)
            job->setTextData(*text);
        else
            job->setBinaryData(data);
        return job;
    });
}

SecretStore::Result KeychainSecretStore::removeItem(const QString& service, const QString& account) {
    return run([service, account]() -> QKeychain::Job* {
        auto* job = new QKeychain::DeletePasswordJob(service);
        job->setKey(account);
        return job;
    });
}

std::map<SecretStore::Item, QByteArray> KeychainSecretStore::readTogether(const QList<Item>& items) {
    if (items.isEmpty() || !thread_.isRunning()) return {};
    auto answer = std::make_shared<std::promise<std::map<Item, QByteArray>>>();
    std::future<std::map<Item, QByteArray>> answered = answer->get_future();
    QMetaObject::invokeMethod(context_,
                              [items, answer] { answer->set_value(SecretServiceBulkRead::read(items, bound)); });
    // Past the bound every account is left to the one-at-a-time reads, which have bounds of their own.
    if (answered.wait_for(bound) != std::future_status::ready) return {};
    return answered.get();
}

SecretStore::Result KeychainSecretStore::run(std::function<QKeychain::Job*()> makeJob) {
    if (!thread_.isRunning()) return Result::failed(QKeychain::OtherError);
    auto answer = std::make_shared<std::promise<Result>>();
    std::future<Result> answered = answer->get_future();
    QMetaObject::invokeMethod(context_, [makeJob = std::move(makeJob), answer] {
        QKeychain::Job* job = makeJob();
        job->setInsecureFallback(false);
        job->setAutoDelete(true);
        QObject::connect(job, &QKeychain::Job::finished,
                         [answer](QKeychain::Job* finished) { answer->set_value(answerOf(finished)); });
        job->start();
    });
    // A job that outlives the bound still finishes on the keychain thread; its answer is dropped.
    if (answered.wait_for(bound) != std::future_status::ready) return Result::failed(QKeychain::OtherError);
    return answered.get();
}
