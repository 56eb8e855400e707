#pragma once

#include <QString>
#include <compare>
#include <utility>
#include <vector>

#include "panes/TerminalScreen.h"

// A place between two cells of the terminal's buffer: an absolute row (as the screen counts
// them, so a place keeps to its text while output scrolls it into the scrollback) and the
// boundary before `column`.
struct TerminalPlace {
    qint64 row = 0;
    int column = 0;
    auto operator<=>(const TerminalPlace&) const = default;
};

// The text the user selects with the mouse: by character from a press to where the pointer
// is dragged, by word after a double click, by line after a triple click; a Shift-click
// extends it in the same unit. Places are cell boundaries, so a click without a drag selects
// nothing.
class TerminalSelection {
public:
    enum class Unit { character, word, line };

    // A press on `cell` of `row`; `boundary` is the cell boundary nearest the pointer.
    void begin(TerminalScreen& screen, qint64 row, int cell, int boundary, Unit unit);
    void extend(TerminalScreen& screen, qint64 row, int cell, int boundary);
    void clear();

    bool isEmpty() const { return from_ == to_; }
    // A press placed it since it was last cleared: a Shift-click extends from there.
    bool isStarted() const { return started_; }
    Unit unit() const { return unit_; }
    TerminalPlace from() const { return from_; }
    TerminalPlace to() const { return to_; }
    // The selected cells of a row, as [first, end); first == end when none is.
    std::pair<int, int> columnsOn(qint64 row, int columns) const;
    // The selected text, a line feed between rows unless the row wraps into the next.
    QString text(TerminalScreen& screen) const;
    // Keeps the cells under the selection, to notice when the program writes over them.
    void noteCells(TerminalScreen& screen);
    // The cells under the selection are no longer those it was made on (the program cleared
    // or rewrote them): it would copy text the user never selected.
    bool cellsChanged(TerminalScreen& screen) const;

private:
    std::pair<TerminalPlace, TerminalPlace> span(TerminalScreen& screen, qint64 row, int cell, int boundary) const;

    Unit unit_ = Unit::character;
    bool started_ = false;
    TerminalPlace anchorFrom_;
    TerminalPlace anchorTo_;
    TerminalPlace from_;
    TerminalPlace to_;
    // Per selected row from `from_`, its selected cells when last noted.
    std::vector<std::vector<TerminalCell>> cells_;
};
