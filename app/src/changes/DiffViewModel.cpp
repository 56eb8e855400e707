/*
 * Feeds the diff view from one parsed diff, turning its rows into role values and cell maps.
 * Setters change the wish for split, the collapse flag or the width; rebuild() then compares the
 * resulting mode key with the built one and swaps rows_ and headerRows_ together. The current hunk
 * is kept as a hunk index, not a row, so it outlives a rebuild, and headerRows_ translates it into
 * a row of the mode in use.
 */
#include "changes/DiffViewModel.h"

#include <algorithm>

DiffViewModel::DiffViewModel(ParsedDiff diff, bool split, bool collapse, QObject* parent)
    : QAbstractListModel(parent), diff_(std::move(diff)), codeFont_(ParsedDiff::codeFont()), split_(split),
      collapse_(collapse) {
    // width_ is still 0 here, so the first rows are unified even when split is wanted;
    // setAvailableWidth() brings the split rows later.
    rebuild();
}

QString DiffViewModel::fileName() const { return path().section(QLatin1Char('/'), -1); }

// Takes what follows the last dot: "a.tar.gz" gives "gz" and ".gitignore" gives "gitignore".
QString DiffViewModel::language() const {
    const QString name = fileName();
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return dot < 0 ? QString() : name.mid(dot + 1);
}

void DiffViewModel::setSplit(bool split) {
    if (split_ == split) return;
    split_ = split;
    // In a narrow viewer useSplit() stays false and this changes no rows, yet modeChanged must
    // still go out because split and the unified badge have changed.
    rebuild();
    emit modeChanged();
    emit layoutChanged();
}

void DiffViewModel::setCollapse(bool collapse) {
    if (collapse_ == collapse) return;
    collapse_ = collapse;
    rebuild();
    emit collapseChanged();
}

void DiffViewModel::setAvailableWidth(qreal width) {
    // qFuzzyCompare is unreliable when one value is 0, as the initial width is, so both sides are
    // shifted by 1.
    if (qFuzzyCompare(width_ + 1, width + 1)) return;
    // Read before width_ changes, so that only crossing 520 rebuilds: 500 to 519 just lays out
    // again, 519 to 520 switches to split rows if wanted.
    const bool wasSplit = useSplit();
    width_ = width;
    if (useSplit() != wasSplit) {
        rebuild();
        emit modeChanged();
    }
    emit layoutChanged();
}

QString DiffViewModel::counterText() const {
    if (hunkCount() == 0) return QStringLiteral("0 hunks");
    return QStringLiteral("%1 / %2").arg(activeHunk_ + 1).arg(hunkCount());
}

int DiffViewModel::navigate(int delta) {
    // Without hunks the upper bound below would be -1, and std::clamp must not get a high bound
    // under its low one.
    if (hunkCount() == 0) return -1;
    const int next = std::clamp(activeHunk_ + delta, 0, hunkCount() - 1);
    if (next != activeHunk_) {
        activeHunk_ = next;
        emit activeHunkChanged();
    }
    // Answered even when the clamp left the hunk unchanged: on the last of 3 hunks, +1 stays at
    // index 2 and still gives its header row.
    return activeHeaderRow();
}

int DiffViewModel::activeHeaderRow() const { return headerRows_.value(activeHunk_, -1); }

qreal DiffViewModel::hunkTop(int hunk) const {
    const QList<ParsedDiff::Anchor> anchors = diff_.anchors(useSplit(), collapse_);
    qreal top = 0;
    // Adds up the hunks before this one. A first hunk with 3 line rows is 28 + 3 * 20 = 88 tall,
    // so hunk 1 starts at 88; an index past the end gives the full height.
    for (int i = 0; i < hunk && i < anchors.size(); ++i) top += anchors[i].height;
    return top;
}

qreal DiffViewModel::contentWidth(int gutters) const {
    return std::max(columnWidth(), diff_.codeWidth() + gutters * (diff_.gutterWidth() + 4) + 20);
}

void DiffViewModel::rebuild() {
    const int mode = ParsedDiff::modeKey(useSplit(), collapse_);
    // Modes that resolve to the same key keep their rows, so no view is reset needlessly.
    if (mode == builtMode_) return;
    const bool first = builtMode_ < 0;
    // The reset must open before rows_ changes and close after headerRows_ is filled. The
    // constructor's build skips it, as no view can be attached yet.
    if (!first) beginResetModel();
    builtMode_ = mode;
    rows_ = diff_.rows(useSplit(), collapse_);
    headerRows_.clear();
    for (int i = 0; i < rows_.size(); ++i)
        if (rows_[i].isHeader()) headerRows_.append(i);
    if (first) return;
    endResetModel();
    emit rowsRebuilt();
}

QVariantMap DiffViewModel::cell(const ParsedDiff::Row& row, Side side) const {
    const ParsedDiff::Line* oldLine = diff_.oldLine(row);
    // A unified cell prefers the old line and falls back to the new one, which happens on added
    // lines; a context row names the same line on both sides.
    const ParsedDiff::Line* line = side == Side::new_             ? diff_.newLine(row)
                                   : side == Side::old || oldLine ? oldLine
                                                                  : diff_.newLine(row);
    QVariantMap cell{{QStringLiteral("present"), line != nullptr},
                     {QStringLiteral("showsOld"), side != Side::new_},
                     {QStringLiteral("showsNew"), side != Side::old}};
    // An empty cell carries no number or code keys, so a reader has to check "present" first.
    if (!line) {
        cell.insert(QStringLiteral("marker"), QStringLiteral(" "));
        return cell;
    }
    auto number = [](const std::optional<qint64>& n) { return n ? QString::number(*n) : QString(); };
    // A file with CRLF endings keeps its "\r" in the diff; drawn, it would break the line in two.
    QString code = line->code;
    if (code.endsWith(QLatin1Char('\r'))) code.chop(1);
    if (code.isEmpty()) code = QStringLiteral(" ");
    cell.insert(QStringLiteral("oldNumber"), number(line->oldNumber));
    cell.insert(QStringLiteral("newNumber"), number(line->newNumber));
    cell.insert(QStringLiteral("marker"), QString(line->kind));
    cell.insert(QStringLiteral("code"), code);
    cell.insert(QStringLiteral("noNewline"), line->noNewline);
    return cell;
}

QVariant DiffViewModel::data(const QModelIndex& index, int role) const {
    // Rejects invalid, foreign and out-of-range indexes, which rows_.at() below relies on.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) return {};
    const ParsedDiff::Row& row = rows_.at(index.row());
    const RowKind kind = row.isHeader() ? HeaderRow : row.isCollapsed() ? CollapsedRow : LineRow;
    switch (role) {
        case KindRole: return int(kind);
        case RowIdRole: return row.id;
        case HeaderRole: return row.header.value_or(QString());
        case HintRole: return row.hint;
        case HiddenRole: return row.hidden;
        case HeightRole:
            return kind == HeaderRow      ? ParsedDiff::headerRowHeight
                   : kind == CollapsedRow ? ParsedDiff::collapsedRowHeight
                                          : ParsedDiff::lineRowHeight;
        // Header and collapsed rows get empty maps. In unified mode the left cell carries the
        // whole line and the right one stays empty.
        case LeftRole: return kind == LineRow ? cell(row, useSplit() ? Side::old : Side::unified) : QVariantMap();
        case RightRole: return kind == LineRow && useSplit() ? cell(row, Side::new_) : QVariantMap();
        default: return {};
    }
}

QHash<int, QByteArray> DiffViewModel::roleNames() const {
    return {{KindRole, "rowKind"},  {RowIdRole, "rowId"},      {HeaderRole, "header"}, {HintRole, "hint"},
            {HiddenRole, "hidden"}, {HeightRole, "rowHeight"}, {LeftRole, "leftCell"}, {RightRole, "rightCell"}};
}
