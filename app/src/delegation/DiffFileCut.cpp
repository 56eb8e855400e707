#include "delegation/DiffFileCut.h"

#include "foundation/Graphemes.h"

namespace {

qsizetype characterCount(const QString& text) { return Graphemes(text).size(); }

// The path a patch is about, from its "diff --git a/… b/…" line.
QString patchPath(const QString& patch) {
    const QString header = patch.section(QLatin1Char('\n'), 0, 0);
    const qsizetype newSide = header.lastIndexOf(QStringLiteral(" b/"));
    return newSide < 0 ? header.mid(11) : header.mid(newSide + 3);
}

}  // namespace

DiffFileCut::DiffFileCut(const QString& head, qsizetype budget)
    : budget_(budget), whole_(head), wholeSize_(characterCount(head)) {
    QStringList stat = head.split(QLatin1Char('\n'));
    while (!stat.isEmpty() && stat.last().trimmed().isEmpty()) stat.removeLast();
    const QString totals = stat.isEmpty() ? QString() : stat.takeLast().trimmed();
    // The totals first; the per-file lines of the summary while they take at most half the room.
    shown_ = totals + QLatin1Char('\n');
    used_ = characterCount(shown_);
    qsizetype listed = 0;
    for (; listed < stat.size(); ++listed) {
        const qsizetype line = characterCount(stat[listed]) + 1;
        if (used_ + line > budget / 2) break;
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
    // Whole patches only: one that does not fit is left out and named in the note.
    if (used_ + size > budget_) {
        left_.append(patchPath(patch));
        return;
    }
    shown_ += patch;
    used_ += size;
}

QString DiffFileCut::text() const {
    if (wholeSize_ <= budget_) return whole_;
    QString shown = shown_;
    while (shown.endsWith(QLatin1Char('\n'))) shown.chop(1);
    constexpr qsizetype namedAtMost = 10;
    QStringList named = left_.mid(0, namedAtMost);
    if (left_.size() > namedAtMost)
        named.append(QStringLiteral("and ") + QString::number(left_.size() - namedAtMost) + QStringLiteral(" more"));
    return shown + QStringLiteral("\n\u2026 diff cut at ") + QString::number(budget_) + QStringLiteral(" characters") +
           (named.isEmpty() ? QString() : QStringLiteral("; patches not shown: ") + named.join(QStringLiteral(", ")));
}
