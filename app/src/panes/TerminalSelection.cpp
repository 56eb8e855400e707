/*
 * Keeps a mouse selection as two places in the terminal's buffer and reads its cells back from the
 * screen. begin() fixes an anchor span in the chosen unit, extend() joins it with the span under
 * the pointer, and columnsOn() turns the result into columns of one row. Call noteCells() after
 * the selection changes: cellsChanged() finds the noted cells by their distance from the first
 * selected row.
 */
#include "panes/TerminalSelection.h"

#include <algorithm>
#include <tuple>

#include "panes/TerminalScreen.h"

namespace {

// Characters that belong to a word besides letters and digits: paths, addresses and options
// are selected whole by a double click.
bool isWordCharacter(char32_t c) {
    if (c == 0 || c == U' ') return false;
    static const QString joiners = QStringLiteral("-#%&+,./:=?@_~");
    // From 0x80 up, any character but a space counts, so accented letters and ideographs join a
    // word.
    if (c < 0x80) return QChar::isLetterOrNumber(c) || joiners.contains(QChar(char16_t(c)));
    return !QChar::isSpace(c);
}

int rowWidth(TerminalScreen& screen, qint64 row) {
    const auto line = screen.absoluteLine(row);
    return line ? int(line->cells.size()) : screen.columns();
}

// The cell itself, or for the second half of a double-width character the cell before it.
char32_t leadCharacter(const TerminalLine& line, int cell) {
    if (cell < 0 || cell >= int(line.cells.size())) return 0;
    // Both halves of a wide character give the same character, so a scan for a word does not break
    // in its middle.
    if (line.cells[size_t(cell)].width == 0 && cell > 0) --cell;
    return line.cells[size_t(cell)].chars[0];
}

// The selected cells of an absolute row; none for a row no longer kept.
std::vector<TerminalCell> selectedCells(TerminalScreen& screen, const TerminalSelection& selection, qint64 row) {
    const auto line = screen.absoluteLine(row);
    if (!line) return {};
    // columnsOn() clamps to this row's own width, which keeps both iterators inside the cells.
    const auto [first, end] = selection.columnsOn(row, int(line->cells.size()));
    return {line->cells.begin() + first, line->cells.begin() + end};
}

}  // namespace

void TerminalSelection::begin(TerminalScreen& screen, qint64 row, int cell, int boundary, Unit unit) {
    // span() reads unit_, so it is set first.
    unit_ = unit;
    started_ = true;
    std::tie(anchorFrom_, anchorTo_) = span(screen, row, cell, boundary);
    from_ = anchorFrom_;
    to_ = anchorTo_;
}

void TerminalSelection::extend(TerminalScreen& screen, qint64 row, int cell, int boundary) {
    const auto [spanFrom, spanTo] = span(screen, row, cell, boundary);
    // The anchor span stays selected whichever way the drag goes: from a word at columns 4 to 9,
    // dragging back to one at 0 to 3 selects 0 to 9. Without a begin() the anchor is row 0, column
    // 0.
    from_ = std::min(anchorFrom_, spanFrom);
    to_ = std::max(anchorTo_, spanTo);
}

void TerminalSelection::clear() {
    unit_ = Unit::character;
    started_ = false;
    anchorFrom_ = anchorTo_ = from_ = to_ = {};
    cells_.clear();
}

void TerminalSelection::noteCells(TerminalScreen& screen) {
    cells_.clear();
    if (isEmpty()) return;
    // A dropped row still adds an empty entry, so the rows after it keep their index.
    for (qint64 row = from_.row; row <= to_.row; ++row) cells_.push_back(selectedCells(screen, *this, row));
}

bool TerminalSelection::cellsChanged(TerminalScreen& screen) const {
    if (isEmpty()) return false;
    // Rows in the scrollback stay as they were; only the screen's rows are written over.
    for (qint64 row = std::max(from_.row, screen.firstScreenRow()); row <= to_.row; ++row) {
        const auto index = size_t(row - from_.row);
        // A row beyond those noted counts as changed.
        if (index >= cells_.size() || selectedCells(screen, *this, row) != cells_[index]) return true;
    }
    return false;
}

std::pair<TerminalPlace, TerminalPlace> TerminalSelection::span(TerminalScreen& screen, qint64 row, int cell,
                                                                int boundary) const {
    switch (unit_) {
        case Unit::character: return {{row, boundary}, {row, boundary}};
        case Unit::line: {
            // A line the program wrapped is one line: its rows above and below come along.
            qint64 first = row;
            while (screen.wrapped(first)) --first;
            qint64 last = row;
            while (screen.absoluteLine(last + 1) && screen.wrapped(last + 1)) ++last;
            return {{first, 0}, {last, rowWidth(screen, last)}};
        }
        case Unit::word: break;
    }
    const auto line = screen.absoluteLine(row);
    // A press outside the row's cells gives an empty span, as a character press does.
    if (!line || cell < 0 || cell >= int(line->cells.size())) return {{row, boundary}, {row, boundary}};
    if (line->cells[size_t(cell)].width == 0 && cell > 0) --cell;
    // A word, a run of blanks, or one other character alone.
    const auto kindOf = [&](int at) {
        const char32_t c = leadCharacter(*line, at);
        return isWordCharacter(c) ? 1 : (c == 0 || c == U' ') ? 2 : 0;
    };
    const int kind = kindOf(cell);
    const int width = int(line->cells.size());
    int first = cell;
    int end = cell + std::max(1, int(line->cells[size_t(cell)].width));
    // Kind 0 does not grow: a double click on "((" takes one bracket. The scan stays on this row,
    // so a word that wraps is taken only up to the row's edge.
    if (kind != 0) {
        while (first > 0 && kindOf(first - 1) == kind) --first;
        while (end < width && kindOf(end) == kind) ++end;
    }
    return {{row, first}, {row, end}};
}

std::pair<int, int> TerminalSelection::columnsOn(qint64 row, int columns) const {
    if (isEmpty() || row < from_.row || row > to_.row) return {0, 0};
    // From row 5, column 10 to row 7, column 3 on 80 columns, the rows give 10 to 80, 0 to 80 and
    // 0 to 3. The clamp covers a row narrower than the stored columns.
    const int first = row == from_.row ? from_.column : 0;
    const int end = row == to_.row ? to_.column : columns;
    return {std::clamp(first, 0, columns), std::clamp(end, 0, columns)};
}

QString TerminalSelection::text(TerminalScreen& screen) const {
    if (isEmpty()) return {};
    QString result;
    for (qint64 row = from_.row; row <= to_.row; ++row) {
        const auto line = screen.absoluteLine(row);
        // A dropped row adds neither text nor a line feed.
        if (!line) continue;
        const int width = int(line->cells.size());
        const auto [first, end] = columnsOn(row, width);
        QString piece;
        for (int column = first; column < end; ++column) {
            const TerminalCell& cell = line->cells[size_t(column)];
            if (cell.width == 0) continue;
            if (!cell.chars[0]) {
                piece.append(u' ');
                continue;
            }
            for (int i = 0; i < TerminalCell::maxChars && cell.chars[i]; ++i)
                piece.append(QString::fromUcs4(&cell.chars[i], 1));
        }
        // Trailing blanks of a row that wraps are part of the program's line: "one " and "two"
        // join as "one two". On other rows, and on the last one selected, they are trimmed.
        const bool wraps = row < to_.row && line->wraps();
        if (!wraps) {
            qsizetype kept = piece.size();
            while (kept > 0 && piece[kept - 1] == u' ') --kept;
            piece.truncate(kept);
        }
        result += piece;
        if (row < to_.row && !wraps) result += u'\n';
    }
    return result;
}
