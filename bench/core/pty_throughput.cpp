// Terminal output throughput: `cat` of a 200 MB file on a pseudo-terminal, read by the
// session's reader thread and handed to a sink in batches, beside `cat` of the same file
// on a bare pseudo-terminal of the same size read in 64 KiB blocks.
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>

#include "pty/pty_session.hpp"

using namespace kelvaran;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::size_t kFileSize = 200'000'000;

class CountingSink : public PtyOutputSink {
public:
    void on_output(std::span<const std::uint8_t> data) override { bytes_ += data.size(); }
    void on_exit(std::int32_t exit_code) override {
        std::lock_guard lock(mutex_);
        exit_code_ = exit_code;
        ended_ = true;
        changed_.notify_all();
    }
    std::int32_t wait() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return ended_; });
        return exit_code_;
    }
    std::uint64_t bytes() const { return bytes_; }

private:
    std::uint64_t bytes_ = 0;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool ended_ = false;
    std::int32_t exit_code_ = -1;
};

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

double megabytes_per_second(std::uint64_t bytes, double seconds) { return static_cast<double>(bytes) / 1e6 / seconds; }

}  // namespace

int main() {
    char folder_template[] = "/tmp/pty-throughput-XXXXXX";
    if (::mkdtemp(folder_template) == nullptr) return 1;
    std::filesystem::path folder(folder_template);
    std::string file = (folder / "output").string();
    {
        // Letters only: no line feed for the terminal to turn into two bytes.
        std::string block;
        for (int i = 0; i < 1 << 20; ++i) block += static_cast<char>('a' + i % 26);
        std::ofstream out(file, std::ios::binary);
        for (std::size_t written = 0; written < kFileSize; written += block.size())
            out.write(block.data(), static_cast<std::streamsize>(std::min(block.size(), kFileSize - written)));
    }

    auto sink = std::make_shared<CountingSink>();
    PtyLaunch launch;
    launch.program = "/bin/cat";
    launch.arguments = {file};
    launch.folder = folder.string();
    launch.cols = 200;
    launch.rows = 50;
    auto start = Clock::now();
    auto session = PtySession::spawn_internal(launch, sink);
    std::int32_t code = sink->wait();
    double pty_seconds = seconds_since(start);
    auto stats = session->stats();

    // The same bytes through a bare terminal of the same size: forkpty, then read the
    // master side in 64 KiB blocks until the program's side is gone.
    start = Clock::now();
    winsize size{};
    size.ws_col = launch.cols;
    size.ws_row = launch.rows;
    int master = -1;
    const pid_t pid = ::forkpty(&master, nullptr, nullptr, &size);
    if (pid == 0) {
        ::execl("/bin/cat", "cat", file.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    std::uint64_t bare_bytes = 0;
    static char block[65536];
    for (ssize_t count; (count = ::read(master, block, sizeof block)) > 0;)
        bare_bytes += static_cast<std::uint64_t>(count);
    ::waitpid(pid, nullptr, 0);
    ::close(master);
    double bare_seconds = seconds_since(start);

    double pty_rate = megabytes_per_second(sink->bytes(), pty_seconds);
    double bare_rate = megabytes_per_second(bare_bytes, bare_seconds);
    std::printf("pty -> sink : %llu bytes in %.3f s, %.1f MB/s, %llu callbacks (%.0f bytes each), exit %d\n",
                static_cast<unsigned long long>(sink->bytes()), pty_seconds, pty_rate,
                static_cast<unsigned long long>(stats.callbacks),
                static_cast<double>(stats.bytes_out) / static_cast<double>(stats.callbacks ? stats.callbacks : 1),
                code);
    std::printf("bare pty    : %llu bytes in %.3f s, %.1f MB/s\n", static_cast<unsigned long long>(bare_bytes),
                bare_seconds, bare_rate);
    std::printf("ratio sink / bare pty: %.2f (goal >= 0.75)\n", pty_rate / bare_rate);
    std::filesystem::remove_all(folder);
    return sink->bytes() == kFileSize && bare_bytes == kFileSize ? 0 : 1;
}
