#pragma once

#include "connectors/SecretStore.h"

#include <QThread>
#include <chrono>
#include <functional>
#include <memory>

namespace QKeychain {
class Job;
}

// Secret items on the desktop's Secret Service (the login collection), through qtkeychain with its
// insecure fallback off. Items whose bytes are text are stored as that text, so other keyring tools
// show them as they are; other bytes are stored encoded. Failures carry qtkeychain's error code.
//
// qtkeychain's jobs are asynchronous and run one at a time in the thread that made them. They all run
// on one keychain thread, kept for the whole run, and each operation here waits (at most `bound`)
// for its job's answer, without an event loop on the calling thread, so nothing else runs meanwhile.
class KeychainSecretStore : public SecretStore {
public:
    static constexpr std::chrono::seconds bound{30};

    // The process's one store; its thread ends when the application object is destroyed.
    static std::shared_ptr<KeychainSecretStore> shared();
    ~KeychainSecretStore() override;

    Result read(const QString& service, const QString& account) override;
    // Straight from the Secret Service, on the keychain thread, in a few round trips.
    std::map<Item, QByteArray> readTogether(const QList<Item>& items) override;

protected:
    Result writeItem(const QString& service, const QString& account, const QByteArray& data) override;
    Result removeItem(const QString& service, const QString& account) override;

private:
    KeychainSecretStore();
    // Makes a job on the keychain thread, starts it and waits for its answer.
    Result run(std::function<QKeychain::Job*()> makeJob);
    void stop();

    QThread thread_;
    QObject* context_;  // lives on thread_: the jobs are made from it
};
