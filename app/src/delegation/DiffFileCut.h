#pragma once

// A diff's summary and patches within a budget of characters, cut only at file boundaries and
// fed one patch at a time, so a diff of any size is read in memory bounded by the budget.

#include <QString>
#include <QStringList>

class DiffFileCut {
public:
    // `head` is what comes before the first patch: git's summary lines, the totals line last.
    DiffFileCut(const QString& head, qsizetype budget);

    // The next patch, from its "diff --git" line to the end of its last line.
    void add(const QString& patch);
    // Whole as it came when it fits; otherwise the totals line first, the per-file summary lines
    // in at most half the room, then whole patches only, and a note naming those left out.
    QString text() const;

private:
    qsizetype budget_;
    QString whole_;
    qsizetype wholeSize_ = 0;
    QString shown_;
    qsizetype used_ = 0;
    QStringList left_;
};
