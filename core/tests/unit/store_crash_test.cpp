/*
 * Kills a store-writing child process with SIGKILL mid-work, then checks that the database is
 * intact and holds every event the child acknowledged. The acknowledgements are read in two
 * passes, up to a threshold before the kill and to the end of output after it.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <limits>
#include <string>
#include <vector>

#include "../support/spawned_helper.hpp"
#include "history/history.hpp"
#include "store_fixture.hpp"
#include "test_paths.h"

using namespace kelvaran;
using kelvaran::testing::RawDb;
using kelvaran::testing::spawn_helper;
using kelvaran::testing::SpawnedHelper;
using kelvaran::testing::StoreDir;

namespace {

// The numbers a child acknowledged, read from its output until `enough` or its end.
class AckReader {
public:
    explicit AckReader(int fd) : fd_(fd) {}

    long last() const { return last_; }

    // Reads until the child acknowledged `enough` or closed its output; false on end of output.
    bool read_until(long enough) {
        char buffer[4096];
        while (last_ < enough) {
            ssize_t got = read(fd_, buffer, sizeof buffer);
            if (got <= 0) return false;
            for (ssize_t i = 0; i < got; ++i) {
                if (buffer[i] != '\n') {
                    // A number may be split between two reads: "14" followed by "9\n" still gives
                    // 149, because the digits wait here for their newline.
                    pending_ += buffer[i];
                    continue;
                }
                last_ = std::stol(pending_);
                pending_.clear();
            }
        }
        return true;
    }

private:
    int fd_;
    std::string pending_;
    // Starts below event 0, so with nothing acknowledged the expected minimum, last() + 1, is
    // zero.
    long last_ = -1;
};

}  // namespace

TEST(StoreCrash, KilledWriterLeavesASoundFileWithEveryAcknowledgedEvent) {
    StoreDir dir;
    const std::string data_dir = dir.data_dir();
    const SpawnedHelper writer = spawn_helper("test_helper_store_writer", {data_dir});
    ASSERT_NE(writer.out, -1);

    AckReader acks(writer.out);
    bool running = acks.read_until(150);
    kill(writer.pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(writer.pid, &status, 0), writer.pid);
    ASSERT_TRUE(running) << "the writer ended early";
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    // Drains acknowledgements still in the pipe when the child died; without them the check would
    // demand too few events. The limit is out of reach, so end of output stops it.
    acks.read_until(std::numeric_limits<long>::max());
    close(writer.out);

    EXPECT_EQ(RawDb(dir.store_file()).value("PRAGMA integrity_check"), "ok");
    auto history = History::open(data_dir);
    auto events = history->thread_history("k");
    // Numbering starts at 0, so acknowledging 150 requires 151 events. More are allowed, since the
    // child can die after storing an event but before acknowledging it.
    ASSERT_GE(static_cast<long>(events.size()), acks.last() + 1);
    for (std::size_t i = 0; i < events.size(); ++i) {
        std::string expected = "event " + std::to_string(i);
        EXPECT_EQ(events[i], i % 2 == 0 ? ThreadEvent(ThreadEvent::UserMessage{expected})
                                        : ThreadEvent(ThreadEvent::MessageDelta{expected}));
    }
}
