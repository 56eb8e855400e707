/*
 * Scans the terminal's output with a small state machine that holds back an escape sequence until
 * its final byte. filter() gathers bytes and passes them to handlers.feed in stream order,
 * flushing early where another handler must run at an exact point. The state and the held bytes
 * outlast a call, so one filter serves one stream. readSequence() follows the margins from
 * completed sequences.
 */
#include "panes/TerminalSequenceFilter.h"

#include <QByteArrayList>

namespace {

constexpr char escape = '\033';

bool onlyParameters(const QByteArray& text) {
    // A prefix such as ? or > makes this false, which keeps private sequences out of the rendition
    // rewrite. An empty text passes, as in ESC [ m.
    for (const char c : text)
        if (!((c >= '0' && c <= '9') || c == ';' || c == ':')) return false;
    return true;
}

// A private mode set or reset that switches between the primary and the alternate screen.
bool switchesScreen(const QByteArray& parameters) {
    if (!parameters.startsWith('?')) return false;
    // One sequence may carry several modes: "?25;1049" counts as a switch.
    const QByteArrayList modes = parameters.sliced(1).split(';');
    return modes.contains("47") || modes.contains("1047") || modes.contains("1049");
}

}  // namespace

QByteArray TerminalSequenceFilter::rewriteRendition(const QByteArray& parameters) {
    const QByteArrayList list = parameters.split(';');
    QByteArrayList out;
    for (qsizetype i = 0; i < list.size(); ++i) {
        const QByteArray& parameter = list[i];
        if (parameter == "38" || parameter == "48" || parameter == "58") {
            // A colour's own numbers follow it (5;n or 2;r;g;b): a 2 there is no faint.
            out << parameter;
            if (i + 1 < list.size()) {
                // In "38;5;2;2" the 5 and the first 2 are copied with the colour, and the last 2
                // becomes 11. The bounds checks cover a colour cut short. A colon form such as
                // "38:5:2" is a single parameter and passes whole.
                const qsizetype more = list[i + 1] == "5" ? 2 : list[i + 1] == "2" ? 4 : 1;
                for (qsizetype k = 0; k < more && i + 1 < list.size(); ++k) out << list[++i];
            }
        } else if (parameter == "2" || parameter == "02") {
            out << QByteArray::number(10 + dimFont);
        } else if (parameter == "22") {
            // 10 selects the primary font again; without it the text would stay dim.
            out << parameter << "10";
        } else {
            out << parameter;
        }
    }
    return out.join(';');
}

void TerminalSequenceFilter::readSequence(const QByteArray& parameters, char finalByte) {
    sequenceCut_ = false;
    // Empty parameters reset the margins and are stored as such.
    if (finalByte == 'r' && onlyParameters(parameters)) scrollMargins_ = parameters;
    // A soft reset (CSI ! p) clears the margins.
    if (finalByte == 'p' && parameters == "!") {
        scrollMargins_.clear();
        sideMargins_ = false;
    }
    if ((finalByte == 'h' || finalByte == 'l') && parameters.startsWith('?') &&
        parameters.sliced(1).split(';').contains("69"))
        sideMargins_ = finalByte == 'h';
}

void TerminalSequenceFilter::filter(const char* bytes, qsizetype length, const Handlers& handlers) {
    QByteArray out;
    out.reserve(length + 16);
    for (qsizetype at = 0; at < length; ++at) {
        const char c = bytes[at];
        switch (state_) {
            case State::normal:
                if (c == escape) {
                    state_ = State::escape;
                    sequence_ = QByteArray(1, escape);
                    sequenceCut_ = false;
                } else {
                    if (c == '\a') inString_ = false;
                    // The final byte of a sequence a control character cut.
                    if (c >= 0x40 && c <= 0x7E) sequenceCut_ = false;
                    out.append(c);
                }
                break;
            case State::escape:
                if (c == '[') {
                    state_ = State::sequence;
                    sequence_.append(c);
                } else if (c == escape) {
                    // The earlier escape is passed on and the new one held in its place; sequence_
                    // already contains just that byte.
                    out.append(sequence_);
                } else {
                    if (c == '\\') {
                        inString_ = false;
                    } else if (c == 'P' || c == ']' || c == 'X' || c == '^' || c == '_') {
                        inString_ = true;
                    } else if (c == 'c') {
                        // A full reset.
                        scrollMargins_.clear();
                        sideMargins_ = false;
                    }
                    out.append(sequence_);
                    out.append(c);
                    state_ = State::normal;
                }
                break;
            case State::sequence: {
                const auto byte = static_cast<unsigned char>(c);
                if (byte < 0x20 || byte > 0x7E || sequence_.size() >= maxSequence) {
                    // Not a sequence this filter reads: passed on, and the byte read afresh.
                    sequenceCut_ = true;
                    out.append(sequence_);
                    state_ = State::normal;
                    // The loop's own step then returns to this byte. For a sequence held from an
                    // earlier call, `at` may go from 0 to -1 and back, so it must be signed.
                    --at;
                    break;
                }
                sequence_.append(c);
                if (byte < 0x40) break;
                state_ = State::normal;
                // Drops ESC, [ and the final byte: ESC [ 1 ; 2 m leaves "1;2".
                const QByteArray parameters = sequence_.sliced(2, sequence_.size() - 3);
                readSequence(parameters, c);
                if (c == 'm' && onlyParameters(parameters)) {
                    out.append("\033[" + rewriteRendition(parameters) + 'm');
                } else if (c == 'J' && parameters == "3") {
                    out.append(sequence_);
                    handlers.feed(out);
                    out.clear();
                    handlers.eraseScrollback();
                } else if (c == 'h' && switchesScreen(parameters)) {
                    // The switch itself waits in `out` while the handler runs, so the primary
                    // screen is still there to read. The filter does not track which screen shows:
                    // a repeated switch calls the handler again.
                    handlers.feed(out);
                    out = sequence_;
                    handlers.alternateScreen(true);
                } else if (c == 'l' && switchesScreen(parameters)) {
                    // Here the sequence is fed first, so the handler finds the state machine back
                    // on the primary screen.
                    out.append(sequence_);
                    handlers.feed(out);
                    out.clear();
                    handlers.alternateScreen(false);
                } else {
                    out.append(sequence_);
                }
                break;
            }
        }
    }
    // A sequence still open stays in sequence_ for the next call.
    if (!out.isEmpty()) handlers.feed(out);
}
