#pragma once

#include <QByteArray>
#include <memory>

class PtySession;

// A terminal's input (keys, pastes, the local API's text) written in order on a thread of its
// own, so a program that does not read never holds up the window. Cancelling drops what still
// waits, the rest of a paste included; the thread ends by itself once the write in progress
// returns, which the session's kill makes it do. Main thread only.
class TerminalInputWriter {
public:
    // A paste is written in pieces of this size, so a cancel stops it between two of them.
    static constexpr qsizetype pieceSize = 4096;

    TerminalInputWriter();
    ~TerminalInputWriter();
    TerminalInputWriter(const TerminalInputWriter&) = delete;
    TerminalInputWriter& operator=(const TerminalInputWriter&) = delete;

    void write(const std::shared_ptr<PtySession>& session, const QByteArray& bytes);
    void cancel();

private:
    struct Queue;
    const std::shared_ptr<Queue> queue_;
};
