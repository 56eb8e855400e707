/*
 * Walks a byte stream one character at a time and reports each complete operating-system command.
 * State and collected text persist between calls, so a command split over two chunks is still
 * found whole.
 */
#include "panes/TerminalOscScanner.h"

void TerminalOscScanner::scan(const char* bytes, qsizetype length) {
    for (qsizetype i = 0; i < length; ++i) {
        const char c = bytes[i];
        switch (state_) {
            case State::normal:
                if (c == '\033') state_ = State::escape;
                break;
            case State::escape:
                if (c == ']') {
                    state_ = State::command;
                    command_.clear();
                    overflow_ = false;
                } else {
                    // After a repeated ESC the second one may still open a command.
                    state_ = c == '\033' ? State::escape : State::normal;
                }
                break;
            case State::command:
                if (c == '\a') {
                    state_ = State::normal;
                    if (!overflow_ && onCommand) onCommand(command_);
                } else if (c == '\033') {
                    state_ = State::commandEscape;
                } else if (c == '\x18' || c == '\x1a') {
                    // CAN and SUB abort the command, and nothing is reported.
                    state_ = State::normal;
                } else if (command_.size() < maxLength) {
                    command_.append(c);
                } else {
                    // Scanning goes on to the terminator, so the rest of an oversized command is
                    // not taken for ordinary output.
                    overflow_ = true;
                }
                break;
            case State::commandEscape:
                if (c == '\\') {
                    state_ = State::normal;
                    if (!overflow_ && onCommand) onCommand(command_);
                } else if (c == ']') {
                    // Another command began before this one ended.
                    state_ = State::command;
                    command_.clear();
                    overflow_ = false;
                } else {
                    // An ESC followed by anything else abandons the command unreported.
                    state_ = State::normal;
                }
                break;
        }
    }
}
