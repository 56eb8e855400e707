#pragma once

// The core's SQLite file as a second program sees it: usage rows written straight into it, and
// its usage table renamed away and back, so the core's reads of it fail in between.

#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>

#include "support/StoreShell.h"

namespace usagestore {

// Runs one statement in the sqlite3 program on the data folder's store; false when it failed.
inline bool run(const QString& dataDir, const QString& statement) {
    return storeshell::run(dataDir, statement).has_value();
}

struct Row {
    std::int64_t ts;
    QString engine;
    std::int64_t input = 0;
    std::int64_t output = 0;
    std::int64_t seconds = 0;
    // None: a turn of a chat without a persist key.
    std::optional<QString> persistKey = QStringLiteral("gone");
    std::int64_t calls = 0;
    std::int64_t failures = 0;
};

// Inserts the rows in one transaction.
inline bool insert(const QString& dataDir, const QList<Row>& rows) {
    QStringList values;
    for (const Row& row : rows)
        values.append(
            QStringLiteral("(%1,%2,'%3','/work/site',%4,%5,%6,%7,%8)")
                .arg(row.ts)
                .arg(row.persistKey ? QStringLiteral("'%1'").arg(*row.persistKey) : QStringLiteral("NULL"), row.engine)
                .arg(row.input)
                .arg(row.output)
                .arg(row.seconds)
                .arg(row.calls)
                .arg(row.failures));
    return rows.isEmpty() ||
           run(dataDir, QStringLiteral("INSERT INTO usage (ts, persist_key, engine, workspace, input_tokens, "
                                       "output_tokens, seconds, tool_calls, tool_failures) VALUES ") +
                            values.join(QLatin1Char(',')));
}

inline bool renameTable(const QString& dataDir, const char* from, const char* to) {
    return run(dataDir, QStringLiteral("ALTER TABLE %1 RENAME TO %2").arg(QLatin1String(from), QLatin1String(to)));
}

}  // namespace usagestore
