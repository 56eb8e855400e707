/*
 * Catches fatal signals and writes a plain-text record to a descriptor that was opened beforehand.
 * install() prepares all that the handler needs, namely the path, the unwinder, the signal stack
 * and the descriptor, before it registers the handler; uninstall() undoes this. The handler shares
 * its state with normal code through fixed buffers and atomics, and `recording_` admits one writer
 * per installation. After the record, the default action ends the process.
 */
#include "diagnostics/CrashRecorder.h"

#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <ucontext.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace CrashRecorder {
namespace {

constexpr int fatalSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
constexpr int signalCount = sizeof(fatalSignals) / sizeof(fatalSignals[0]);
constexpr int maxFrames = 128;
constexpr std::size_t textLimit = 4096;

// Parallel to `fatalSignals`: the same index holds the action that uninstall() puts back.
struct sigaction previousActions[signalCount];
// -1 means there is nowhere to write; the handler then goes straight to the default action.
std::atomic<int> recordFd_{-1};
std::atomic<bool> recording_{false};
bool installed_ = false;
char programPath_[textLimit] = {};
// Two buffers, so a marker being replaced never shows half-written to a handler.
char markers_[2][64] = {};
std::atomic<int> markerIndex_{0};
void* altStack_ = nullptr;
stack_t previousAltStack_ = {};

std::size_t length(const char* text) {
    std::size_t size = 0;
    while (text[size] != '\0') ++size;
    return size;
}

// Continues after short writes and interrupted calls. Any other failure drops the rest silently,
// since a handler has nobody to report to.
void writeAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return;
        data += written;
        size -= static_cast<std::size_t>(written);
    }
}

void writeText(int fd, const char* text) { writeAll(fd, text, length(text)); }

// Fills the buffer from its end, as the lowest digit comes out first: 0x2f stores 'f', '2', 'x',
// '0' backwards and writes "0x2f". The do-loop makes zero come out as "0x0".
void writeHex(int fd, std::uintptr_t value) {
    char digits[2 + 2 * sizeof(value)];
    int position = sizeof(digits);
    do {
        digits[--position] = "0123456789abcdef"[value & 0xf];
        value >>= 4;
    } while (value != 0);
    digits[--position] = 'x';
    digits[--position] = '0';
    writeAll(fd, digits + position, sizeof(digits) - position);
}

void writeDecimal(int fd, int value) {
    char digits[12];
    int position = sizeof(digits);
    // Negating as unsigned is defined even for the smallest int, whose magnitude does not fit an
    // int. Its text, "-2147483648", takes 11 of the 12 characters.
    unsigned magnitude = value < 0 ? 0u - static_cast<unsigned>(value) : static_cast<unsigned>(value);
    do {
        digits[--position] = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    if (value < 0) digits[--position] = '-';
    writeAll(fd, digits + position, sizeof(digits) - position);
}

std::uintptr_t faultingAddress(void* context) {
    const auto* machine = static_cast<ucontext_t*>(context);
#if defined(__x86_64__)
    return static_cast<std::uintptr_t>(machine->uc_mcontext.gregs[REG_RIP]);
#elif defined(__aarch64__)
    return static_cast<std::uintptr_t>(machine->uc_mcontext.pc);
#else
    (void)machine;
    return 0;
#endif
}

void copyMaps(int fd) {
    const int maps = ::open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
    if (maps < 0) return;
    // Static to spare the signal stack; `recording_` ensures that only one handler uses it at a
    // time.
    static char buffer[8192];
    for (;;) {
        const ssize_t got = ::read(maps, buffer, sizeof(buffer));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        writeAll(fd, buffer, static_cast<std::size_t>(got));
    }
    ::close(maps);
}

// The signal comes first, as CrashReportClient::eventFromRecord() rejects a record without it, and
// the maps come last, as that reader takes everything after the "maps" line as their text. Each
// later line starts with its own line break, so an absent marker or pc leaves no blank line.
void record(int fd, int signal, void* context) {
    writeText(fd, "signal ");
    writeDecimal(fd, signal);
    const char* marker = markers_[markerIndex_.load()];
    if (marker[0] != '\0') {
        writeText(fd, "\nmarker ");
        writeText(fd, marker);
    }
    writeText(fd, "\nprogram ");
    writeText(fd, programPath_);
    // Zero stands for no known address, as on other processor types, and then no "pc" line is
    // written.
    if (const std::uintptr_t pc = context ? faultingAddress(context) : 0) {
        writeText(fd, "\npc ");
        writeHex(fd, pc);
    }
    static void* frames[maxFrames];
    const int count = backtrace(frames, maxFrames);
    for (int index = 0; index < count; ++index) {
        writeText(fd, "\nframe ");
        writeHex(fd, reinterpret_cast<std::uintptr_t>(frames[index]));
    }
    writeText(fd, "\nmaps\n");
    copyMaps(fd);
}

void takeDefaultAction(int signal) {
    // The default action must be in place before raise(), or the signal would enter
    // handleFatalSignal() again.
    struct sigaction action = {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    ::sigaction(signal, &action, nullptr);
    ::raise(signal);
}

void handleFatalSignal(int signal, siginfo_t*, void* context) {
    // A fault while a record is being written, on this thread or another, ends the process now.
    if (recording_.exchange(true)) {
        takeDefaultAction(signal);
        return;
    }
    const int fd = recordFd_.load();
    if (fd >= 0) record(fd, signal, context);
    // Raised while blocked in this handler: delivered with the default action once it returns.
    takeDefaultAction(signal);
}

}  // namespace

void install(int recordFd, const QByteArray& programPath) {
    // Without this, a second install() would save our own handler as the previous action, and the
    // original could not be put back.
    if (installed_) uninstall();
    const std::size_t pathSize = std::min<std::size_t>(programPath.size(), textLimit - 1);
    std::memcpy(programPath_, programPath.constData(), pathSize);
    programPath_[pathSize] = '\0';
    // The unwinder is loaded now, not for the first time inside a handler.
    void* warmUp[1];
    backtrace(warmUp, 1);

    // Room for the handler when the fault was a stack overflow.
    const std::size_t stackSize = std::max<std::size_t>(SIGSTKSZ, 64 * 1024);
    altStack_ = std::malloc(stackSize);
    stack_t stack = {};
    stack.ss_sp = altStack_;
    stack.ss_size = stackSize;
    // If the allocation failed, the handlers are still installed and run on the thread's normal
    // stack.
    if (altStack_) ::sigaltstack(&stack, &previousAltStack_);

    // Set before the handlers are registered, because one may run as soon as its sigaction() call
    // returns.
    recordFd_.store(recordFd);
    recording_.store(false);
    for (int index = 0; index < signalCount; ++index) {
        struct sigaction action = {};
        action.sa_sigaction = handleFatalSignal;
        action.sa_flags = SA_SIGINFO | SA_ONSTACK;
        sigemptyset(&action.sa_mask);
        ::sigaction(fatalSignals[index], &action, &previousActions[index]);
    }
    installed_ = true;
}

// A signal stack belongs to one thread, so call this on the thread that called install(). The
// handlers go back first and the former stack is restored before the memory is freed, so no
// handler is left pointing at released memory.
void uninstall() {
    if (!installed_) return;
    for (int index = 0; index < signalCount; ++index)
        ::sigaction(fatalSignals[index], &previousActions[index], nullptr);
    recordFd_.store(-1);
    if (altStack_) {
        ::sigaltstack(&previousAltStack_, nullptr);
        std::free(altStack_);
        altStack_ = nullptr;
    }
    installed_ = false;
}

bool installed() { return installed_; }

// Fills the buffer not in use and then switches the index, so a handler sees the old marker or the
// new one whole. Text is cut at 63 bytes. Calls must not overlap, since both would pick the same
// spare buffer.
void setMarker(const QByteArray& marker) {
    const int next = 1 - markerIndex_.load();
    const std::size_t size = std::min<std::size_t>(marker.size(), sizeof(markers_[next]) - 1);
    std::memcpy(markers_[next], marker.constData(), size);
    markers_[next][size] = '\0';
    markerIndex_.store(next);
}

}  // namespace CrashRecorder
