#pragma once

// A diff's summary and patches within a budget of characters, fed one patch at a time, so a diff
// of any size is read in memory bounded by the budget. Patches that fit stay whole; one that does
// not keeps its first hunks, cut at a hunk boundary (a first hunk too long for the room at a
// line), so a branch of large files still shows the reviewer code.

#include <QString>
#include <QStringList>

class DiffFileCut {
public:
    // `head` is what comes before the first patch: git's summary lines, the totals line last.
    DiffFileCut(const QString& head, qsizetype budget);

    // The next patch, from its "diff --git" line to the end of its last line.
    void add(const QString& patch);
    // Whole as it came when it fits; otherwise the totals line first, the per-file summary lines
    // in at most a quarter of the room, then the patches as they fitted, and a note naming the
    // patches shown in part and those left out.
    QString text() const;

private:
    // The header and the first hunks of `patch` within `room` characters; empty when not even
    // one line of its code fits.
    static QString firstHunks(const QString& patch, qsizetype room);

    qsizetype budget_;
    QString whole_;
    qsizetype wholeSize_ = 0;
    QString shown_;
    qsizetype used_ = 0;
    // Files the summary lists whose patches have not come yet.
    qsizetype pending_ = 0;
    QStringList partly_;
    QStringList left_;
};
