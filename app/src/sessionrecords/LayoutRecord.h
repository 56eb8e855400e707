#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>
#include <optional>
#include <stdexcept>

#include "boundary/BoundaryEnums.h"

// A layout.json that cannot be read: its text says why.
class LayoutError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The whole of layout.json: the open workspaces by folder, the selection, the app mode,
// the grid layout and every lane with what rebuilds it.
struct LayoutRecord {
    struct LaneRecord {
        QString id;
        QString workspacePath;
        QString kind;
        std::optional<QString> url;
        QString engine;
        QString cwd;
        std::optional<QString> branch;
        std::optional<QString> worktreePath;
        bool worktreeMerged = false;
        QMap<QString, QString> paneTabLabels;
        QString title;
        bool titleLocked = false;
        std::optional<QString> resumeId;
        std::optional<QString> approvalMode;
        bool pinned = false;
        bool archived = false;
        std::optional<QString> agentId;
        std::optional<QString> routineId;
        std::optional<QString> handoffFrom;
        std::optional<QString> delegationId;
        std::optional<QString> model;
        std::optional<QString> effort;
        // Seconds since 1970-01-01 00:00 UTC; none: the moment of the restore.
        std::optional<double> createdAt;
        std::optional<QString> groupId;
        bool resume = false;

        // The engine to rebuild the lane with: a named engine by its binary name, another
        // program only by a bare name (no "/"); anything else a login shell.
        Engine restoredEngine() const;
        bool operator==(const LaneRecord&) const = default;
    };

    QStringList workspaces;
    std::optional<QString> selectedWorkspace;
    std::optional<QString> mode = QStringLiteral("Code");
    std::optional<QString> gridLayout = QStringLiteral("auto");
    QList<LaneRecord> lanes;

    bool operator==(const LayoutRecord&) const = default;

    // Compact JSON with the keys in the record's order; optional values left out when unset.
    QByteArray encode() const;
    // Reads strictly: a missing required key or a wrong JSON type anywhere throws; null
    // counts as absent for an optional key. Lanes whose id is not a UUID text are left out.
    static LayoutRecord decode(const QByteArray& json);
    // The workspaces the file at `path` lists; none when it is missing or cannot be read.
    static QStringList savedWorkspaces(const QString& path);
};

// A UUID in its canonical 8-4-4-4-12 hexadecimal text.
bool isUuidText(const QString& text);
// A new random UUID text, upper-case.
QString newUuidText();
