#include "pty/pty_session.hpp"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <exception>
#include <optional>
#include <system_error>
#include <thread>

#include "error/core_error.hpp"
#include "process/child_process.hpp"
#include "process/pseudo_terminal.hpp"
#include "types/uuid.hpp"

namespace kelvaran {
namespace {

constexpr std::size_t kReadBlock = 65536;
constexpr std::size_t kBatchThreshold = 262144;
constexpr auto kGatherPause = std::chrono::milliseconds(4);

CoreError io_error(const std::system_error& error) { return CoreError::io(error.code().message()); }

// One read; end of output, a failure and an interrupted nothing all count as "no more".
ssize_t read_block(int fd, std::uint8_t* block) {
    ssize_t count;
    do {
        count = ::read(fd, block, kReadBlock);
    } while (count < 0 && errno == EINTR);
    return count;
}

// Waits at most until `until` for output to read.
bool readable_before(int fd, std::chrono::steady_clock::time_point until) {
    for (;;) {
        auto left = std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        pollfd ready{fd, POLLIN, 0};
        int polled = ::poll(&ready, 1, static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0)));
        if (polled < 0 && errno == EINTR) continue;
        return polled > 0;
    }
}

// Gathers the rest of a burst for up to 4 ms after its first read, until the batch reaches
// the threshold. A terminal hands over at most a few KiB per read, so the burst is told by
// time, not by the size of a read: a program writing without pause fills whole batches, and
// a prompt reaches the pane 4 ms after it came.
void gather(int fd, std::uint8_t* block, std::vector<std::uint8_t>& batch) {
    auto until = std::chrono::steady_clock::now() + kGatherPause;
    while (batch.size() < kBatchThreshold && readable_before(fd, until)) {
        ssize_t count = read_block(fd, block);
        // An end or failure is met again by the next read of the main loop.
        if (count <= 0) return;
        batch.insert(batch.end(), block, block + count);
    }
}

std::int32_t exit_code(process::ChildProcess& child, ChildSignaller& killer) {
    try {
        child.wait_for_end();
        killer.forget();
        auto status = child.wait();
        if (auto code = status.code()) return *code;
        return 1;
    } catch (const process::WaitError&) {
        killer.forget();
        return -1;
    }
}

// A sink that broke its contract loses that call; reading goes on, so the program is never
// left blocked on a full terminal.
template <class Call>
void call_sink(Call&& call) {
    try {
        call();
    } catch (const std::exception&) {
    }
}

void read_output(process::FileDescriptor reader, process::ChildProcess child, std::shared_ptr<PtyOutputSink> sink,
                 std::shared_ptr<PtyCounters> counters, std::shared_ptr<ChildSignaller> killer) {
    ::pthread_setname_np(::pthread_self(), "pty-reader");
    std::vector<std::uint8_t> block(kReadBlock);
    std::vector<std::uint8_t> batch;
    batch.reserve(kBatchThreshold + kReadBlock);
    for (;;) {
        ssize_t count = read_block(reader.get(), block.data());
        if (count <= 0) break;
        batch.insert(batch.end(), block.data(), block.data() + count);
        if (batch.size() < kBatchThreshold) gather(reader.get(), block.data(), batch);
        counters->bytes_out.fetch_add(batch.size());
        counters->callbacks.fetch_add(1);
        // The sink may block (the pane's back-pressure); nothing is read until it returns.
        call_sink([&] { sink->on_output(batch); });
        batch.clear();
    }
    counters->alive.store(false, std::memory_order_release);
    std::int32_t code = exit_code(child, *killer);
    call_sink([&] { sink->on_exit(code); });
    // Releasing the sink here hands the application's handle back after on_exit.
    sink.reset();
}

}  // namespace

void ChildSignaller::hang_up() {
    std::lock_guard lock(mutex_);
    if (pid_ > 0) ::kill(pid_, SIGHUP);
}

void ChildSignaller::forget() {
    std::lock_guard lock(mutex_);
    pid_ = 0;
}

PtySession::PtySession(std::string id, process::FileDescriptor master, process::FileDescriptor writer,
                       std::shared_ptr<ChildSignaller> killer, std::shared_ptr<PtyCounters> counters)
    : id_(std::move(id)),
      counters_(std::move(counters)),
      master_(std::move(master)),
      writer_(std::move(writer)),
      killer_(std::move(killer)) {}

std::shared_ptr<PtySession> PtySession::spawn_internal(const PtyLaunch& launch, std::shared_ptr<PtyOutputSink> sink) {
    process::PseudoTerminal terminal;
    try {
        terminal = process::open_pseudo_terminal(launch.cols, launch.rows);
    } catch (const std::system_error& error) {
        throw io_error(error);
    }

    process::ProcessSpec spec;
    spec.program = launch.program;
    spec.arguments = launch.arguments;
    spec.environment.set("TERM", "xterm-256color");
    spec.environment.set("PROMPT_EOL_MARK", "");
    spec.environment.set("COLORTERM", "truecolor");
    for (const auto& [key, value] : launch.environment) spec.environment.set(key, value);
    spec.working_directory = launch.folder;
    spec.terminal = terminal.slave_path;

    std::optional<process::ChildProcess> child;
    process::FileDescriptor reader;
    process::FileDescriptor writer;
    try {
        child.emplace(process::ChildProcess::spawn(spec));
        reader = process::duplicate(terminal.master);
        writer = process::duplicate(terminal.master);
    } catch (const std::system_error& error) {
        // A child that started is killed and reaped as `child` goes.
        throw io_error(error);
    }

    auto killer = std::make_shared<ChildSignaller>(child->pid());
    auto counters = std::make_shared<PtyCounters>();
    std::thread(read_output, std::move(reader), std::move(*child), std::move(sink), counters, killer).detach();
    return std::make_shared<PtySession>(new_uuid_v4(), std::move(terminal.master), std::move(writer), std::move(killer),
                                        std::move(counters));
}

bool PtySession::is_alive() const { return counters_->alive.load(std::memory_order_acquire); }

void PtySession::write(std::span<const std::uint8_t> data) {
    std::lock_guard lock(writer_mutex_);
    std::size_t written = 0;
    while (written < data.size()) {
        ssize_t count = ::write(writer_.get(), data.data() + written, data.size() - written);
        if (count < 0 && errno == EINTR) continue;
        if (count < 0) throw CoreError::io(std::strerror(errno));
        written += static_cast<std::size_t>(count);
    }
}

void PtySession::resize(std::uint16_t cols, std::uint16_t rows) {
    std::lock_guard lock(master_mutex_);
    try {
        process::set_terminal_size(master_, cols, rows);
    } catch (const std::system_error& error) {
        throw io_error(error);
    }
}

void PtySession::kill() { killer_->hang_up(); }

PtyStats PtySession::stats() const { return {counters_->bytes_out.load(), counters_->callbacks.load()}; }

}  // namespace kelvaran
