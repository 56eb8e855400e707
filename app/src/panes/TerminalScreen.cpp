/*
 * Feeds a program's output to libvterm and keeps what libvterm does not: the scrollback, the rows'
 * line ends, and copies of the cells. Bytes pass from feed() through the command scanner and the
 * sequence filter to write(), and libvterm reports back through the callback struct, which marks
 * rows stale and moves lines into and out of the scrollback. Cells are read from libvterm only
 * when a stale row is asked for. lineEnds_ runs parallel to the screen rows, so it has to shift
 * whenever they do. A new width lays out scrollback and screen as one list and hands the rows back
 * through the scrollback callback.
 */
#include "panes/TerminalScreen.h"

#include <QUrl>
#include <algorithm>
#include <utility>
#include <vterm.h>

#include "panes/TerminalReflow.h"
#include "panes/TerminalSkip.h"

namespace {

// Packs a colour into one number: a default flag, an indexed flag with the palette index, or red,
// green and blue bytes, so 255, 128, 0 becomes 0xFF8000. The default is tested first because
// libvterm's default colours also carry an indexed or RGB type, which would otherwise win.
quint32 encodeColor(const VTermColor& color, bool foreground) {
    if (foreground ? VTERM_COLOR_IS_DEFAULT_FG(&color) : VTERM_COLOR_IS_DEFAULT_BG(&color))
        return TerminalCell::defaultColor;
    if (VTERM_COLOR_IS_INDEXED(&color)) return TerminalCell::indexedColor | color.indexed.idx;
    return (quint32(color.rgb.red) << 16) | (quint32(color.rgb.green) << 8) | color.rgb.blue;
}

TerminalCell cellFrom(const VTermScreenCell& source) {
    TerminalCell cell;
    // libvterm marks the second column of a double-width character with this value; here it
    // becomes a cell of width 0 without characters.
    if (source.chars[0] == 0xFFFFFFFFu) {
        cell.width = 0;
    } else {
        for (int i = 0; i < TerminalCell::maxChars && source.chars[i]; ++i) cell.chars[i] = source.chars[i];
        cell.width = quint8(source.width);
    }
    cell.fg = encodeColor(source.fg, true);
    cell.bg = encodeColor(source.bg, false);
    // Dim has no flag of its own among these attributes, so it travels as a font number;
    // vtermCellFrom writes the same number back.
    cell.attributes = (source.attrs.bold ? TerminalCell::bold : 0) | (source.attrs.italic ? TerminalCell::italic : 0) |
                      (source.attrs.underline ? TerminalCell::underline : 0) |
                      (source.attrs.reverse ? TerminalCell::reverse : 0) |
                      (source.attrs.strike ? TerminalCell::strike : 0) |
                      (source.attrs.font == TerminalSequenceFilter::dimFont ? TerminalCell::dim : 0);
    return cell;
}

// The state machine leaves the second cell of a double-width character with the colours it
// had before; it takes those of its character, so the character's background is whole.
std::vector<TerminalCell> cellsFrom(const VTermScreenCell* source, int columns) {
    std::vector<TerminalCell> cells;
    cells.reserve(size_t(columns));
    for (int column = 0; column < columns; ++column) {
        TerminalCell cell = cellFrom(source[column]);
        // A width of 0 in the first column has no character to its left and keeps its own colours.
        if (cell.width == 0 && !cells.empty()) {
            cell.fg = cells.back().fg;
            cell.bg = cells.back().bg;
            cell.attributes = cells.back().attributes;
        }
        cells.push_back(cell);
    }
    return cells;
}

// Undoes encodeColor. The flags have to be tested before the colour bytes, since an indexed value
// keeps its index in the byte that otherwise holds blue.
VTermColor decodeColor(quint32 color, const VTermColor& fallback) {
    VTermColor result;
    if (color & TerminalCell::defaultColor)
        result = fallback;
    else if (color & TerminalCell::indexedColor)
        vterm_color_indexed(&result, quint8(color & 0xFF));
    else
        vterm_color_rgb(&result, quint8(color >> 16), quint8(color >> 8), quint8(color));
    return result;
}

// Undoes cellFrom for rows that go back into libvterm. The result starts zeroed, so a cell with
// fewer characters than the limit still ends its list with a zero.
VTermScreenCell vtermCellFrom(const TerminalCell& cell, const VTermColor& fg, const VTermColor& bg) {
    VTermScreenCell result{};
    if (cell.width == 0) {
        result.chars[0] = 0xFFFFFFFFu;
        result.width = 1;
    } else {
        for (int i = 0; i < TerminalCell::maxChars && cell.chars[i]; ++i) result.chars[i] = cell.chars[i];
        result.width = char(cell.width);
    }
    result.attrs.bold = (cell.attributes & TerminalCell::bold) != 0;
    result.attrs.italic = (cell.attributes & TerminalCell::italic) != 0;
    result.attrs.underline = (cell.attributes & TerminalCell::underline) != 0;
    result.attrs.reverse = (cell.attributes & TerminalCell::reverse) != 0;
    result.attrs.strike = (cell.attributes & TerminalCell::strike) != 0;
    result.attrs.font = (cell.attributes & TerminalCell::dim) != 0 ? TerminalSequenceFilter::dimFont : 0;
    result.fg = decodeColor(cell.fg, fg);
    result.bg = decodeColor(cell.bg, bg);
    return result;
}

// The 256-colour cube and grey ramp above the 16 ANSI colours.
QColor extendedColor(int index) {
    // Indexes 16 to 231 are 16 + 36 × red + 6 × green + blue, each 0 to 5, with levels 0, 95, 135,
    // 175, 215 and 255. Index 208 gives 192 in the cube, steps 5, 2 and 0, and so the colour 255,
    // 135, 0.
    if (index < 232) {
        const int cube = index - 16;
        const auto level = [](int v) { return v == 0 ? 0 : 55 + v * 40; };
        return QColor(level(cube / 36), level((cube / 6) % 6), level(cube % 6));
    }
    // The ramp runs from 8 at index 232 to 238 at index 255.
    const int grey = 8 + (index - 232) * 10;
    return QColor(grey, grey, grey);
}

}  // namespace

QString TerminalLine::text(Continuation continuation) const {
    QString result;
    result.reserve(qsizetype(cells.size()));
    for (const TerminalCell& cell : cells) {
        if (cell.width == 0) {
            // With Continuation::read the second half of a wide character takes a place in the
            // string as well. Characters outside the basic plane and combining marks still add
            // further units, so an index is not always a column.
            if (continuation == Continuation::read) result.append(QChar(0));
            continue;
        }
        // A cell nothing was printed in gives a null character, which tells it apart from a
        // printed space.
        if (!cell.chars[0]) {
            result.append(QChar(0));
            continue;
        }
        for (int i = 0; i < TerminalCell::maxChars && cell.chars[i]; ++i)
            result.append(QString::fromUcs4(&cell.chars[i], 1));
    }
    // Trailing blanks of both kinds go; those between words stay, null characters included.
    qsizetype end = result.size();
    while (end > 0 && (result[end - 1] == u' ' || result[end - 1] == QChar(0))) --end;
    result.truncate(end);
    return result;
}

// A wide character in the last two columns leaves a cell of width 0 at the end, which counts as
// full too.
bool TerminalLine::endsFull() const {
    return !cells.empty() && (cells.back().chars[0] != 0 || cells.back().width == 0);
}

// libvterm's calls back into the screen, with the screen itself as the user pointer. Returning 1
// tells libvterm the call was handled; popLine returns 0 when it has no line to give.
struct TerminalScreenCallbacks {
    static TerminalScreen& self(void* user) { return *static_cast<TerminalScreen*>(user); }

    static int damage(VTermRect rect, void* user) {
        TerminalScreen& screen = self(user);
        // The clamp matters while layOutAgain has grown libvterm beyond rows_: damage then names
        // rows that stale_ has no entry for.
        for (int row = std::max(0, rect.start_row); row < std::min(screen.rows_, rect.end_row); ++row)
            screen.stale_[size_t(row)] = true;
        if (screen.events.changed) screen.events.changed(rect.start_row, rect.end_row);
        return 1;
    }
    static int moveCursor(VTermPos pos, VTermPos, int visible, void* user) {
        TerminalScreen& screen = self(user);
        // Stored at once, although the report waits, because write() reads it at each line feed to
        // find the row whose line ends.
        screen.cursorRow_ = pos.row;
        screen.cursorColumn_ = pos.col;
        screen.cursorVisible_ = visible != 0;
        // Reported once per feed: the cursor moves with every character printed.
        screen.cursorMoved_ = true;
        return 1;
    }
    static int property(VTermProp property, VTermValue* value, void* user) {
        TerminalScreen& screen = self(user);
        // Titles come whole from the command scanner; the state machine's copy may be cut short.
        if (property == VTERM_PROP_CURSORVISIBLE) screen.cursorVisible_ = value->boolean != 0;
        // Acts on a real change only: entering twice would otherwise overwrite the primary
        // screen's saved line ends with those of the alternate screen.
        if (property == VTERM_PROP_ALTSCREEN && screen.alternateScreen_ != (value->boolean != 0)) {
            screen.alternateScreen_ = value->boolean != 0;
            if (screen.alternateScreen_) {
                screen.primaryLineEnds_ = std::exchange(screen.lineEnds_, std::vector<bool>(size_t(screen.rows_)));
            } else {
                screen.lineEnds_ = std::move(screen.primaryLineEnds_);
                // The screen may have changed height while the alternate one was shown.
                screen.lineEnds_.resize(size_t(screen.rows_));
            }
        }
        // libvterm numbers its mouse modes none, click, drag and move from 0 to 3.
        if (property == VTERM_PROP_MOUSE)
            screen.mouseMode_ = TerminalScreen::MouseMode(std::clamp(value->number, 0, 3));
        return 1;
    }
    static int bell(void* user) {
        TerminalScreen& screen = self(user);
        if (screen.events.bell) screen.events.bell();
        return 1;
    }
    static int pushLine(int columns, const VTermScreenCell* cells, void* user) {
        TerminalScreen& screen = self(user);
        // While lines are laid out again, the scrollback is already laid out.
        if (screen.reflowing_) return 1;
        auto line = std::make_shared<TerminalLine>();
        line->cells = cellsFrom(cells, columns);
        line->generation = screen.nextGeneration_++;
        // The top row leaves; a blank one comes in at the bottom.
        if (!screen.lineEnds_.empty()) {
            // The flag leaves with its row; otherwise every row still on screen would carry the
            // flag of the one above it.
            line->lineEnd = screen.lineEnds_.front();
            screen.lineEnds_.erase(screen.lineEnds_.begin());
            screen.lineEnds_.push_back(false);
        }
        screen.scrollback_.push_back(std::move(line));
        while (qsizetype(screen.scrollback_.size()) > screen.scrollbackLimit_) {
            screen.scrollback_.pop_front();
            // Keeps absolute numbers steady: once the first line goes, the new front of the
            // scrollback is absolute row 1, as it was before.
            ++screen.dropped_;
        }
        return 1;
    }
    static int popLine(int columns, VTermScreenCell* cells, void* user) {
        TerminalScreen& screen = self(user);
        // While lines are laid out again, the screen's new rows come in from the bottom up.
        if (screen.reflowing_) {
            // There is nothing left to hand over, and 0 makes libvterm stop asking.
            if (screen.incoming_.empty()) return 0;
            copyInto(screen, *screen.incoming_.back(), columns, cells);
            screen.incoming_.pop_back();
            return 1;
        }
        if (screen.scrollback_.empty()) return 0;
        const std::shared_ptr<TerminalLine> line = screen.scrollback_.back();
        // dropped_ stays as it is: the last scrollback line becomes the first screen row and keeps
        // its absolute number.
        screen.scrollback_.pop_back();
        // Only a growing screen takes lines back: its rows below stay.
        screen.lineEnds_.insert(screen.lineEnds_.begin(), line->lineEnd);
        copyInto(screen, *line, columns, cells);
        return 1;
    }
    // Fills every cell libvterm asked for: a shorter line is padded with blanks, a longer one is
    // cut at `columns`.
    static void copyInto(TerminalScreen& screen, const TerminalLine& line, int columns, VTermScreenCell* cells) {
        VTermColor fg;
        VTermColor bg;
        vterm_state_get_default_colors(screen.state_, &fg, &bg);
        for (int column = 0; column < columns; ++column) {
            cells[column] = column < int(line.cells.size()) ? vtermCellFrom(line.cells[size_t(column)], fg, bg)
                                                            : vtermCellFrom(TerminalCell(), fg, bg);
        }
    }
    static void output(const char* bytes, size_t length, void* user) {
        TerminalScreen& screen = self(user);
        // These are libvterm's own replies to the program. The bytes are copied, as the pointer
        // holds only during the call.
        if (screen.events.output) screen.events.output(QByteArray(bytes, qsizetype(length)));
    }
};

namespace {
// The order is that of libvterm's struct; the empty places are moverect and resize. Without
// moverect, scrolled rows are reported as damage and so become stale.
const VTermScreenCallbacks screenCallbacks = {
    &TerminalScreenCallbacks::damage, nullptr, &TerminalScreenCallbacks::moveCursor, &TerminalScreenCallbacks::property,
    &TerminalScreenCallbacks::bell,   nullptr, &TerminalScreenCallbacks::pushLine,   &TerminalScreenCallbacks::popLine};
}

TerminalScreen::TerminalScreen(int rows, int columns, int scrollbackLimit)
    : vterm_(vterm_new(std::max(1, rows), std::max(1, columns))), rows_(std::max(1, rows)),
      columns_(std::max(1, columns)), scrollbackLimit_(scrollbackLimit) {
    // The buffer exists before the state machine reports its first damage.
    lines_.resize(size_t(rows_));
    stale_.assign(size_t(rows_), true);
    lineEnds_.assign(size_t(rows_), false);
    for (auto& line : lines_) line = std::make_shared<TerminalLine>();
    vterm_set_utf8(vterm_, 1);
    // libvterm, like the lambdas below, keeps this pointer, so the screen has to stay at one
    // address for its whole life.
    vterm_output_set_callback(vterm_, &TerminalScreenCallbacks::output, this);
    screen_ = vterm_obtain_screen(vterm_);
    state_ = vterm_obtain_state(vterm_);
    vterm_screen_set_callbacks(screen_, &screenCallbacks, this);
    // One damage report per feed instead of one per cell.
    vterm_screen_set_damage_merge(screen_, VTERM_DAMAGE_SCREEN);
    // Without this libvterm ignores requests for the alternate screen.
    vterm_screen_enable_altscreen(screen_, 1);
    vterm_screen_reset(screen_, 1);
    osc_.onCommand = [this](const QByteArray& command) { operatingSystemCommand(command); };
    filtered_ = {[this](const QByteArray& bytes) { write(bytes); }, [this] { eraseScrollback(); },
                 [this](bool alternate) { switchScreen(alternate); }};
}

// Frees the screen and state objects too, which belong to the terminal they were obtained from.
TerminalScreen::~TerminalScreen() { vterm_free(vterm_); }

void TerminalScreen::feed(const char* bytes, qsizetype length) {
    if (length <= 0) return;
    bytesFed_ += length;
    // skipScrolledPast() may start only at the beginning of a line, and this is how it knows.
    afterLineFeed_ = bytes[length - 1] == '\n';
    osc_.scan(bytes, length);
    sequences_.filter(bytes, length, filtered_);
    // Merged damage stays inside libvterm until it is flushed, so without this the rows would not
    // become stale.
    vterm_screen_flush_damage(screen_);
    if (cursorMoved_) {
        cursorMoved_ = false;
        if (events.changed) events.changed(cursorRow_, cursorRow_ + 1);
    }
}

// Passes over output that would scroll away unseen and returns how many bytes it took; 0 means
// they have to be fed as usual. It holds back on the alternate screen, in mid-line, inside an
// unfinished sequence, and when margins confine scrolling to part of the screen.
qsizetype TerminalScreen::skipScrolledPast(const char* bytes, qsizetype length) {
    if (alternateScreen_ || !afterLineFeed_ || !sequences_.atRest() || sequences_.sideMargins() ||
        !scrollsWholeScreen())
        return 0;
    const TerminalSkip skip = TerminalSkip::find(bytes, length, {rows_, columns_, scrollbackLimit_, cursorColumn_});
    if (skip.bytes == 0) return 0;
    bytesFed_ += skip.bytes;
    // Absolute rows count the skipped lines as lines that came and were dropped.
    dropped_ += skip.lines;
    // The skipped text may have changed colours or attributes, and the text after it has to start
    // with them in effect.
    sequences_.filter(skip.renditions.constData(), skip.renditions.size(), filtered_);
    return skip.bytes;
}

// The margins are kept as the sequence's own text, counted from 1, where a missing number or 0
// means the screen's edge. With 24 rows, "1;24" and "1" scroll the whole screen, while "2;24" and
// "1;10" do not.
bool TerminalScreen::scrollsWholeScreen() const {
    const QByteArray& margins = sequences_.scrollMargins();
    if (margins.isEmpty()) return true;
    const QList<QByteArray> numbers = margins.split(';');
    const int top = numbers[0].toInt();
    const int bottom = numbers.size() > 1 ? numbers[1].toInt() : 0;
    return top <= 1 && (bottom <= 0 || bottom >= rows_);
}

void TerminalScreen::write(const QByteArray& filtered) {
    // The state machine keeps a stack array as long as the text it is handed: small pieces.
    // Each ends at a line feed, so the row the feed leaves is known: a full row before a
    // line feed ends its line, one that filled up without one wraps.
    constexpr qsizetype piece = 4096;
    for (qsizetype offset = 0; offset < filtered.size();) {
        const qsizetype feed = filtered.indexOf('\n', offset);
        // Stops at the piece size, the end of the text or the next line feed, whichever is first:
        // 10,000 bytes without a line feed go in as 4096, 4096 and 1808.
        const qsizetype end = std::min({offset + piece, filtered.size(), feed < 0 ? filtered.size() : feed});
        if (end > offset) vterm_input_write(vterm_, filtered.constData() + offset, size_t(end - offset));
        if (end == feed) {
            // Has to come before the line feed is written, which moves the cursor and, on the
            // bottom row, shifts all the flags up by one.
            if (cursorRow_ >= 0 && cursorRow_ < int(lineEnds_.size())) lineEnds_[size_t(cursorRow_)] = true;
            vterm_input_write(vterm_, "\n", 1);
            offset = end + 1;
        } else {
            offset = end;
        }
    }
}

// Expects to be called before libvterm enters the alternate screen and after it has left it; the
// checks on alternateScreen_ return otherwise. The primary rows are saved on the way in and laid
// out again on the way back, if the size changed meanwhile.
void TerminalScreen::switchScreen(bool alternate) {
    if (alternate) {
        if (alternateScreen_) return;
        vterm_screen_flush_damage(screen_);
        primaryRows_.clear();
        for (int row = 0; row < rows_; ++row) {
            refresh(row);
            // A copy, because refresh() writes the alternate screen's cells into the same line
            // objects.
            primaryRows_.push_back(std::make_shared<TerminalLine>(*lines_[size_t(row)]));
        }
        primaryCursorRow_ = cursorRow_;
        primaryCursorColumn_ = cursorColumn_;
        primaryResized_ = false;
        return;
    }
    if (alternateScreen_) return;
    std::vector<std::shared_ptr<TerminalLine>> rows = std::exchange(primaryRows_, {});
    // At an unchanged size libvterm's own primary screen is still right, and the saved rows are
    // simply let go.
    if (!std::exchange(primaryResized_, false) || rows.empty()) return;
    lines_.assign(size_t(rows_), nullptr);
    for (auto& line : lines_) line = std::make_shared<TerminalLine>();
    stale_.assign(size_t(rows_), true);
    layOutAgain(std::move(rows), primaryCursorRow_, primaryCursorColumn_);
}

void TerminalScreen::resize(int rows, int columns) {
    rows = std::max(1, rows);
    columns = std::max(1, columns);
    if (rows == rows_ && columns == columns_) return;
    const int oldRows = rows_;
    // The alternate screen's program draws itself again at the new size; the primary screen is
    // laid out again when it returns.
    const bool reflow = columns != columns_ && !alternateScreen_;
    if (alternateScreen_ && !primaryRows_.empty()) primaryResized_ = true;
    std::vector<std::shared_ptr<TerminalLine>> screenRows;
    if (reflow)
        for (int row = 0; row < oldRows; ++row) {
            // The rows have to be read before rows_ and columns_ change, while libvterm still has
            // the old size.
            refresh(row);
            screenRows.push_back(lines_[size_t(row)]);
        }
    // Set before libvterm is resized, so the damage it reports meanwhile falls into lists of the
    // new size.
    rows_ = rows;
    columns_ = columns;
    // Fresh line objects: the old ones described rows of another width.
    lines_.assign(size_t(rows), nullptr);
    for (auto& line : lines_) line = std::make_shared<TerminalLine>();
    stale_.assign(size_t(rows), true);
    if (reflow) {
        layOutAgain(std::move(screenRows), cursorRow_, cursorColumn_);
    } else {
        // When only the height changes, libvterm moves lines to and from the scrollback itself
        // through pushLine and popLine.
        vterm_set_size(vterm_, rows, columns);
        lineEnds_.resize(size_t(rows));
    }
    vterm_screen_flush_damage(screen_);
}

// Joins scrollback and screen, wraps them at columns_, splits them again and loads the screen part
// into libvterm. Absolute numbers may come to name other text here: a line that now takes two rows
// moves those after it down by one.
void TerminalScreen::layOutAgain(std::vector<std::shared_ptr<TerminalLine>> screenRows, int cursorRow,
                                 int cursorColumn) {
    const int oldRows = int(screenRows.size());
    const auto blank = [](const std::shared_ptr<TerminalLine>& line) {
        return std::all_of(line->cells.begin(), line->cells.end(),
                           [](const TerminalCell& c) { return c == TerminalCell(); });
    };
    // Blank rows below the text are not content and would push real lines into the scrollback. The
    // cursor's row stays even when blank.
    int lastUsed = oldRows - 1;
    while (lastUsed > cursorRow && blank(screenRows[size_t(lastUsed)])) --lastUsed;
    const bool screenFull = lastUsed == oldRows - 1;
    screenRows.resize(size_t(lastUsed + 1));
    std::vector<std::shared_ptr<TerminalLine>> old(scrollback_.begin(), scrollback_.end());
    const auto firstOnScreen = qsizetype(old.size());
    old.insert(old.end(), screenRows.begin(), screenRows.end());
    const TerminalReflow laid =
        reflowRows(old, {firstOnScreen + cursorRow, cursorColumn}, firstOnScreen, columns_, nextGeneration_);
    const auto count = qsizetype(laid.rows.size());
    // The screen keeps its first line at the top while the rest fits below it; a screen
    // filled to the bottom stays filled, taking lines back from the scrollback.
    qsizetype top = screenFull ? count - rows_ : laid.markRow;
    // With 24 rows, 30 laid out and the old top at 10, the 20 rows left fit and the top stays.
    // With the old top at 2, 28 would not fit and the top becomes 6.
    if (count - top > rows_) top = count - rows_;
    // A full screen that shrank to fewer rows than it shows would give a negative top, and the
    // upper bound keeps the cursor's row from ending up in the scrollback.
    top = std::clamp<qsizetype>(top, 0, laid.cursor.row);

    scrollback_.assign(laid.rows.begin(), laid.rows.begin() + top);
    while (qsizetype(scrollback_.size()) > scrollbackLimit_) {
        scrollback_.pop_front();
        ++dropped_;
    }
    incoming_.assign(laid.rows.begin() + top, laid.rows.begin() + std::min(count, top + rows_));
    while (qsizetype(incoming_.size()) < rows_) incoming_.push_back(std::make_shared<TerminalLine>());
    // Rebuilt from the rows themselves, since pushLine and popLine leave the flags alone during
    // the reload.
    lineEnds_.clear();
    for (const auto& line : incoming_) lineEnds_.push_back(line->lineEnd);
    // The state machine keeps its modes and cursor; only its cells change. Its screen is
    // erased, grown by the new rows (which it takes from the top through the scrollback
    // callback), the cursor placed, and the erased rows below cut off again.
    reflowing_ = true;
    const auto command = [this](const QByteArray& bytes) {
        vterm_input_write(vterm_, bytes.constData(), size_t(bytes.size()));
    };
    int machineRows = 0;
    int machineColumns = 0;
    // Asks libvterm, because rows_ already holds the new height.
    vterm_get_size(vterm_, &machineRows, &machineColumns);
    command("\033[2J");
    // From 24 rows to 30, libvterm grows to 54: the 30 incoming rows enter above the 24 erased
    // ones, which the second call cuts off.
    vterm_set_size(vterm_, machineRows + rows_, columns_);
    // Positions count from 1. The cursor moves before the cut, as libvterm scrolls rows off the
    // top to keep a cursor that stands too low, and those would be lost here.
    command("\033[" + QByteArray::number(laid.cursor.row - top + 1) + ';' + QByteArray::number(laid.cursor.column + 1) +
            'H');
    vterm_set_size(vterm_, rows_, columns_);
    incoming_.clear();
    reflowing_ = false;
}

void TerminalScreen::eraseScrollback() {
    // Absolute rows keep their numbers: the erased lines count as dropped.
    dropped_ += qint64(scrollback_.size());
    scrollback_.clear();
}

void TerminalScreen::refresh(int row) {
    // Done for fresh rows as well: a line feed can end a line without damaging any of its cells.
    lines_[size_t(row)]->lineEnd = lineEnds_[size_t(row)];
    if (!stale_[size_t(row)]) return;
    stale_[size_t(row)] = false;
    std::vector<VTermScreenCell> source(static_cast<size_t>(columns_));
    for (int column = 0; column < columns_; ++column)
        vterm_screen_get_cell(screen_, VTermPos{row, column}, &source[size_t(column)]);
    std::vector<TerminalCell> cells = cellsFrom(source.data(), columns_);
    TerminalLine& line = *lines_[size_t(row)];
    // Redrawing the same text keeps the generation, so a row counts as changed only when its cells
    // differ. Generation 0 marks a line that was never filled.
    if (cells == line.cells && line.generation != 0) return;
    line.cells = std::move(cells);
    line.generation = nextGeneration_++;
}

// The line object is shared and refreshed in place, so a pointer kept by the caller can show later
// contents.
std::shared_ptr<const TerminalLine> TerminalScreen::screenLine(int row) {
    if (row < 0 || row >= rows_) return nullptr;
    refresh(row);
    return lines_[size_t(row)];
}

std::shared_ptr<const TerminalLine> TerminalScreen::absoluteLine(qint64 row) {
    if (row < dropped_) return nullptr;
    const qint64 inScrollback = row - dropped_;
    if (inScrollback < qint64(scrollback_.size())) return scrollback_[size_t(inScrollback)];
    const qint64 screenRow = inScrollback - qint64(scrollback_.size());
    return screenRow < rows_ ? screenLine(int(screenRow)) : nullptr;
}

// The oldest row still kept has nothing above it and counts as the start of a line.
bool TerminalScreen::wrapped(qint64 row) {
    const auto above = absoluteLine(row - 1);
    return above && above->wraps();
}

// Cells hold default and palette colours as references, so rows already read take the new colours
// at the next resolve(). libvterm gets the first 16 palette entries only.
void TerminalScreen::setColors(const QColor& foreground, const QColor& background, const QList<QColor>& palette) {
    foreground_ = foreground;
    background_ = background;
    palette_ = palette;
    VTermColor fg;
    VTermColor bg;
    vterm_color_rgb(&fg, quint8(foreground.red()), quint8(foreground.green()), quint8(foreground.blue()));
    vterm_color_rgb(&bg, quint8(background.red()), quint8(background.green()), quint8(background.blue()));
    vterm_state_set_default_colors(state_, &fg, &bg);
    for (int index = 0; index < palette.size() && index < 16; ++index) {
        VTermColor color;
        const QColor& c = palette[index];
        vterm_color_rgb(&color, quint8(c.red()), quint8(c.green()), quint8(c.blue()));
        vterm_state_set_palette_color(state_, index, &color);
    }
}

QColor TerminalScreen::resolve(quint32 color, bool foreground) const {
    if (color & TerminalCell::defaultColor) return foreground ? foreground_ : background_;
    if (color & TerminalCell::indexedColor) {
        const int index = int(color & 0xFF);
        // A palette longer than 16 overrides the cube and grey ramp as well; an ANSI colour the
        // palette lacks falls back to the default colour.
        if (index < palette_.size()) return palette_[index];
        if (index < 16) return foreground ? foreground_ : background_;
        return extendedColor(index);
    }
    return QColor(int((color >> 16) & 0xFF), int((color >> 8) & 0xFF), int(color & 0xFF));
}

// Splits a command at its first semicolon, so a title may contain further ones. Commands without a
// case here go to events.proprietary whole, number included.
void TerminalScreen::operatingSystemCommand(const QByteArray& command) {
    const qsizetype separator = command.indexOf(';');
    const QByteArray number = separator < 0 ? command : command.first(separator);
    const QByteArray payload = separator < 0 ? QByteArray() : command.sliced(separator + 1);
    if (number == "0" || number == "2") {
        if (events.title) events.title(QString::fromUtf8(payload));
    } else if (number == "1") {
        // The icon name; nothing shows it.
    } else if (number == "7") {
        const QUrl url(QString::fromUtf8(payload));
        // Only the path is passed on, percent-decoded, so %20 arrives as a space; the host is
        // dropped.
        if (url.isValid() && url.scheme() == u"file" && events.directory)
            events.directory(url.path(QUrl::FullyDecoded));
    } else if (number == "52") {
        // The payload names a selection, then the data: "c;aGk=" copies "hi", and "?" in place of
        // the data asks to read the clipboard. The selection name is ignored, and a payload
        // without a semicolon does nothing.
        const qsizetype data = payload.indexOf(';');
        const QByteArray content = data < 0 ? QByteArray() : payload.sliced(data + 1);
        if (content == "?") {
            if (events.clipboardRead) events.clipboardRead();
        } else if (data >= 0) {
            const auto decoded = QByteArray::fromBase64Encoding(content);
            if (decoded && events.clipboardCopy) events.clipboardCopy(*decoded);
        }
    } else if (number == "8") {
        // Hyperlink marks: links are found in the text when clicked.
    } else if (events.proprietary) {
        events.proprietary(command);
    }
}
