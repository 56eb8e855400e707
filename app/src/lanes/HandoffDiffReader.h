#pragma once

// The diff section of a hand-off, read from the folder's repository: the changed files and
// their line counts in three git calls, then the diffs from one `git diff`, read only until
// the section is full. New files are read from disk. A change of thousands of files costs no
// git call per file. Blocking: run it off the main thread.

#include <QString>

namespace Handoff {

struct DiffReadError {
    QString message;
};

// The section Handoff::diffSection writes for the folder's uncommitted changes; throws
// DiffReadError when they cannot be read.
QString readDiffSection(const QString& folder);

}  // namespace Handoff
