/*
 * Exercises line reading and writing over real pipes. A second thread writes the bytes and closes
 * its end while the test thread pulls lines until End; that close is what lets the loop finish.
 * The last test writes to a pipe whose reader is gone.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "adapters/engine_pipes.hpp"

namespace kelvaran {
namespace {

// Owns both ends. -1 marks an end as closed, so whoever closes one by hand must set it, or the
// destructor closes that number again.
struct Pipe {
    int read = -1;
    int write = -1;
    Pipe() {
        int fds[2];
        EXPECT_EQ(::pipe(fds), 0);
        read = fds[0];
        write = fds[1];
    }
    ~Pipe() {
        if (read >= 0) ::close(read);
        if (write >= 0) ::close(write);
    }
    void close_write() {
        ::close(write);
        write = -1;
    }
};

struct Read {
    LineReader::Result result;
    std::string line;
    bool operator==(const Read&) const = default;
};

// Feeds `bytes` from another thread (they may exceed the pipe's buffer) and reads every line.
std::vector<Read> read_all(const std::string& bytes, std::size_t max_line) {
    Pipe pipe;
    std::thread writer([&] {
        write_all(pipe.write, bytes);
        pipe.close_write();
    });
    LineReader reader(pipe.read, max_line);
    std::vector<Read> reads;
    std::string line;
    for (;;) {
        auto result = reader.next(line);
        if (result == LineReader::Result::End) break;
        // The text counts for whole lines alone; what an oversized line leaves behind is not
        // compared.
        reads.push_back({result, result == LineReader::Result::Line ? line : ""});
    }
    // The thread uses the local pipe, so it must end before this function returns.
    writer.join();
    return reads;
}

using R = LineReader::Result;

TEST(LineReader, SplitsLinesAndStripsCarriageReturns) {
    std::string huge(100000, 'h');
    // A limit of 0 lets the 100,000-byte line through whole. "last" arrives without a line feed.
    EXPECT_EQ(read_all("a\r\n\nb\n" + huge + "\nlast", 0),
              (std::vector<Read>{{R::Line, "a"}, {R::Line, ""}, {R::Line, "b"}, {R::Line, huge}, {R::Line, "last"}}));
    EXPECT_TRUE(read_all("", 0).empty());
}

TEST(LineReader, SkipsLinesLongerThanTheLimit) {
    std::string fits(4095, 'f');  // 4,096 bytes with its line feed
    std::string too_long(4096, 't');  // 4,097 bytes with its line feed
    std::string far_too_long(50000, 'x');
    // The limit includes the line feed: 4,095 + 1 fits, 4,096 + 1 does not. Reading resumes at the
    // next line.
    EXPECT_EQ(read_all(fits + "\n" + too_long + "\nok\n" + far_too_long + "\nend\n" + far_too_long, 4096),
              (std::vector<Read>{{R::Line, fits},
                                 {R::Oversized, ""},
                                 {R::Line, "ok"},
                                 {R::Oversized, ""},
                                 {R::Line, "end"},
                                 {R::Oversized, ""}}));
}

TEST(WriteAll, AGoneReaderFailsWithoutRaisingSigpipe) {
    Pipe pipe;
    ::close(pipe.read);
    pipe.read = -1;
    try {
        write_all(pipe.write, "hello\n");
        FAIL() << "the write succeeded";
    } catch (const std::system_error& error) { EXPECT_EQ(error.code().value(), EPIPE); }
    // Still alive: the signal was consumed, not delivered.
    sigset_t pending;
    sigpending(&pending);
    EXPECT_EQ(sigismember(&pending, SIGPIPE), 0);
}

}  // namespace
}  // namespace kelvaran
