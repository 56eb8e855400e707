#pragma once

#include <QList>
#include <QSet>
#include <QString>
#include <optional>

#include "sessionrecords/SessionPreset.h"

class Lane;

// One fleet: a task started on several engine seats at once, each in its own worktree
// branched from one shared base commit.
struct FleetSession {
    struct Seat {
        QString laneId;
        QString engine;  // binary name
        QString branch;
        QString path;
        bool merged = false;
        bool operator==(const Seat&) const = default;
    };

    QString id;
    QString workspacePath;
    QString baseBranch;
    QString baseCommit;
    QString prompt;
    bool asThread = false;
    QList<Seat> seats;
    bool operator==(const FleetSession&) const = default;

    // The text in front of a seat's first prompt: its branch, the shared base and the
    // siblings' branches.
    QString preamble(const Seat& seat) const;
    // Whether a seat's lane counts as having worked: finished (exit code 0) with a diff, or
    // merged now or before.
    static bool worked(const Lane& lane, bool hasDiff, bool previouslyMerged);
    // The preset that starts this fleet's task again on the engines of the seats that worked;
    // none when no seat did.
    std::optional<SessionPreset> preset(const QSet<QString>& workedLaneIds) const;
};
