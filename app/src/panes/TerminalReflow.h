#pragma once

#include <QtGlobal>
#include <memory>
#include <vector>

#include "panes/TerminalScreen.h"

// Rows of one width laid out again at another: the rows a long line wrapped into join into
// the line the program printed, and that line wraps again at the new width, so narrowing and
// widening again gives back the same text.
struct TerminalReflow {
    // A cell of the old rows: its row (among those given) and column.
    struct Place {
        qsizetype row = 0;
        int column = 0;
    };

    std::vector<std::shared_ptr<TerminalLine>> rows;
    // Where the cursor and the marked row's first cell stand among the new rows.
    Place cursor;
    qsizetype markRow = 0;
};

// A row that fits as it is keeps its object (and so its identity); the new rows of a wrapped
// line are `columns` cells wide. The cursor's line keeps enough rows for the cursor.
TerminalReflow reflowRows(const std::vector<std::shared_ptr<TerminalLine>>& rows, TerminalReflow::Place cursor,
                          qsizetype markRow, int columns, quint64& nextGeneration);
