// Line-wise reading of an engine's output pipes and writing to its input pipe.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kelvaran {

// Reads a pipe through an 8 KiB buffer and splits it at line feeds. The descriptor stays
// the caller's.
class LineReader {
public:
    enum class Result { Line, Oversized, End };

    // With `max_line` (bytes, line feed included), longer lines are skipped and reported
    // as Oversized; 0 means no limit.
    explicit LineReader(int fd, std::size_t max_line = 0) : fd_(fd), max_line_(max_line) {}

    // The next line without its line feed (and without a carriage return before it). A last
    // line without a line feed counts as a line. A read error ends the input.
    Result next(std::string& line);

private:
    bool fill();

    int fd_;
    std::size_t max_line_;
    std::string buffer_;
    std::size_t start_ = 0;
    std::size_t scanned_ = 0;
    bool skipping_ = false;
    bool ended_ = false;
};

// Writes all bytes. On a pipe whose reader has gone it fails with EPIPE instead of raising
// SIGPIPE in the application. Throws std::system_error.
void write_all(int fd, std::string_view bytes);

}  // namespace kelvaran
