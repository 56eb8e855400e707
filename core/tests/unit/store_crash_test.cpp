#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <limits>
#include <string>
#include <vector>

#include "history/history.hpp"
#include "store_fixture.hpp"
#include "test_paths.h"

using namespace kelvaran;
using kelvaran::testing::RawDb;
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
    long last_ = -1;
};

}  // namespace

TEST(StoreCrash, KilledWriterLeavesASoundFileWithEveryAcknowledgedEvent) {
    StoreDir dir;
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addclose(&actions, out[1]);
    std::string program = KELVARAN_CORE_TEST_HELPERS_DIR + "/test_helper_store_writer";
    std::string data_dir = dir.data_dir();
    std::vector<char*> argv = {program.data(), data_dir.data(), nullptr};
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);

    AckReader acks(out[0]);
    bool running = acks.read_until(150);
    kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(running) << "the writer ended early";
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    acks.read_until(std::numeric_limits<long>::max());
    close(out[0]);

    EXPECT_EQ(RawDb(dir.store_file()).value("PRAGMA integrity_check"), "ok");
    auto history = History::open(data_dir);
    auto events = history->thread_history("k");
    ASSERT_GE(static_cast<long>(events.size()), acks.last() + 1);
    for (std::size_t i = 0; i < events.size(); ++i) {
        std::string expected = "event " + std::to_string(i);
        EXPECT_EQ(events[i], i % 2 == 0 ? ThreadEvent(ThreadEvent::UserMessage{expected})
                                        : ThreadEvent(ThreadEvent::MessageDelta{expected}));
    }
}
