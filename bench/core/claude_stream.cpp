// Throughput of one Claude thread: the scripted engine writes 1,000,000 text deltas as fast
// as it can; the bench counts the events that reach the application's sink through the
// routing sink and the store, and compares the rate with a bare loop that only parses the
// same lines with the same JSON library. Prints the peak memory of the process.
//
// Run: cmake -DKELVARAN_BUILD_BENCH=ON ... && build/bin/bench_claude_stream [events]
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "core/core.hpp"
#include "thread/agent_thread.hpp"
#include "test_paths.h"

using namespace kelvaran;
using Clock = std::chrono::steady_clock;

namespace {

// The scripted engine floods this exact line and the bare loop parses it, so both rates are for
// the same bytes.
const std::string kLine = R"({"type":"stream_event","event":{"type":"content_block_delta","index":0,)"
                          R"("delta":{"type":"text_delta","text":"The quick brown fox jumps over the lazy dog. "}}})";

// Events arrive through on_event while main blocks in wait_for_exit. The mutex taken for Exited
// orders main's later reads of the plain time points after writes made earlier on the delivering
// thread, so read seconds() only once the wait has returned.
class CountingSink : public CoreEventSink {
public:
    void on_event(const CoreEvent& event) override {
        auto thread = event.get_if<CoreEvent::Thread>();
        if (thread == nullptr) return;
        if (thread->event.is<ThreadEvent::MessageDelta>()) {
            // fetch_add returns the count before the addition, so only the first delta sees 0 and
            // starts the clock.
            if (deltas_.fetch_add(1, std::memory_order_relaxed) == 0) first_ = Clock::now();
            last_ = Clock::now();
        } else if (thread->event.is<ThreadEvent::Exited>()) {
            std::lock_guard lock(mutex_);
            exited_ = true;
            changed_.notify_all();
        }
    }
    void wait_for_exit() {
        std::unique_lock lock(mutex_);
        // The predicate covers an exit that came before the wait as well as spurious wakeups.
        changed_.wait(lock, [&] { return exited_; });
    }
    long deltas() const { return deltas_.load(); }
    // Runs from the first delta to the last, which leaves the engine's startup and exit out of the
    // rate.
    double seconds() const { return std::chrono::duration<double>(last_ - first_).count(); }

private:
    std::atomic<long> deltas_{0};
    Clock::time_point first_;
    Clock::time_point last_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool exited_ = false;
};

long peak_memory_kib() {
    std::ifstream status("/proc/self/status");
    // Cutting six characters drops the label; stol then skips blanks and stops at the unit, so
    // "VmHWM:   51200 kB" gives 51200. Without such a line the result is -1.
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    return -1;
}

}  // namespace

int main(int argc, char** argv) {
    long events = argc > 1 ? std::stol(argv[1]) : 1000000;

    // mkdtemp replaces the X's in place, so this must be a writable array.
    char pattern[] = "/tmp/bench-claude-XXXXXX";
    std::filesystem::path scratch = ::mkdtemp(pattern);
    std::filesystem::create_directories(scratch / "work");
    {
        nlohmann::json script = nlohmann::json::array(
            {{{"await", 1}}, {{"flood", events}, {"lines", {kLine}}}, {{"exit", 0}}});
        // The temporary stream closes at the end of this statement, so the script is complete on
        // disk before the thread starts in that folder.
        std::ofstream(scratch / "work" / "script.json") << script.dump();
    }
    ::setenv("QV_ENGINE_BINARY_CLAUDE", (KELVARAN_FIXTURES_DIR + "/claude_engine.py").c_str(), 1);

    // Bare loop: the same lines parsed by the same library, nothing else.
    auto bare_start = Clock::now();
    long parsed = 0;
    // Counting the parsed objects makes use of each result and gives the numerator of the bare
    // rate.
    for (long i = 0; i < events; ++i) parsed += nlohmann::json::parse(kLine).is_object() ? 1 : 0;
    double bare_seconds = std::chrono::duration<double>(Clock::now() - bare_start).count();

    auto core = Core::open((scratch / "data").string());
    auto sink = std::make_shared<CountingSink>();
    // Subscribed before start_thread, so that the first deltas are not missed.
    core->subscribe(sink);
    auto workspace = core->open_workspace((scratch / "work").string());
    ThreadConfig config;
    config.workspace_id = workspace.id;
    config.engine = Engine::named(Engine::Kind::ClaudeCode);
    config.cwd = workspace.path;
    // The stored rows are looked up under this same key at the end.
    config.persist_key = "bench-lane";
    auto thread = core->start_thread(config);
    sink->wait_for_exit();

    double routed_rate = sink->deltas() / sink->seconds();
    double bare_rate = parsed / bare_seconds;
    std::printf("events reaching the sink: %ld in %.2f s = %.0f events/s\n", sink->deltas(), sink->seconds(), routed_rate);
    std::printf("bare parse loop:          %ld in %.2f s = %.0f lines/s\n", parsed, bare_seconds, bare_rate);
    std::printf("ratio routed / bare:      %.2f\n", routed_rate / bare_rate);
    // Taken before the history is loaded below, so those rows do not raise the peak.
    std::printf("peak memory (VmHWM):      %ld KiB\n", peak_memory_kib());
    std::printf("stored rows:              %zu\n", core->history()->thread_history("bench-lane").size());

    core->close_thread(thread->id());
    std::filesystem::remove_all(scratch);
    // Only a delta count other than the requested one fails the run; the rates do not affect the
    // exit code.
    return sink->deltas() == events ? 0 : 1;
}
