#pragma once

#include "connectors/ConnectorCall.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>
#include <optional>

// The connector activity log: the last 200 connector calls, oldest first, in memory and in
// connector-audit.json. Main thread only; every record rewrites the whole file.
class AuditStore : public QObject {
    Q_OBJECT
    QML_ANONYMOUS
public:
    static constexpr qsizetype limit = 200;
    static constexpr const char* fileName = "connector-audit.json";
    static constexpr const char* readFailure = "Could not read connector activity";
    static constexpr const char* saveFailure = "Could not save connector activity";

    // Loads the log of the data directory; a failure to read it is kept in error().
    explicit AuditStore(const QString& dataDir, QObject* parent = nullptr);

    const QList<ConnectorCall>& calls() const { return calls_; }
    const std::optional<QString>& error() const { return error_; }
    const QString& file() const { return file_; }

    // Appends the entry, keeps the newest 200 and saves; a failed save is kept in error(), and the
    // entry stays in memory for the next save.
    void record(const ConnectorCall& call);

signals:
    void callsChanged();
    void errorChanged();

private:
    void setError(std::optional<QString> error);
    // Moves a file that could not be read at start aside, so the first save does not replace it.
    bool keepUnreadable();

    QList<ConnectorCall> calls_;
    std::optional<QString> error_;
    QString file_;
    bool unreadable_ = false;
};
