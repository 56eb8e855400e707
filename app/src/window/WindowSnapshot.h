#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>

// A development and test aid: with "QV_SNAPSHOT_DIR" set, SIGUSR1 writes a PNG of each
// visible window into that folder, and "latest.txt" lists the images of the latest
// snapshot. Without the variable the signal keeps its ordinary meaning. Main thread only.
namespace WindowSnapshot {

inline constexpr const char* directoryVariable = "QV_SNAPSHOT_DIR";
inline constexpr const char* indexFileName = "latest.txt";
inline constexpr int titleLimit = 40;

// Reads the variable; when it names a folder, creates it and handles SIGUSR1 from now on.
void installIfRequested();
// Writes the snapshot of every visible window into the folder; returns the images written.
// Failures are skipped silently.
QStringList write(const QString& directory);

// The parts of an image's name: the moment as "2026-12-15T03-40-08Z", the title cut into
// its letters, marks and digits joined by "-" (at most 40 characters; "window" for none).
QString stamp(const QDateTime& moment);
QString titlePart(const QString& title);
QString imagePath(const QString& directory, const QString& stamp, int index, const QString& title);

}  // namespace WindowSnapshot
