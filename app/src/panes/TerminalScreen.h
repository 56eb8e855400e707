#pragma once

#include <QByteArray>
#include <QColor>
#include <QList>
#include <QString>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

#include "panes/TerminalOscScanner.h"
#include "panes/TerminalSequenceFilter.h"

struct VTerm;
struct VTermScreen;
struct VTermState;

// One cell as drawn: its characters, width and attributes, its colours as the program set
// them (default, palette index or RGB), resolved against the palette only when drawn.
struct TerminalCell {
    static constexpr int maxChars = 6;
    static constexpr quint32 defaultColor = 1u << 31;
    static constexpr quint32 indexedColor = 1u << 30;
    enum Attribute : quint8 { bold = 1, italic = 2, underline = 4, reverse = 8, strike = 16, dim = 32 };

    char32_t chars[maxChars] = {};
    quint32 fg = defaultColor;
    quint32 bg = defaultColor;
    // 2 for a double-width character; 0 for the cell that follows one.
    quint8 width = 1;
    quint8 attributes = 0;

    bool operator==(const TerminalCell&) const = default;
};

// One line of the buffer. Its identity lasts while it is on the screen or in the
// scrollback; `generation` changes whenever its content does.
struct TerminalLine {
    std::vector<TerminalCell> cells;
    quint64 generation = 0;
    // The program ended its line on this row (a line feed), however full the row is.
    bool lineEnd = false;

    enum class Continuation { skip, read };
    // The characters with trailing blanks trimmed; empty cells are NUL characters. The cell
    // after a double-width character is skipped, or read as a NUL.
    QString text(Continuation continuation = Continuation::skip) const;
    // The last column holds a character.
    bool endsFull() const;
    // The program's line goes on in the next row: this one filled up without a line feed.
    bool wraps() const { return endsFull() && !lineEnd; }
};

// The xterm state machine (libvterm) with our own buffer around it: the screen's lines, a
// scrollback that keeps each line's identity and counts the lines it dropped, and what the
// program reports through escape sequences. Main thread only.
class TerminalScreen {
public:
    struct Events {
        std::function<void(const QByteArray&)> output;  // bytes for the program: keys, answers
        std::function<void(const QString&)> title;
        std::function<void(const QString&)> directory;  // OSC 7, as a local path
        std::function<void()> bell;
        std::function<void(const QByteArray&)> clipboardCopy;  // OSC 52, decoded
        std::function<void()> clipboardRead;
        std::function<void(const QByteArray&)> proprietary;  // any other OSC, whole
        std::function<void(int firstRow, int endRow)> changed;  // screen rows drawn anew
    };

    TerminalScreen(int rows, int columns, int scrollbackLimit);
    ~TerminalScreen();
    TerminalScreen(const TerminalScreen&) = delete;
    TerminalScreen& operator=(const TerminalScreen&) = delete;

    Events events;

    void feed(const char* bytes, qsizetype length);
    void feed(const QByteArray& bytes) { feed(bytes.constData(), bytes.size()); }
    void feedText(const QString& text) { feed(text.toUtf8()); }
    // Takes the part of output about to be fed that would only scroll past the scrollback
    // without parsing its text (`TerminalSkip`), when the stream allows; returns how many of
    // the bytes that was. The rest is then fed as usual.
    qsizetype skipScrolledPast(const char* bytes, qsizetype length);
    // A change of width lays the lines out again: a wrapped line keeps all of its text.
    void resize(int rows, int columns);

    int rows() const { return rows_; }
    int columns() const { return columns_; }
    int scrollbackLimit() const { return scrollbackLimit_; }
    qsizetype scrollbackCount() const { return qsizetype(scrollback_.size()); }
    // Lines that left the scrollback for good.
    qint64 droppedLines() const { return dropped_; }
    qint64 bytesFed() const { return bytesFed_; }

    // Absolute rows count from the first line the terminal produced: the scrollback, then the
    // screen. Null for a row that was dropped or does not exist yet.
    std::shared_ptr<const TerminalLine> absoluteLine(qint64 row);
    std::shared_ptr<const TerminalLine> screenLine(int row);
    // The absolute row continues the row above it.
    bool wrapped(qint64 row);
    qint64 firstScreenRow() const { return dropped_ + qint64(scrollback_.size()); }

    int cursorRow() const { return cursorRow_; }
    int cursorColumn() const { return cursorColumn_; }
    bool cursorVisible() const { return cursorVisible_; }
    bool alternateScreen() const { return alternateScreen_; }
    // The mouse events the program asked for.
    enum class MouseMode { none, clicks, drags, moves };
    MouseMode mouseMode() const { return mouseMode_; }

    // Colours: the default pair and the 16 ANSI colours; cells resolve against them.
    void setColors(const QColor& foreground, const QColor& background, const QList<QColor>& palette);
    QColor resolve(quint32 color, bool foreground) const;

    // Keys and pasted text, encoded for the program by the current terminal modes.
    bool key(int qtKey, Qt::KeyboardModifiers modifiers, const QString& text);
    // Text an input method composed, as typed.
    void type(const QString& text);
    void paste(const QString& text);
    // Mouse reports in the program's mode: the pointer on a screen cell, then a button
    // (1 to 3; 4 and 5 the wheel up and down) pressed or released.
    void mouseMove(int row, int column, Qt::KeyboardModifiers modifiers);
    void mouseButton(int button, bool pressed, Qt::KeyboardModifiers modifiers);

private:
    friend struct TerminalScreenCallbacks;

    void operatingSystemCommand(const QByteArray& command);
    void refresh(int row);
    // Filtered bytes into the state machine.
    void write(const QByteArray& filtered);
    void eraseScrollback();
    // The top and bottom margins leave the whole screen to scroll.
    bool scrollsWholeScreen() const;
    // Before a switch to the alternate screen, after one back to the primary screen.
    void switchScreen(bool alternate);
    // Lays the scrollback and the given screen rows out again at the current width, into a
    // screen of the current size, with the cursor where it stood among those rows.
    void layOutAgain(std::vector<std::shared_ptr<TerminalLine>> screenRows, int cursorRow, int cursorColumn);

    VTerm* vterm_;
    VTermScreen* screen_;
    VTermState* state_;
    TerminalOscScanner osc_;
    TerminalSequenceFilter sequences_;
    TerminalSequenceFilter::Handlers filtered_;
    int rows_;
    int columns_;
    const int scrollbackLimit_;
    std::deque<std::shared_ptr<TerminalLine>> scrollback_;
    std::vector<std::shared_ptr<TerminalLine>> lines_;
    std::vector<bool> stale_;
    // Per screen row: a line feed left it (`TerminalLine::lineEnd`). The primary screen's
    // marks wait while the alternate screen shows.
    std::vector<bool> lineEnds_;
    std::vector<bool> primaryLineEnds_;
    // The state machine cuts the primary screen's rows to every size it is given while the
    // alternate screen shows: they are kept as they were when it came, with the cursor, and laid
    // out again when the primary screen returns after a change of size.
    std::vector<std::shared_ptr<TerminalLine>> primaryRows_;
    int primaryCursorRow_ = 0;
    int primaryCursorColumn_ = 0;
    bool primaryResized_ = false;
    // While set, the state machine's scrollback callbacks serve the lines laid out again.
    bool reflowing_ = false;
    std::vector<std::shared_ptr<TerminalLine>> incoming_;
    qint64 dropped_ = 0;
    qint64 bytesFed_ = 0;
    bool afterLineFeed_ = true;
    quint64 nextGeneration_ = 1;
    int cursorRow_ = 0;
    int cursorColumn_ = 0;
    bool cursorVisible_ = true;
    bool cursorMoved_ = false;
    bool alternateScreen_ = false;
    MouseMode mouseMode_ = MouseMode::none;
    QColor foreground_;
    QColor background_;
    QList<QColor> palette_;
};
