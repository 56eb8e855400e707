/*
 * Launches an engine process, sends it whole JSON lines and turns its output into handled lines
 * and a final exit event. launch_engine splits the spawned child into an input, two output pipes
 * and a process handle. When read_engine_output returns at the end of output, report_engine_exit
 * collects the exit code and sends the last event. Input and process have separate locks, so a
 * blocked write does not hold up the exit poll.
 */
#include "adapters/engine_process.hpp"

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <system_error>

#include "adapters/adapter_support.hpp"
#include "adapters/engine_pipes.hpp"
#include "adapters/thread_adapter.hpp"
#include "error/core_error.hpp"
#include "types/utf8.hpp"

namespace kelvaran {

namespace {

using namespace std::chrono_literals;

constexpr auto kCloseGrace = 1500ms;

}  // namespace

void EngineInput::write_json(const nlohmann::json& value) {
    // The closed check and the write share one lock, so close cannot release the descriptor
    // halfway through a line. After close the value is neither recorded nor written.
    std::lock_guard lock(mutex_);
    if (!fd_) throw CoreError::invalid("thread closed");
    write_recorded_line(fd_.get(), recording_, wire_text(value));
}

void EngineInput::close() {
    std::lock_guard lock(mutex_);
    fd_.reset();
}

EngineChild::~EngineChild() { child_.kill(); }

void EngineChild::finish() {
    std::lock_guard lock(mutex_);
    std::this_thread::sleep_for(kCloseGrace);
    // The engine is reaped only after its group is killed: until then the group id is its own,
    // even when the engine has ended and only its helpers remain.
    child_.kill();
    try {
        child_.wait();
    } catch (const process::WaitError&) {
        // Nothing more can be learnt about this engine.
    }
}

std::optional<std::int32_t> EngineChild::exit_code_if_ended() {
    std::lock_guard lock(mutex_);
    // The shared helper leaves locking to its caller. The namespace is spelt out because this
    // method's own name hides the helper.
    return kelvaran::exit_code_if_ended(&child_);
}

LaunchedEngine launch_engine(const std::string& binary, const std::string& word, const std::string& thread_id,
                             process::ProcessSpec spec) {
    spec.stdin_stream = process::Stream::Pipe;
    spec.stdout_stream = process::Stream::Pipe;
    spec.stderr_stream = process::Stream::Pipe;
    spec.own_process_group = true;

    LaunchedEngine engine;
    std::vector<std::string> argv = {spec.program};
    argv.insert(argv.end(), spec.arguments.begin(), spec.arguments.end());
    // A recording that cannot start ends the launch before there is a process to clean up, and the
    // spawn record comes before the engine's first line.
    try {
        engine.recording = recording::start(binary, thread_id, argv, spec.working_directory);
    } catch (const RecordingError& error) { throw CoreError::io(error.what()); }
    try {
        auto child = process::ChildProcess::spawn(spec);
        // The pipe ends are taken out before the child itself moves into EngineChild, as the local
        // child is moved from after that.
        engine.input = std::make_shared<EngineInput>(std::move(child.stdin_pipe()), engine.recording);
        engine.output = child.take_stdout();
        engine.errors = child.take_stderr();
        engine.child = std::make_shared<EngineChild>(std::move(child));
    } catch (const std::system_error& error) { throw CoreError::io("spawn " + word + ": " + error.code().message()); }
    return engine;
}

std::thread start_stderr_reader(process::FileDescriptor errors, std::shared_ptr<SharedStderrTail> tail,
                                std::shared_ptr<CoreEventSink> sink, const std::string& word,
                                const std::string& thread_id) {
    try {
        return std::thread(
            [errors = std::move(errors), tail = std::move(tail), sink = std::move(sink), word, thread_id] {
                // Linux refuses thread names longer than 15 bytes, so a ten-letter word plus
                // "-stderr", 17 bytes, loses its last two.
                pthread_setname_np(pthread_self(), (word + "-stderr").substr(0, 15).c_str());
                forward_stderr(errors.get(), *tail, *sink, word, thread_id);
            });
    } catch (const std::system_error& error) { throw CoreError::io(error.code().message()); }
}

void read_engine_output(int fd, const std::shared_ptr<Recording>& recording, CoreEventSink& sink,
                        const std::string& thread_id, const std::function<void(const std::string&)>& handle) {
    // No length limit is set, so Oversized cannot occur and the loop ends only at the end of input
    // or a read error.
    LineReader lines(fd);
    std::string line;
    while (lines.next(line) == LineReader::Result::Line) {
        if (!utf8::is_valid(line)) line = utf8::decode_lossy(line);
        try {
            recording::line(recording, "in", line);
        } catch (const RecordingError& error) {
            deliver(sink, thread_id, ThreadEvent::Error{std::string("Wire recording failed: ") + error.what()});
        }
        try {
            handle(line);
        } catch (const std::exception&) {
            // A line that cannot be handled is dropped like one that does not parse.
        }
    }
}

void report_engine_exit(const std::weak_ptr<EngineChild>& child, const std::shared_ptr<Recording>& recording,
                        std::thread& stderr_reader, SharedStderrTail& tail, CoreEventSink& sink,
                        const std::string& thread_id) {
    std::int32_t code = wait_for_exit_code(child);
    recording::exit(recording, code);
    // The tail is complete only once the reader has ended, so the join must come before its text
    // is taken for Exited.
    stderr_reader.join();
    std::lock_guard lock(tail.mutex);
    deliver(sink, thread_id, ThreadEvent::Exited{code, tail.tail.text()});
}

}  // namespace kelvaran
