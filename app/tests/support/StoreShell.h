#pragma once

// The core's SQLite file as a second program sees it, for tests that write into it or read it
// behind the core's back.

#include <QProcess>
#include <QString>
#include <QStringList>

#include <optional>

namespace storeshell {

// Runs `statements` in the sqlite3 program on the data folder's store, waiting for its locks:
// what they print, trimmed, or nothing (with sqlite3's errors warned) when they failed.
inline std::optional<QString> run(const QString& dataDir, const QString& statements) {
    QProcess sqlite;
    sqlite.start(QStringLiteral("sqlite3"), {QStringLiteral("-cmd"), QStringLiteral(".timeout 30000"),
                                             dataDir + QStringLiteral("/kelvaran.sqlite"), statements});
    if (!sqlite.waitForFinished(-1) || sqlite.exitCode() != 0) {
        qWarning("sqlite3 failed: %s", sqlite.readAllStandardError().constData());
        return std::nullopt;
    }
    return QString::fromUtf8(sqlite.readAllStandardOutput()).trimmed();
}

}  // namespace storeshell
