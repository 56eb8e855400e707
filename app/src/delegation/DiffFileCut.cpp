#include "delegation/DiffFileCut.h"

#include "foundation/Graphemes.h"

namespace {

qsizetype characterCount(QStringView text) { return Graphemes(text).size(); }

// The path a patch is about, from its "diff --git a/… b/…" line.
QString patchPath(const QString& patch) {
    const QString header = patch.section(QLatin1Char('\n'), 0, 0);
    const qsizetype newSide = header.lastIndexOf(QStringLiteral(" b/"));
    return newSide < 0 ? header.mid(11) : header.mid(newSide + 3);
}

// The text's lines, each with its line feed.
QList<QStringView> linesOf(const QString& text) {
    QList<QStringView> lines;
    qsizetype at = 0;
    while (at < text.size()) {
        const qsizetype end = text.indexOf(QLatin1Char('\n'), at);
        const qsizetype next = end < 0 ? text.size() : end + 1;
        lines.append(QStringView(text).sliced(at, next - at));
        at = next;
    }
    return lines;
}

// A list of names cut to its first ten, with the number of the rest.
QString namesOf(const QStringList& names) {
    constexpr qsizetype namedAtMost = 10;
    QStringList named = names.mid(0, namedAtMost);
    if (names.size() > namedAtMost)
        named.append(QStringLiteral("and ") + QString::number(names.size() - namedAtMost) + QStringLiteral(" more"));
    return named.join(QStringLiteral(", "));
}

}  // namespace

DiffFileCut::DiffFileCut(const QString& head, qsizetype budget)
    : budget_(budget), whole_(head), wholeSize_(characterCount(head)) {
    QStringList stat = head.split(QLatin1Char('\n'));
    while (!stat.isEmpty() && stat.last().trimmed().isEmpty()) stat.removeLast();
    const QString totals = stat.isEmpty() ? QString() : stat.takeLast().trimmed();
    pending_ = stat.size();
    // The totals first; the per-file lines of the summary while they take at most a quarter of
    // the room, so the patches keep the rest.
    shown_ = totals + QLatin1Char('\n');
    used_ = characterCount(shown_);
    qsizetype listed = 0;
    for (; listed < stat.size(); ++listed) {
        const qsizetype line = characterCount(stat[listed]) + 1;
        if (used_ + line > budget / 4) break;
        shown_ += stat[listed] + QLatin1Char('\n');
        used_ += line;
    }
    if (listed < stat.size()) {
        const QString more = QStringLiteral("\u2026 ") + QString::number(stat.size() - listed) +
                             QStringLiteral(" more files in the summary\n");
        shown_ += more;
        used_ += characterCount(more);
    }
    shown_ += QLatin1Char('\n');
    ++used_;
}

void DiffFileCut::add(const QString& patch) {
    const qsizetype size = characterCount(patch);
    wholeSize_ += size;
    if (wholeSize_ <= budget_)
        whole_ += patch;
    else
        whole_.clear();
    if (pending_ > 0) --pending_;
    const qsizetype room = budget_ - used_;
    if (size <= room) {
        shown_ += patch;
        used_ += size;
        return;
    }
    // A patch too long keeps its first hunks; while files follow it takes at most half the room
    // left, so the next files show their beginnings too.
    const QString part = firstHunks(patch, pending_ > 0 ? room / 2 : room);
    if (part.isEmpty()) {
        left_.append(patchPath(patch));
        return;
    }
    shown_ += part;
    used_ += characterCount(part);
    partly_.append(patchPath(patch));
}

QString DiffFileCut::firstHunks(const QString& patch, qsizetype room) {
    const QList<QStringView> lines = linesOf(patch);
    QString kept;
    qsizetype used = 0;
    qsizetype at = 0;
    // The header, up to the first hunk; a patch without hunks (binary, a mode change) is
    // shown whole or not at all.
    for (; at < lines.size() && !lines[at].startsWith(QLatin1String("@@")); ++at) {
        kept += lines[at];
        used += characterCount(lines[at]);
    }
    if (at == lines.size() || used >= room) return {};
    bool anyHunk = false;
    while (at < lines.size()) {
        qsizetype end = at + 1;
        while (end < lines.size() && !lines[end].startsWith(QLatin1String("@@"))) ++end;
        qsizetype hunkSize = 0;
        for (qsizetype line = at; line < end; ++line) hunkSize += characterCount(lines[line]);
        if (used + hunkSize <= room) {
            for (qsizetype line = at; line < end; ++line) kept += lines[line];
            used += hunkSize;
            anyHunk = true;
            at = end;
            continue;
        }
        if (anyHunk) break;
        // Not even the first hunk fits: its opening lines do, cut at a line, with its "@@" line
        // and at least one line of code.
        qsizetype line = at;
        for (; line < end && used + characterCount(lines[line]) <= room; ++line) {
            kept += lines[line];
            used += characterCount(lines[line]);
        }
        if (line - at < 2) return {};
        break;
    }
    return kept;
}

QString DiffFileCut::text() const {
    if (wholeSize_ <= budget_) return whole_;
    QString shown = shown_;
    while (shown.endsWith(QLatin1Char('\n'))) shown.chop(1);
    QString note = QStringLiteral("\n\u2026 diff cut at ") + QString::number(budget_) + QStringLiteral(" characters");
    if (!partly_.isEmpty()) note += QStringLiteral("; shown in part (their first lines): ") + namesOf(partly_);
    if (!left_.isEmpty()) note += QStringLiteral("; patches not shown: ") + namesOf(left_);
    return shown + note;
}
