/*
 * Builds the text handed to another engine, an opening instruction, a transcript cut to a budget
 * and an optional diff section, and reads a verdict out of an answer. The diff section is filled
 * in a loop: while wantsNext() is true, the caller passes the lines of the file at next() to
 * add(), and text() then holds the result. DiffLines counts a file's lines but keeps only the
 * first of them, so a huge diff can be fed in line by line.
 */
#include "lanes/HandoffText.h"

#include <algorithm>

#include "chatstate/TextLines.h"
#include "engines/EngineBinaryName.h"
#include "foundation/Graphemes.h"
#include "lanes/Lane.h"

namespace {

using Item = ThreadState::Item;

// Budgets are measured with this count, not with QString::size(), which counts UTF-16 units.
qsizetype characters(const QString& text) { return Graphemes(text).size(); }

QString plural(qsizetype count, const char* word) {
    return QString::number(count) + QLatin1Char(' ') + QLatin1String(word) + (count == 1 ? "" : "s");
}

QString counts(qint64 additions, qint64 deletions) {
    return QStringLiteral(", +") + QString::number(additions) + QStringLiteral(" \u2212") + QString::number(deletions);
}

QString backticked(const QString& text) { return QLatin1Char('`') + text + QLatin1Char('`'); }

// The files from `from` on, by count and their first 20 paths.
QString notShown(const QList<ChangedFile>& files, qsizetype from) {
    // With 25 files left, the count says 25, 20 paths are named and an ellipsis ends the list.
    const qsizetype left = files.size() - from;
    QStringList paths;
    for (qsizetype i = from; i < files.size() && paths.size() < 20; ++i) paths.append(files[i].path);
    return QStringLiteral("\n\u2026 ") + QString::number(left) + QStringLiteral(" more ") +
           (left == 1 ? QStringLiteral("file") : QStringLiteral("files")) + QStringLiteral(" not shown: ") +
           paths.join(QStringLiteral(", ")) + (left > 20 ? QStringLiteral(", \u2026") : QString()) + QLatin1Char('\n');
}

bool isLineBreak(QChar c) {
    return c == u'\n' || c == u'\r' || c == u'\v' || c == u'\f' || c == QChar(0x85) || c == QChar(0x2028) ||
           c == QChar(0x2029);
}

// The set is a collection of single characters, not a string to match; a text made only of them
// becomes empty.
QString trimmedOf(const QString& text, const QString& set) {
    qsizetype start = 0;
    qsizetype end = text.size();
    while (start < end && set.contains(text[start])) ++start;
    while (end > start && set.contains(text[end - 1])) --end;
    return text.sliced(start, end - start);
}

}  // namespace

namespace Handoff {

// Keeps the first user message, a marker and as many of the latest groups as fit. With 5 groups of
// which the last 2 fit, the result is the first message, the marker and groups 4 and 5, with 3
// reported as omitted. The latest group stays even when it alone exceeds the budget, and a list
// without a user message comes back whole.
Trimmed trim(const QList<Item>& items, int budget, const Render& render) {
    if (characters(render(items)) <= budget) return {items, 0};
    const auto first =
        std::find_if(items.begin(), items.end(), [](const Item& item) { return item.kind == Item::user; });
    if (first == items.end()) return {items, 0};

    QList<QList<Item>> groups(1);
    for (auto it = first + 1; it != items.end(); ++it) {
        // A user message opens a new group, except when the current one is still empty, as when a
        // second user message directly follows the first.
        if (it->kind == Item::user && !groups.last().isEmpty()) groups.append(QList<Item>());
        groups.last().append(*it);
    }
    // Still empty only when nothing follows the first user message; there is then nothing to leave
    // out.
    if (groups.first().isEmpty()) groups.removeFirst();
    if (groups.isEmpty()) return {items, 0};

    const Item marker = Item::make(Item::assistant, QStringLiteral("handoff.omitted"),
                                   QStringLiteral("_\u2026 earlier turns omitted_"));
    const auto candidate = [&](qsizetype kept) {
        QList<Item> result{*first, marker};
        for (qsizetype i = groups.size() - kept; i < groups.size(); ++i) result += groups[i];
        return result;
    };
    const qsizetype n = groups.size();
    // Each step renders the whole candidate, so the length compared is that of the finished text,
    // marker included.
    qsizetype kept = 1;
    while (kept < n && characters(render(candidate(kept + 1))) <= budget) ++kept;
    return {candidate(kept), int(n - kept)};
}

// A diff that ends in a line feed splits into a last empty string, which append() holds back:
// "a\nb\n" counts 2 lines.
DiffLines DiffLines::of(const QString& diff) {
    DiffLines lines;
    for (const QString& line : diff.split(QLatin1Char('\n'))) lines.append(line);
    return lines;
}

void DiffLines::append(const QString& line) {
    // Empty lines count only once a line follows them.
    if (line.isEmpty()) {
        ++pendingEmpty_;
        return;
    }
    keepEmptyLines();
    keep(line);
}

void DiffLines::appendUtf8(QByteArrayView line) {
    if (line.isEmpty()) {
        ++pendingEmpty_;
        return;
    }
    keepEmptyLines();
    // Past the limit a line is only counted, which saves decoding it.
    if (full())
        ++count_;
    else
        keep(QString::fromUtf8(line));
}

// A section shows at most 200 lines of a file, and never more than its budget.
bool DiffLines::full() const { return head_.size() > 200 || kept_ > diffBudget; }

// Called before a non-empty line is kept: "a", "", "", "b" counts 4 lines, but without the "b"
// only 1.
void DiffLines::keepEmptyLines() {
    for (; pendingEmpty_ > 0; --pendingEmpty_) keep(QString());
}

void DiffLines::keep(const QString& line) {
    // Counting goes on after the head is full, so add() can say how many lines it left out.
    ++count_;
    if (full()) return;
    const qsizetype length = characters(line);
    head_.append(line);
    headCharacters_.append(length);
    // The extra one is the line feed that joins this line to the next.
    kept_ += length + 1;
}

DiffSection::DiffSection(QList<ChangedFile> files, const QString& folder) : files_(std::move(files)) {
    if (files_.isEmpty()) {
        text_ = QStringLiteral("No uncommitted changes in ") + backticked(folder) + QStringLiteral(".\n");
        complete_ = true;
        return;
    }
    qint64 additions = 0;
    qint64 deletions = 0;
    for (const ChangedFile& file : std::as_const(files_)) {
        additions += file.additions;
        deletions += file.deletions;
    }
    text_ = QStringLiteral("Uncommitted changes in ") + backticked(folder) + QStringLiteral(": ") +
            plural(files_.size(), "file") + counts(additions, deletions) + QStringLiteral(".\n");
    // From here on add() adds only the length of each new piece; the whole text is not measured
    // again.
    characters_ = characters(text_);
}

// Needs next_ to be inside the list; wantsNext() checks this before it asks for room().
QString DiffSection::header() const {
    const ChangedFile& file = files_[next_];
    return QStringLiteral("\n### ") + file.path + QStringLiteral(" (") + file.status +
           counts(file.additions, file.deletions) + QStringLiteral(")\n");
}

// What the budget leaves for the next file's lines, after its header and a fixed 12 characters; it
// can be negative.
qsizetype DiffSection::room() const { return diffBudget - characters_ - characters(header()) - 12; }

bool DiffSection::wantsNext() {
    if (complete_) return false;
    if (next_ == files_.size()) {
        complete_ = true;
        return false;
    }
    // With less than 201 characters of room no further diff is begun; finish() names the remaining
    // files and sets complete_, which the return below reads.
    if (room() < 201) finish();
    return !complete_;
}

// Every piece starts and ends with a line feed, so its characters add to those before it.
void DiffSection::add(const DiffLines& lines) {
    const QString head = header();
    // A file without a diff line (a binary or an empty file) is named and the list goes on.
    if (lines.count() == 0) {
        text_ += head;
        characters_ += characters(head);
        ++next_;
        return;
    }
    const qsizetype space = room();
    // A diff of 250 lines gives a limit of 200, one of 150 gives 150. The head's size bounds it
    // too, because a head that ran over the budget holds fewer lines than were counted.
    const qsizetype limit = std::min(lines.count() >= 201 ? qsizetype(200) : lines.count(), lines.head().size());
    qsizetype taken = 0;
    qsizetype used = 0;
    while (taken < limit && used + lines.headCharacters()[taken] + 1 <= space)
        used += lines.headCharacters()[taken++] + 1;
    // Not even the first line fits. next_ has not moved, so finish() lists this file as the first
    // one not shown.
    if (taken == 0) {
        finish();
        return;
    }
    QStringList shown = lines.head().mid(0, taken);
    // With 250 lines of which 200 were taken, the note reads "50 more lines".
    if (taken < lines.count())
        shown.append(QStringLiteral("\u2026 ") + QString::number(lines.count() - taken) +
                     QStringLiteral(" more lines"));
    const QString piece = head +
                          fencedBlock(shown.join(QLatin1Char('\n')), QStringLiteral("diff")).join(QLatin1Char('\n')) +
                          QLatin1Char('\n');
    text_ += piece;
    // Measures the piece as written, with its fence and note, so the next room() starts from the
    // real length.
    characters_ += characters(piece);
    ++next_;
}

void DiffSection::finish() {
    text_ += notShown(files_, next_);
    complete_ = true;
}

// A file's diff is split only when its turn comes, so files after the section is complete are
// never split.
QString diffSection(const QList<ChangedFile>& files, const QString& folder) {
    DiffSection section(files, folder);
    while (section.wantsNext()) section.add(DiffLines::of(files[section.next()].diff));
    return section.text();
}

QString title(Kind kind, const QString& source) {
    const QString name = source.isEmpty() ? QStringLiteral("New chat") : source;
    return kind == Kind::continue_ ? name + QStringLiteral(" (continued)") : QStringLiteral("Review of ") + name;
}

QString context(const Lane& lane, const ThreadState& state, Kind kind, const std::optional<QString>& diff) {
    // trim() measures with the same rendering that goes into the prompt. Its budget covers the
    // transcript alone: the opening and the diff come on top.
    const auto render = [&](const QList<Item>& items) {
        return state.markdownTranscript(lane.title(), lane.engine(), items);
    };
    const Trimmed trimmed = trim(state.items(), transcriptBudget, render);
    const QString engine = displayName(lane.engine());
    const QString folder = backticked(lane.cwd());
    const QString opening =
        kind == Kind::continue_
            ? QStringLiteral("You are taking over this task from ") + engine + QStringLiteral(" in ") + folder +
                  QStringLiteral(
                      ". Here is what happened so far. Continue from the last user message; ask if something "
                      "is unclear. That agent's edits are already on disk in the folder.")
            : QStringLiteral("Another agent (") + engine + QStringLiteral(") worked on this task in ") + folder +
                  QStringLiteral(
                      ". Review its work critically: correctness, missed cases, risks. Do not redo the work. "
                      "Name concrete files and lines. Finish with a findings list (one bullet per finding, "
                      "`path:line \u2014 what and why`) and, as the very last line, exactly one of:\n"
                      "`VERDICT: approve`, `VERDICT: changes-requested`, `VERDICT: reject`. Write every "
                      "worker report and review report in English, regardless of the operator's chat "
                      "language.");
    QString prompt = opening + QStringLiteral("\n\n## Transcript\n\n") + render(trimmed.items);
    if (diff) prompt += QStringLiteral("\n## Diff\n\n") + *diff;
    return prompt;
}

// Searches from the last line upwards and decides at the first one that starts with the prefix. An
// unknown word there gives none, even if an earlier line holds a valid verdict. "**VERDICT:
// Approve**" loses its asterisks, then its prefix and capitals, and reads as approve.
std::optional<Verdict> verdict(const QString& text) {
    QStringList lines;
    qsizetype start = 0;
    // Runs one step past the last character, so the end of the text closes a line as a break does.
    for (qsizetype i = 0; i <= text.size(); ++i) {
        if (i < text.size() && !isLineBreak(text[i])) continue;
        if (i > start) lines.append(text.sliced(start, i - start));
        // A carriage return and line feed are one break.
        if (i + 1 < text.size() && text[i] == u'\r' && text[i + 1] == u'\n') ++i;
        start = i + 1;
    }
    const QLatin1String prefix("VERDICT:");
    for (auto line = lines.crbegin(); line != lines.crend(); ++line) {
        const QString bare = trimmedOf(trimmedOf(*line, QStringLiteral(" \t")), QStringLiteral("`*_ "));
        if (!bare.startsWith(prefix, Qt::CaseInsensitive)) continue;
        const QString word = bare.sliced(prefix.size()).trimmed().toLower();
        if (word == QLatin1String("approve")) return Verdict::approve;
        if (word == QLatin1String("reject")) return Verdict::reject;
        // Only the start is compared, so "changes-requested" and "changes requested" both match.
        if (word.startsWith(QLatin1String("changes"))) return Verdict::changesRequested;
        return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace Handoff
