/*
 * Loads the stored calls once at construction; after that each record appends, trims, announces
 * the change and rewrites the file. A failed read sets a flag that blocks saving until the old
 * file is out of the way. The error reflects the latest attempt, so a successful save clears it.
 */
#include "connectors/AuditStore.h"

#include "connectors/ConnectorFiles.h"
#include "connectors/ConnectorJson.h"

#include <QDir>
#include <QFile>

AuditStore::AuditStore(const QString& dataDir, QObject* parent)
    : QObject(parent), file_(QDir(dataDir).filePath(QLatin1String(fileName))) {
    QFile file(file_);
    if (!file.exists()) return;
    try {
        if (!file.open(QIODevice::ReadOnly)) throw ConnectorJsonError(file.errorString().toStdString());
        QList<ConnectorCall> calls = ConnectorCall::decodeList(file.readAll());
        if (calls.size() > limit) calls = calls.mid(calls.size() - limit);
        calls_ = std::move(calls);
    } catch (const ConnectorJsonError&) {
        unreadable_ = true;
        error_ = QLatin1String(readFailure);
    }
}

void AuditStore::record(const ConnectorCall& call) {
    calls_.append(call);
    // At 201 calls, mid(1) drops the oldest.
    if (calls_.size() > limit) calls_ = calls_.mid(calls_.size() - limit);
    emit callsChanged();
    const bool saved = keepUnreadable() && ConnectorFiles::write(file_, ConnectorCall::encodeList(calls_));
    setError(saved ? std::nullopt : std::optional<QString>(QLatin1String(saveFailure)));
}

bool AuditStore::keepUnreadable() {
    if (!unreadable_) return true;
    // A failed move leaves the flag set, so the next record tries again.
    if (!QFile::exists(file_) || ConnectorFiles::keepAside(file_)) unreadable_ = false;
    return !unreadable_;
}

void AuditStore::setError(std::optional<QString> error) {
    if (error == error_) return;
    error_ = std::move(error);
    emit errorChanged();
}
