/*
 * Turns the raw standard-error lines of an engine into text that can be shown and kept. The
 * reading loop takes lines from a LineReader until the end, and push strips escapes, decides
 * whether the line must be withheld, stores the result and returns it. The stored lines and the
 * private-key state sit behind the shared mutex, while the sink gets its copy after the lock is
 * gone. Lines must arrive in order, because a key block is tracked from one line to the next.
 */
#include "adapters/stderr_tail.hpp"

#include <array>

#include "adapters/engine_pipes.hpp"
#include "engines/strip_ansi.hpp"
#include "events/core_event_sink.hpp"
#include "types/utf8.hpp"

namespace kelvaran {
namespace {

constexpr std::size_t kMaxLines = 40;
constexpr std::size_t kMaxChars = 512;
constexpr std::size_t kMaxLineBytes = 4096;
constexpr std::string_view kOversized = "[oversized diagnostic omitted]";

// Compared against an ASCII-lower-cased copy of the line.
constexpr std::array<std::string_view, 14> kSensitiveMarkers = {
    "token",   "secret",     "password", "authorization", "api_key",     "apikey",      "api-key",
    "bearer ", "credential", "sk-",      "ghp_",          "github_pat_", "private key", "cookie"};

// Only A to Z change, so multi-byte characters keep their bytes and the locale plays no part.
std::string ascii_lower(std::string_view text) {
    std::string lower(text);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return lower;
}

// Drops control characters (tab excepted, C1 included) and keeps at most kMaxChars characters.
std::string printable_prefix(std::string_view line) {
    std::string out;
    // Counts characters, not bytes, and dropped controls do not count: 512 four-byte characters
    // take 2,048 bytes.
    std::size_t kept = 0;
    for (std::size_t i = 0; i < line.size() && kept < kMaxChars;) {
        auto byte = static_cast<unsigned char>(line[i]);
        // The lead byte gives the length, for example 0xC3 two bytes and 0xE2 three. This relies
        // on valid UTF-8, which forward_stderr provides by decoding first.
        std::size_t length = byte < 0x80 ? 1 : byte < 0xE0 ? 2 : byte < 0xF0 ? 3 : 4;
        if (i + length > line.size()) length = line.size() - i;
        // U+0080 to U+009F are encoded as C2 80 to C2 9F, hence the look at the second byte.
        bool control = byte < 0x80 ? (byte < 0x20 && byte != '\t') || byte == 0x7F
                                   : byte == 0xC2 && length == 2 && static_cast<unsigned char>(line[i + 1]) <= 0x9F;
        if (!control) {
            out.append(line.substr(i, length));
            ++kept;
        }
        i += length;
    }
    return out;
}

}  // namespace

std::string StderrTail::push(std::string_view raw) {
    // Engines colour their log lines; the escapes would reach the user as text.
    std::string line = strip_ansi(raw);
    std::string lower = ascii_lower(line);
    // The lines of a key's body contain no marker word, so the flag set by the opening line is
    // what withholds them.
    if (lower.find("-----begin ") != std::string::npos && lower.find("private key") != std::string::npos)
        in_private_key_ = true;
    // Read before the closing line clears the flag, so that the closing line is withheld too.
    bool inside_key = in_private_key_;
    if (lower.find("-----end ") != std::string::npos) in_private_key_ = false;

    // The whole line is searched, before the cut to kMaxChars, so a marker beyond the cut still
    // counts.
    bool sensitive = inside_key;
    for (auto marker : kSensitiveMarkers) sensitive = sensitive || lower.find(marker) != std::string::npos;
    std::string shown = sensitive ? std::string(kRedactedDiagnostic) : printable_prefix(line);

    lines_.push_back(shown);
    while (lines_.size() > kMaxLines) lines_.pop_front();
    return shown;
}

std::string StderrTail::text() const {
    std::string joined;
    for (std::size_t i = 0; i < lines_.size(); ++i) {
        if (i > 0) joined += '\n';
        joined += lines_[i];
    }
    return joined;
}

void forward_stderr(int fd, SharedStderrTail& shared, CoreEventSink& sink, const std::string& word,
                    const std::string& thread_id) {
    std::string prefix = "[" + word + " " + thread_id + "] ";
    LineReader reader(fd, kMaxLineBytes);
    std::string line;
    for (;;) {
        auto result = reader.next(line);
        if (result == LineReader::Result::End) return;
        std::string shown;
        {
            // Held for the push alone; a slow sink then does not block the reader that wants the
            // tail's text.
            std::lock_guard lock(shared.mutex);
            shown = result == LineReader::Result::Oversized ? shared.tail.push(kOversized)
                                                            : shared.tail.push(utf8::decode_lossy(line));
        }
        try {
            sink.on_event(CoreEvent::Diagnostic{DiagLevel::Warn, prefix + shown});
        } catch (...) {
            // A sink that broke its contract loses this diagnostic; the reading goes on.
        }
    }
}

}  // namespace kelvaran
