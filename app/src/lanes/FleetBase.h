#pragma once

#include <QString>
#include <optional>

#include "boundary/BoundaryRecords.h"

// The branch and commit every seat of a fleet starts from.
struct FleetBase {
    QString branch;
    QString commit;
};

// The command that prints the current branch, then the commit it points at; it fails on a
// detached HEAD.
inline constexpr const char* fleetBaseCommand = "git symbolic-ref --quiet --short HEAD && git rev-parse --verify HEAD";
// The base from that command's result: exit code 0 in time, exactly two non-empty lines, the
// second a full commit id.
std::optional<FleetBase> readFleetBase(const CommandResult& result);
// At least 40 characters, all hexadecimal digits: safe to put on a command line as a commit.
bool isFullCommitId(const QString& text);
