#include "panes/TerminalReflow.h"

#include <algorithm>

namespace {

// Where an offset into a line falls among the rows it wraps into, given each row's first
// offset; past the end of its text the last row fills up and further rows follow.
TerminalReflow::Place placeIn(const std::vector<size_t>& starts, size_t offset, int columns) {
    for (size_t row = 0; row + 1 < starts.size(); ++row)
        if (offset < starts[row + 1]) return {qsizetype(row), int(offset - starts[row])};
    const size_t inLast = offset - starts.back();
    return {qsizetype(starts.size() - 1 + inLast / size_t(columns)), int(inLast % size_t(columns))};
}

}  // namespace

TerminalReflow reflowRows(const std::vector<std::shared_ptr<TerminalLine>>& rows, TerminalReflow::Place cursor,
                          qsizetype markRow, int columns, quint64& nextGeneration) {
    TerminalReflow result;
    const auto count = qsizetype(rows.size());
    const size_t width = size_t(std::max(1, columns));
    for (qsizetype first = 0; first < count;) {
        qsizetype last = first;
        while (last + 1 < count && rows[size_t(last)]->wraps()) ++last;
        const bool holdsCursor = cursor.row >= first && cursor.row <= last;
        const bool holdsMark = markRow >= first && markRow <= last;
        std::vector<TerminalCell> cells;
        size_t cursorOffset = 0;
        size_t markOffset = 0;
        for (qsizetype row = first; row <= last; ++row) {
            if (row == cursor.row) cursorOffset = cells.size() + size_t(std::max(0, cursor.column));
            if (row == markRow) markOffset = cells.size();
            const std::vector<TerminalCell>& part = rows[size_t(row)]->cells;
            cells.insert(cells.end(), part.begin(), part.end());
        }
        size_t used = cells.size();
        while (used > 0 && cells[used - 1] == TerminalCell()) --used;
        const qsizetype base = qsizetype(result.rows.size());
        const TerminalLine& lastRow = *rows[size_t(last)];
        // A row that fits as it is, and that does not fill up without ending its line.
        if (first == last && (used < width || (used == width && lastRow.lineEnd)) &&
            (!holdsCursor || cursorOffset < width)) {
            result.rows.push_back(rows[size_t(first)]);
            if (holdsCursor) result.cursor = {base, int(cursorOffset)};
            if (holdsMark) result.markRow = base;
            first = last + 1;
            continue;
        }
        // Each row's first offset; a double-width character moves whole to the next row.
        std::vector<size_t> starts{0};
        for (size_t start = 0; start + width < used;) {
            size_t end = start + width;
            if (cells[end].width == 0 && end > start + 1) --end;
            starts.push_back(end);
            start = end;
        }
        const TerminalReflow::Place cursorPlace = placeIn(starts, cursorOffset, columns);
        const qsizetype rowCount =
            holdsCursor ? std::max(qsizetype(starts.size()), cursorPlace.row + 1) : qsizetype(starts.size());
        for (qsizetype row = 0; row < rowCount; ++row) {
            auto line = std::make_shared<TerminalLine>();
            if (size_t(row) < starts.size()) {
                const size_t end = size_t(row) + 1 < starts.size() ? starts[size_t(row) + 1] : used;
                line->cells.assign(cells.begin() + qsizetype(starts[size_t(row)]), cells.begin() + qsizetype(end));
            }
            line->cells.resize(width);
            line->generation = nextGeneration++;
            // The line ends here, unless it is the cursor's, still being written.
            line->lineEnd = row + 1 == rowCount && (!holdsCursor || lastRow.lineEnd);
            result.rows.push_back(std::move(line));
        }
        if (holdsCursor) result.cursor = {base + cursorPlace.row, cursorPlace.column};
        if (holdsMark) result.markRow = base + placeIn(starts, markOffset, columns).row;
        first = last + 1;
    }
    return result;
}
