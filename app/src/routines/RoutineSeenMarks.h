#pragma once

#include <QString>
#include <QVariantMap>

// The seen marks of the routine runs of one data directory (run id -> read signature), in a JSON
// file of their own beside the user defaults, written whole and atomically at every mark:
// thousands of marks inside the one settings file made each mark rewrite every setting. The file
// is named after a hash of the seen key, never after the data directory's path:
// "ormiva.routine-runs-seen-<hash>.json". Marks an older build kept under the key in the user
// defaults, or in a file named after the defaults' domain, are moved into the file once.
class RoutineSeenMarks {
public:
    // The key is "qv.routineRuns.seen." followed by the data directory's path.
    explicit RoutineSeenMarks(const QString& key);

    QString filePath() const { return path_; }
    // Where an older build kept them.
    QString legacyFilePath() const { return legacyPath_; }
    // The marks; anything that is not a map of texts reads as empty. A value still under the key
    // in the user defaults is taken over first: written to the file, then removed from there.
    QVariantMap read() const;
    // Replaces the file with these marks; false when it could not be written.
    bool write(const QVariantMap& marks) const;

private:
    QString key_;
    QString path_;
    QString legacyPath_;
};
