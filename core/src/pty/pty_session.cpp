#include "pty/pty_session.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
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

// One read, waiting for output (the terminal does not block); end of output and a failure
// both count as "no more".
ssize_t read_block(int fd, std::uint8_t* block) {
    for (;;) {
        ssize_t count = ::read(fd, block, kReadBlock);
        if (count >= 0 || (errno != EINTR && errno != EAGAIN)) return count;
        if (errno == EAGAIN) {
            pollfd ready{fd, POLLIN, 0};
            ::poll(&ready, 1, -1);
        }
    }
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
    } catch (const std::exception&) {}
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

void ChildSignaller::hang_up(std::chrono::milliseconds grace) {
    std::lock_guard lock(mutex_);
    if (pid_ <= 0) return;
    ::kill(pid_, SIGHUP);
    if (escalating_) return;
    escalating_ = true;
    // A program that ignores the hang-up would otherwise hold its terminal, and every write
    // waiting on it, for good.
    std::thread([self = shared_from_this(), grace] { self->kill_after(grace); }).detach();
}

void ChildSignaller::kill_after(std::chrono::milliseconds grace) {
    std::unique_lock lock(mutex_);
    if (ended_.wait_for(lock, grace, [&] { return pid_ <= 0; })) return;
    // The child leads its own session and process group; the group takes its helpers along.
    if (::kill(-pid_, SIGKILL) != 0) ::kill(pid_, SIGKILL);
}

void ChildSignaller::forget() {
    std::lock_guard lock(mutex_);
    pid_ = 0;
    ended_.notify_all();
}

PtySession::PtySession(std::string id, process::FileDescriptor master, process::FileDescriptor writer,
                       process::FileDescriptor wake, std::shared_ptr<ChildSignaller> killer,
                       std::shared_ptr<PtyCounters> counters)
    : id_(std::move(id)), counters_(std::move(counters)), master_(std::move(master)), writer_(std::move(writer)),
      wake_(std::move(wake)), killer_(std::move(killer)) {}

std::shared_ptr<PtySession> PtySession::spawn_internal(const PtyLaunch& launch, std::shared_ptr<PtyOutputSink> sink) {
    process::PseudoTerminal terminal;
    try {
        terminal = process::open_pseudo_terminal(launch.cols, launch.rows);
    } catch (const std::system_error& error) { throw io_error(error); }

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
    process::FileDescriptor wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    try {
        if (!wake) throw std::system_error(errno, std::generic_category());
        // Writes must be able to give up on a program that never reads: the terminal does
        // not block, and the reader and the writer wait for it with poll.
        int flags = ::fcntl(terminal.master.get(), F_GETFL);
        if (flags < 0 || ::fcntl(terminal.master.get(), F_SETFL, flags | O_NONBLOCK) != 0)
            throw std::system_error(errno, std::generic_category());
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
    return std::make_shared<PtySession>(new_uuid_v4(), std::move(terminal.master), std::move(writer), std::move(wake),
                                        std::move(killer), std::move(counters));
}

bool PtySession::is_alive() const { return counters_->alive.load(std::memory_order_acquire); }

void PtySession::write(std::span<const std::uint8_t> data) {
    std::lock_guard lock(writer_mutex_);
    std::size_t written = 0;
    while (written < data.size()) {
        if (killed_.load(std::memory_order_acquire)) throw CoreError::io("the terminal was closed");
        ssize_t count = ::write(writer_.get(), data.data() + written, data.size() - written);
        if (count >= 0) {
            written += static_cast<std::size_t>(count);
            continue;
        }
        if (errno == EINTR) continue;
        if (errno != EAGAIN) throw CoreError::io(std::strerror(errno));
        // The program's input is full: wait for room, or for the kill.
        pollfd ready[2] = {{writer_.get(), POLLOUT, 0}, {wake_.get(), POLLIN, 0}};
        if (::poll(ready, 2, -1) < 0 && errno != EINTR) throw CoreError::io(std::strerror(errno));
    }
}

void PtySession::resize(std::uint16_t cols, std::uint16_t rows) {
    std::lock_guard lock(master_mutex_);
    try {
        process::set_terminal_size(master_, cols, rows);
    } catch (const std::system_error& error) { throw io_error(error); }
}

void PtySession::kill() {
    killed_.store(true, std::memory_order_release);
    std::uint64_t one = 1;
    [[maybe_unused]] ssize_t woken = ::write(wake_.get(), &one, sizeof one);
    killer_->hang_up(kill_grace);
}

PtyStats PtySession::stats() const { return {counters_->bytes_out.load(), counters_->callbacks.load()}; }

}  // namespace kelvaran
