#pragma once

#include <QByteArray>
#include <functional>

// Reads a terminal's byte stream before the state machine does and changes what that machine
// would lose: it keeps no faint intensity, so faint (SGR 2) becomes alternative font 1, which
// cells carry and the view draws dim, and normal intensity (SGR 22) ends both; it does not
// erase the scrollback (CSI 3 J, sent by `clear`), which is reported here at its place in the
// stream; and it reports the switches to and from the alternate screen (modes 47, 1047, 1049)
// at theirs, while the primary screen can still be read. A sequence split between two reads is
// held until its end arrives.
class TerminalSequenceFilter {
public:
    static constexpr int dimFont = 1;
    // A longer sequence is passed on as it is.
    static constexpr qsizetype maxSequence = 128;

    struct Handlers {
        // The bytes, in order.
        std::function<void(const QByteArray&)> feed;
        // After the bytes before the erase were fed.
        std::function<void()> eraseScrollback;
        // Called with true before a switch to the alternate screen is fed, with false after a
        // switch back was.
        std::function<void(bool alternate)> alternateScreen;
    };

    void filter(const char* bytes, qsizetype length, const Handlers& handlers);

    // The parameters of a select-graphic-rendition sequence with faint written as the font.
    static QByteArray rewriteRendition(const QByteArray& parameters);

    // No sequence or string is open: the next byte starts afresh in every reader of the stream.
    bool atRest() const { return state_ == State::normal && !inString_ && !sequenceCut_; }
    // The parameters of the last top and bottom margins set (empty: none, or reset since), and
    // whether left and right margins may be in force.
    const QByteArray& scrollMargins() const { return scrollMargins_; }
    bool sideMargins() const { return sideMargins_; }

private:
    enum class State { normal, escape, sequence };
    void readSequence(const QByteArray& parameters, char finalByte);

    State state_ = State::normal;
    QByteArray sequence_;
    // A device-control, command or privacy string is open: its bytes are not output.
    bool inString_ = false;
    // A control character came inside a sequence; the state machine may still be reading it.
    bool sequenceCut_ = false;
    QByteArray scrollMargins_;
    bool sideMargins_ = false;
};
