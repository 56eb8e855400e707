// The process side every engine adapter shares: launching the engine with its wire recording,
// its standard input as whole recorded lines, the process itself, and the reading of its
// output up to the exit event.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "adapters/recording.hpp"
#include "adapters/stderr_tail.hpp"
#include "events/core_event_sink.hpp"
#include "process/child_process.hpp"
#include "process/file_descriptor.hpp"

namespace kelvaran {

// The engine's standard input. The lock keeps each message one uninterrupted line.
class EngineInput {
public:
    EngineInput(process::FileDescriptor fd, std::shared_ptr<Recording> recording)
        : fd_(std::move(fd)), recording_(std::move(recording)) {}

    // Records the value's wire text, then writes it with a line feed. Throws CoreError: Invalid
    // "thread closed" after `close`; Io when recording or writing fails (nothing is written
    // when recording fails).
    void write_json(const nlohmann::json& value);
    // The engine sees the end of its input; later writes fail.
    void close();

private:
    std::mutex mutex_;
    process::FileDescriptor fd_;
    std::shared_ptr<Recording> recording_;
};

// The engine process, started in its own process group. Dropping it kills the group.
class EngineChild {
public:
    explicit EngineChild(process::ChildProcess child) : child_(std::move(child)) {}
    ~EngineChild();
    EngineChild(const EngineChild&) = delete;
    EngineChild& operator=(const EngineChild&) = delete;

    // Gives the engine 1.5 s to end by itself, then kills its whole process group, so no helper
    // it started outlives the thread, and reaps the engine; an engine that already ended keeps
    // its exit status.
    void finish();
    // Without blocking: absent while the process runs; its exit code once it has ended; -1 when
    // a signal ended it or its state cannot be read.
    std::optional<std::int32_t> exit_code_if_ended();

private:
    std::mutex mutex_;
    process::ChildProcess child_;
};

struct LaunchedEngine {
    std::shared_ptr<Recording> recording;
    std::shared_ptr<EngineChild> child;
    std::shared_ptr<EngineInput> input;
    process::FileDescriptor output;
    process::FileDescriptor errors;
};

// Starts the wire recording "<binary>-<thread id>.jsonl", then the engine with piped standard
// streams in its own process group. Throws CoreError: Io with the recording's text, or
// "spawn <word>: " and the system's text.
LaunchedEngine launch_engine(const std::string& binary, const std::string& word, const std::string& thread_id,
                             process::ProcessSpec spec);

// Starts the "<word>-stderr" thread, which forwards each standard-error line as a diagnostic
// into `tail` until the engine's standard error closes. Throws CoreError Io.
std::thread start_stderr_reader(process::FileDescriptor errors, std::shared_ptr<SharedStderrTail> tail,
                                std::shared_ptr<CoreEventSink> sink, const std::string& word,
                                const std::string& thread_id);

// Reads the engine's standard output to its end. Each line, with invalid UTF-8 replaced so that
// one bad byte does not end the chat, is recorded ("in"; a failure is reported as an Error and
// the line still handled) and then given to `handle`; a line `handle` throws on is dropped.
void read_engine_output(int fd, const std::shared_ptr<Recording>& recording, CoreEventSink& sink,
                        const std::string& thread_id, const std::function<void(const std::string&)>& handle);

// After the end of output: waits for the engine's exit code (-1 once its owner is gone),
// records it, waits for the standard-error reader and sends Exited with the tail.
void report_engine_exit(const std::weak_ptr<EngineChild>& child, const std::shared_ptr<Recording>& recording,
                        std::thread& stderr_reader, SharedStderrTail& tail, CoreEventSink& sink,
                        const std::string& thread_id);

}  // namespace kelvaran
