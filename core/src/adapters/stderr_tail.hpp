// The last lines an engine wrote to standard error, with anything that may hold a secret
// replaced before it is kept or shown.
#pragma once

#include <deque>
#include <mutex>
#include <string>
#include <string_view>

namespace kelvaran {

inline constexpr std::string_view kRedactedDiagnostic = "[redacted sensitive diagnostic]";

// No locking of its own: the owner keeps it behind a mutex.
class StderrTail {
public:
    // Stores the line's sanitised form and returns it.
    std::string push(std::string_view line);
    // The stored lines, oldest first, joined by line feeds.
    std::string text() const;

private:
    std::deque<std::string> lines_;
    bool in_private_key_ = false;
};

// Shared by an adapter's two readers: the standard-error reader pushes, the standard-output
// reader takes the text for the exit event.
struct SharedStderrTail {
    std::mutex mutex;
    StderrTail tail;
};

class CoreEventSink;

// Reads an engine's standard error to its end: each line (at most 4,096 bytes with its line
// feed, invalid UTF-8 replaced) goes into the tail and out as a Warn diagnostic
// "[<word> <thread id>] <sanitised line>". A read error ends it silently.
void forward_stderr(int fd, SharedStderrTail& tail, CoreEventSink& sink, const std::string& word,
                    const std::string& thread_id);

}  // namespace kelvaran
