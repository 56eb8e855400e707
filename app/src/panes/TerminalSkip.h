#pragma once

#include <QByteArray>
#include <QtGlobal>

// Most of a flood of output scrolls through the scrollback without ever being seen. A prefix of
// plain lines (text, carriage returns, line feeds and colour changes) that at least
// `2 × rows + scrollbackLimit` further plain lines follow leaves nothing behind but its colour
// changes and the count of its line feeds: the lines after it push it, and all the screen held,
// out of the scrollback. No row of these lines may fill up, so each line feed is one row, and a
// carriage return after the prefix puts the cursor where it would have stood.
struct TerminalSkip {
    struct Screen {
        int rows = 0;
        int columns = 0;
        int scrollbackLimit = 0;
        int cursorColumn = 0;
    };

    // The prefix that may be skipped; 0 when none may.
    qsizetype bytes = 0;
    // Its line feeds.
    qint64 lines = 0;
    // Its select-graphic-rendition sequences, in order.
    QByteArray renditions;

    // For output that starts where the screen's state machine is at rest (no sequence or string
    // open) on the primary screen, with no margins set.
    static TerminalSkip find(const char* bytes, qsizetype length, const Screen& screen);
};
