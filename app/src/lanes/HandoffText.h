#pragma once

// The texts that hand a chat to another engine: the transcript cut to a budget, the
// uncommitted changes as bounded diffs, the prompt of a hand-off chat and its title, and
// the verdict read from a reviewer's answer. Nothing here reads a repository.

#include <QByteArrayView>
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

#include "boundary/BoundaryRecords.h"
#include "chatstate/Handoff.h"
#include "chatstate/ThreadState.h"

class Lane;

namespace Handoff {

// Characters (user-perceived) of a hand-off or review transcript and of a diff section.
constexpr int transcriptBudget = 24000;
constexpr int diffBudget = 12000;

struct Trimmed {
    QList<ThreadState::Item> items;
    // Turns left out.
    int omitted = 0;
};

using Render = std::function<QString(const QList<ThreadState::Item>&)>;

// The first request, a marker and as many of the newest turns as fit the budget when
// rendered; the newest turn is kept even when it alone is over.
Trimmed trim(const QList<ThreadState::Item>& items, int budget, const Render& render);
// The uncommitted changes of `folder` as Markdown: a summary line, then each file's diff
// while the budget lasts, then the files left out.
QString diffSection(const QList<ChangedFile>& files, const QString& folder);

// The lines of one file's diff a diff section can show (at most its first 201, and no more
// than fill the budget), and how many lines the diff has, empty lines at its end left out.
class DiffLines {
public:
    static DiffLines of(const QString& diff);
    // Adds the next line of the diff, without its line feed; a line the section cannot show is
    // only counted, and not even decoded.
    void append(const QString& line);
    void appendUtf8(QByteArrayView line);
    const QStringList& head() const { return head_; }
    const QList<qsizetype>& headCharacters() const { return headCharacters_; }
    qsizetype count() const { return count_; }

private:
    bool full() const;
    void keepEmptyLines();
    void keep(const QString& line);

    QStringList head_;
    QList<qsizetype> headCharacters_;
    qsizetype kept_ = 0;
    qsizetype count_ = 0;
    qsizetype pendingEmpty_ = 0;
};

// A diff section written one file at a time, so a reader can stop reading diffs once the
// section is full. `files` give paths, statuses and counts; their diffs are not read.
class DiffSection {
public:
    DiffSection(QList<ChangedFile> files, const QString& folder);
    // Whether the file at `next()` still gets a place; once not, the section is complete.
    bool wantsNext();
    qsizetype next() const { return next_; }
    // The diff of the file at `next()`.
    void add(const DiffLines& lines);
    const QString& text() const { return text_; }

private:
    QString header() const;
    qsizetype room() const;
    void finish();

    QList<ChangedFile> files_;
    QString text_;
    qsizetype characters_ = 0;
    qsizetype next_ = 0;
    bool complete_ = false;
};
// The title of the chat a hand-off opens.
QString title(Kind kind, const QString& source);
// The first prompt of a hand-off chat: the opening, the trimmed transcript and, when given,
// the diff section of the lane's folder.
QString context(const Lane& lane, const ThreadState& state, Kind kind, const std::optional<QString>& diff);
// The verdict of a reviewer's answer: its last "VERDICT:" line; none when that line
// names no verdict.
std::optional<Verdict> verdict(const QString& text);

}  // namespace Handoff
