#pragma once

#include <QByteArray>
#include <functional>

// Finds the operating-system commands (ESC ] … BEL or ESC \) in a terminal's byte stream, of
// any length up to a bound, and hands each one's content over whole. The state machine
// emulator keeps only a short string buffer, which would cut titles, folders and clipboard
// contents short; this scanner reads the same bytes beside it.
class TerminalOscScanner {
public:
    // A command longer than this is dropped whole.
    static constexpr qsizetype maxLength = 1 << 20;

    std::function<void(const QByteArray& command)> onCommand;

    void scan(const char* bytes, qsizetype length);

private:
    enum class State { normal, escape, command, commandEscape };
    State state_ = State::normal;
    QByteArray command_;
    bool overflow_ = false;
};
