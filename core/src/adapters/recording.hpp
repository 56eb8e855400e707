// Wire recording: with "QV_RECORD_DIR" set, every line an adapter exchanges with its engine
// is written to one JSON-lines file per thread, credentials removed and the home folder
// abbreviated. Without it every call does nothing.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace kelvaran {

// A recording that could not be started or written; what() is the system's text.
struct RecordingError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

class Recording {
public:
    Recording(int fd, std::optional<std::string> home);
    Recording(const Recording&) = delete;
    Recording& operator=(const Recording&) = delete;
    ~Recording();

    // Redacts and appends one record. The caller holds mutex().
    void write(nlohmann::json value);
    std::int64_t elapsed_ms() const;
    std::mutex& mutex() { return mutex_; }

private:
    std::mutex mutex_;
    int fd_;
    std::optional<std::string> home_;
    std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
};

namespace recording {

// Opens "<binary>-<thread id>.jsonl" (new, 0600) and writes the spawn record; null when
// recording is off. Throws RecordingError.
std::shared_ptr<Recording> start(const std::string& binary, const std::string& thread_id,
                                 const std::vector<std::string>& argv, const std::optional<std::string>& cwd);

// One protocol line, "in" (read from the engine) or "out" (written to it). Throws RecordingError.
void line(const std::shared_ptr<Recording>& recording, const char* dir, const std::string& text);

// The exit record; a failure goes to standard error, never to the caller.
void exit(const std::shared_ptr<Recording>& recording, std::int32_t code);

// Whether a member name denotes a credential.
bool secret_key(std::string_view key);

// Replaces credentials by "[REDACTED]" and the home folder by "~", in place.
void redact(nlohmann::json& value, const std::optional<std::string>& home);

}  // namespace recording
}  // namespace kelvaran
