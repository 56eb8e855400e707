// A chat's writes around the WAL's rewinds. A chat answers in bursts (a row every millisecond,
// as a tool call or a flushed run stores one) with a pause between two bursts long enough for the
// checkpointer to copy every frame, after which the WAL is started again from its beginning: the
// write that does so syncs the WAL's new header. For each burst the first write (the one that
// came right after a complete checkpoint) is timed apart from the rest. Printed: the longest
// first write and its 99th percentile, the longest of all writes, the WAL syncs and cuts made on
// the chat's thread and on the store's own threads, and the machine's load at the start and the
// end. Exits 1 when the chat's thread synced or cut the WAL.
//
// Usage: bench_wal_rewind [bursts (default 100)] [pause between bursts in ms (default 250)]
//                         [data folder (default: a new one in /var/tmp)]
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "../../core/tests/support/wal_watch.hpp"
#include "history/history.hpp"

using namespace kelvaran;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kWritesPerBurst = 20;
constexpr auto kBetweenWrites = std::chrono::milliseconds(1);

std::string load_average() {
    std::ifstream in("/proc/loadavg");
    std::string one, five, fifteen;
    in >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

double percentile(std::vector<double> values, double share) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, static_cast<std::size_t>(share * static_cast<double>(values.size())))];
}

}  // namespace

int main(int argc, char** argv) {
    const int bursts = argc > 1 ? std::atoi(argv[1]) : 100;
    const std::chrono::milliseconds between_bursts(argc > 2 ? std::atoi(argv[2]) : 250);
    std::string folder;
    if (argc > 3) {
        folder = argv[3];
    } else {
        // On a disk, where a sync costs what it costs the user; /tmp may be memory.
        char name[] = "/var/tmp/bench-wal-rewind-XXXXXX";
        if (mkdtemp(name) == nullptr) return 2;
        folder = name;
    }
    std::printf("load at start: %s\n", load_average().c_str());

    std::vector<double> first_writes;
    double longest = 0;
    testing::WalWatch watch;
    testing::WalWatch::Counts chat;
    testing::WalWatch::Counts store;
    {
        auto history = History::open(folder + "/data");
        const std::string row = ThreadEvent(ThreadEvent::UserMessage{std::string(600, 'x')}).to_json();
        std::thread chat_thread([&] {
            for (int burst = 0; burst < bursts; ++burst) {
                std::this_thread::sleep_for(between_bursts);
                for (int i = 0; i < kWritesPerBurst; ++i) {
                    const auto start = Clock::now();
                    history->write_row("chat", row);
                    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
                    if (i == 0) first_writes.push_back(ms);
                    longest = std::max(longest, ms);
                    std::this_thread::sleep_for(kBetweenWrites);
                }
            }
        });
        const auto chat_id = chat_thread.get_id();
        chat_thread.join();
        chat = watch.by(chat_id);
        store = watch.by_others(chat_id);
    }
    std::filesystem::remove_all(folder);

    std::printf("bursts: %d of %d writes, %lld ms apart\n", bursts, kWritesPerBurst,
                static_cast<long long>(between_bursts.count()));
    std::printf("first write after a complete checkpoint: longest %.2f ms, 99th percentile %.2f ms, median %.2f ms\n",
                percentile(first_writes, 1.0), percentile(first_writes, 0.99), percentile(first_writes, 0.5));
    std::printf("longest write: %.2f ms\n", longest);
    std::printf("WAL syncs / cuts on the chat's thread: %d / %d\n", chat.syncs, chat.truncations);
    std::printf("WAL syncs / cuts on the store's threads: %d / %d\n", store.syncs, store.truncations);
    std::printf("load at end: %s\n", load_average().c_str());
    return chat.syncs == 0 && chat.truncations == 0 ? 0 : 1;
}
