/*
 * Writes an engine's traffic as one JSON object per line, with recognised credentials replaced and
 * the home folder shortened. start creates the file and writes the spawn record; line and exit
 * append to it. All three hold the recording's mutex around Recording::write, which takes no lock
 * itself. Before writing, redact walks objects and arrays and hands strings to redact_text, which
 * calls redact again for JSON found inside a string. A null recording means that recording is off.
 */
#include "adapters/recording.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "adapters/engine_pipes.hpp"
#include "types/outside_json.hpp"
#include "types/utf8.hpp"

namespace kelvaran {
namespace {

using Json = nlohmann::json;

constexpr std::string_view kRedacted = "[REDACTED]";

[[noreturn]] void fail(int error) { throw RecordingError(std::strerror(error)); }

// Without an indent the value stays on one line, as the format needs. Invalid UTF-8 is replaced,
// where the library's default would throw.
std::string dump(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

// Only ASCII letters, digits and '-' survive, so an id cannot add a path separator: "../a.b"
// becomes "___a_b".
std::string file_part(std::string_view text) {
    std::string part(text);
    for (char& c : part) {
        bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
        if (!keep) c = '_';
    }
    return part;
}

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool is_word_byte(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// A byte that can continue a file name, so that a path running on is not a boundary.
bool continues_name(char c) { return is_word_byte(c) || c == '.' || c == '-' || static_cast<unsigned char>(c) >= 0x80; }

// Replaces the home folder by "~" where it stands as a whole path: "/home/ann/x" becomes
// "~/x", while "/home/anna" and "/x/home/ann" stay as they are.
void abbreviate_home(std::string& text, std::string home) {
    while (home.size() > 1 && home.back() == '/') home.pop_back();
    if (home.size() <= 1) return;
    std::size_t at = 0;
    while ((at = text.find(home, at)) != std::string::npos) {
        std::size_t end = at + home.size();
        bool starts = at == 0 || (!continues_name(text[at - 1]) && text[at - 1] != '/');
        bool ends = end == text.size() || !continues_name(text[end]);
        if (starts && ends) text.replace(at, home.size(), "~");
        // One byte is the right step in both cases: past the "~" just written, or on to the next
        // possible start.
        at += 1;
    }
}

std::size_t find_ignoring_case(const std::string& text, std::string_view marker, std::size_t from) {
    for (std::size_t at = from; at + marker.size() <= text.size(); ++at) {
        std::size_t i = 0;
        while (i < marker.size() && ascii_lower(text[at + i]) == ascii_lower(marker[i])) ++i;
        if (i == marker.size()) return at;
    }
    return std::string::npos;
}

// Tells whether the character at text[at] ends a secret and sets length to its size in bytes, so
// that secret_end steps over whole UTF-8 characters. Quotes, closing brackets and separators count
// as ends, which keeps the JSON or query around a secret intact: "token=abc&x=1" becomes
// "token=[REDACTED]&x=1".
bool ends_secret(std::string_view text, std::size_t at, std::size_t& length) {
    char c = text[at];
    if (c == '"' || c == '&' || c == '\'' || c == ',' || c == '\\' || c == ']' || c == '}') {
        length = 1;
        return true;
    }
    std::size_t next = at;
    bool blank = utf8::is_white_space(utf8::next_char(text, next));
    length = next - at;
    return blank;
}

std::size_t secret_end(const std::string& text, std::size_t from) {
    std::size_t at = from;
    while (at < text.size()) {
        std::size_t length = 1;
        if (ends_secret(text, at, length)) break;
        at += length;
    }
    return at;
}

struct Marker {
    std::string_view text;
    bool is_prefix;  // the marker is part of the secret and needs a word boundary before it
};

// Tried in this order on the whole text.
constexpr std::array<Marker, 11> kCredentialMarkers = {{
    {"bearer ", false},
    {"sk-", true},
    {"sk_", true},
    {"api_key=", false},
    {"apikey=", false},
    {"token=", false},
    {"authorization=", false},
    {"ghp_", true},
    {"github_pat_", true},
    {"xoxb-", true},
    {"AIza", true},
}};

void redact_markers(std::string& text) {
    for (const auto& marker : kCredentialMarkers) {
        std::size_t at = 0;
        while ((at = find_ignoring_case(text, marker.text, at)) != std::string::npos) {
            // A prefix inside a longer word is no key: in "task-1" the "sk-" follows an "a", so
            // the search moves on by one byte.
            if (marker.is_prefix && at > 0 && is_word_byte(text[at - 1])) {
                at += 1;
                continue;
            }
            // A prefix is replaced along with the rest, "sk-abc" becoming "[REDACTED]"; other
            // markers stay, "Bearer abc" becoming "Bearer [REDACTED]".
            std::size_t secret = marker.is_prefix ? at : at + marker.text.size();
            std::size_t end = secret_end(text, at + marker.text.size());
            text.replace(secret, end - secret, kRedacted);
            at = secret + kRedacted.size();
        }
    }
}

void redact_text(Json& value, const std::optional<std::string>& home) {
    std::string text = value.get<std::string>();
    auto whole = parse_outside_json(text);
    // A string that is itself an object or array is redacted member by member, so that its keys
    // can decide what is hidden, and is stored as text again. Scalars such as "12" go on to the
    // plain-text steps.
    if (whole.is_object() || whole.is_array()) {
        recording::redact(whole, home);
        value = dump(whole);
        return;
    }
    if (home) abbreviate_home(text, *home);

    // Takes the span from the first opening bracket to the last closing one of its kind and keeps
    // the text around it: x {"token":"a"} y becomes x {"token":"[REDACTED]"} y. A span that does
    // not parse is left to redact_markers.
    std::size_t opener = text.find_first_of("[{");
    if (opener != std::string::npos) {
        std::size_t closer = text.rfind(text[opener] == '[' ? ']' : '}');
        if (closer != std::string::npos && closer > opener) {
            auto embedded = parse_outside_json(std::string_view(text).substr(opener, closer - opener + 1));
            if (!embedded.is_discarded()) {
                recording::redact(embedded, home);
                text.replace(opener, closer - opener + 1, dump(embedded));
            }
        }
    }
    redact_markers(text);
    value = std::move(text);
}

}  // namespace

Recording::Recording(int fd, std::optional<std::string> home) : fd_(fd), home_(std::move(home)) {}

Recording::~Recording() { ::close(fd_); }

void Recording::write(Json value) {
    recording::redact(value, home_);
    try {
        write_all(fd_, dump(value) + "\n");
    } catch (const std::system_error& error) { throw RecordingError(error.code().message()); }
}

std::int64_t Recording::elapsed_ms() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started_).count();
}

namespace recording {

std::shared_ptr<Recording> start(const std::string& binary, const std::string& thread_id,
                                 const std::vector<std::string>& argv, const std::optional<std::string>& cwd) {
    const char* directory = std::getenv("QV_RECORD_DIR");
    if (directory == nullptr) return nullptr;

    std::error_code error;
    std::filesystem::create_directories(directory, error);
    if (error) throw RecordingError(error.message());

    auto path = std::filesystem::path(directory) / (file_part(binary) + "-" + file_part(thread_id) + ".jsonl");
    // O_EXCL refuses an existing file, so a second start with the same binary and thread id fails
    // rather than mixing two runs.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) fail(errno);

    std::optional<std::string> home;
    // A home folder with invalid UTF-8 is left out: the arguments and the working folder are
    // decoded before recording, so its raw bytes would not be found in them.
    if (const char* value = std::getenv("HOME"); value != nullptr && *value != '\0' && utf8::is_valid(value))
        home = value;
    auto opened = std::make_shared<Recording>(fd, std::move(home));

    Json recorded_argv = Json::array();
    for (const auto& argument : argv) recorded_argv.push_back(utf8::decode_lossy(argument));
    Json spawn = {{"argv", std::move(recorded_argv)},
                  {"cwd", cwd ? Json(utf8::decode_lossy(*cwd)) : Json(nullptr)},
                  {"event", "spawn"},
                  {"t", 0}};
    std::lock_guard lock(opened->mutex());
    opened->write(std::move(spawn));
    return opened;
}

void line(const std::shared_ptr<Recording>& recording, const char* dir, const std::string& text) {
    if (!recording) return;
    std::lock_guard lock(recording->mutex());
    recording->write({{"dir", dir}, {"line", text}, {"t", recording->elapsed_ms()}});
}

void exit(const std::shared_ptr<Recording>& recording, std::int32_t code) {
    if (!recording) return;
    std::lock_guard lock(recording->mutex());
    // A failed write is reported on standard error and not thrown, so report_engine_exit still
    // joins its reader and sends Exited.
    try {
        recording->write({{"code", code}, {"event", "exit"}});
    } catch (const RecordingError& error) {
        std::string message = std::string("bench: recording exit failed: ") + error.what() + "\n";
        [[maybe_unused]] auto ignored = ::write(STDERR_FILENO, message.data(), message.size());
    }
}

// Case, '-' and '_' are ignored: "X-Api-Key" folds to "xapikey" and matches. "token" must end the
// name, so "max_tokens" is not secret.
bool secret_key(std::string_view key) {
    std::string folded;
    for (char c : key)
        if (c != '-' && c != '_') folded += ascii_lower(c);
    return folded.find("authorization") != std::string::npos || folded.ends_with("token") ||
           folded.find("apikey") != std::string::npos;
}

void redact(Json& value, const std::optional<std::string>& home) {
    if (value.is_object()) {
        auto name = value.find("name");
        // Covers headers listed as pairs: in {"name":"Authorization","value":"abc"} the key
        // "value" says nothing, so the name decides.
        bool header_entry = name != value.end() && name->is_string() && secret_key(name->get_ref<const std::string&>());
        for (auto member = value.begin(); member != value.end(); ++member) {
            // A secret member is replaced whole, whatever its type, without looking inside.
            if (secret_key(member.key()) || (header_entry && member.key() == "value")) {
                member.value() = kRedacted;
            } else {
                redact(member.value(), home);
            }
        }
    } else if (value.is_array()) {
        for (auto& element : value) redact(element, home);
    } else if (value.is_string()) {
        redact_text(value, home);
    }
}

}  // namespace recording
}  // namespace kelvaran
