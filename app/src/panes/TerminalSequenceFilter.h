#pragma once

#include <QByteArray>
#include <functional>

// Reads a terminal's byte stream before the state machine does and changes what that machine
// would lose: it keeps no faint intensity, so faint (SGR 2) becomes alternative font 1, which
// cells carry and the view draws dim, and normal intensity (SGR 22) ends both; and it does not
// erase the scrollback (CSI 3 J, sent by `clear`), which is reported here at its place in the
// stream. A sequence split between two reads is held until its end arrives.
class TerminalSequenceFilter {
public:
    static constexpr int dimFont = 1;
    // A longer sequence is passed on as it is.
    static constexpr qsizetype maxSequence = 128;

    // `feed` gets the bytes in order; `eraseScrollback` runs after the bytes before it were fed.
    void filter(const char* bytes, qsizetype length, const std::function<void(const QByteArray&)>& feed,
                const std::function<void()>& eraseScrollback);

    // The parameters of a select-graphic-rendition sequence with faint written as the font.
    static QByteArray rewriteRendition(const QByteArray& parameters);

private:
    enum class State { normal, escape, sequence };
    State state_ = State::normal;
    QByteArray sequence_;
};
