/*
 * Decides whether an engine's command-line tool is signed in, from the output of its own status
 * command or from credential files under HOME. probe_auth picks the route by engine kind:
 * command_probe runs a command and hands its output to a decide function, while file_probe hands
 * one the home directory. A decide function answers SignedIn with an optional label, SignedOut, or
 * Unknown with a reason. Lookup, run and file errors travel as ProbeFailure, which the two
 * wrappers turn into Unknown, so a failed check is not mistaken for a missing sign-in.
 */
#include "engines/auth_probe.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <variant>
#include <vector>

#include "engines/discovery.hpp"
#include "engines/engine_table.hpp"
#include "engines/probe.hpp"
#include "process/file_descriptor.hpp"
#include "types/outside_json.hpp"
#include "types/utf8.hpp"

namespace kelvaran {
namespace {

using nlohmann::json;
using SignedIn = AuthStatus::SignedIn;
using SignedOut = AuthStatus::SignedOut;
using Unknown = AuthStatus::Unknown;

// Changes A to Z only, byte for byte, so the length stays the same and multi-byte UTF-8 sequences
// are untouched. cursor_status depends on this when it applies an offset found in the lowered copy
// to the original text.
std::string ascii_lower(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// The newline keeps the end of standard output from running into the start of standard error,
// which matters to the searches that work line by line.
std::string combined(const ProbeOutput& output) { return output.stdout_text + "\n" + output.stderr_text; }

// Exit code 1 gives "Some(1)"; a run without an exit code gives "None".
std::string exit_text(const ProbeOutput& output) {
    return output.code ? "Some(" + std::to_string(*output.code) + ")" : "None";
}

// Where parsing failed, as line and column of `text`; the text itself is never quoted,
// since it may hold a credential.
std::string parse_error_position(const json::parse_error& error, std::string_view text) {
    // The parser counts bytes from 1 and uses 0 for an unknown position, hence the subtraction.
    // The clamp covers errors at the end of input, where the reported byte lies past the text.
    std::size_t offset = error.byte == 0 ? 0 : std::min<std::size_t>(error.byte - 1, text.size());
    std::size_t line = 1;
    std::size_t column = 1;
    for (std::size_t i = 0; i < offset; ++i) {
        if (text[i] == '\n') {
            ++line;
            column = 1;
        } else {
            ++column;
        }
    }
    return "syntax error at line " + std::to_string(line) + ", column " + std::to_string(column);
}

json parse_json(std::string_view text) { return parse_outside_json_or_throw(text); }

// Standard output from its first "{" on, parsed; `tool` names the command in the reasons.
std::variant<json, AuthStatus> json_report(const ProbeOutput& output, const std::string& tool) {
    std::size_t brace = output.stdout_text.find('{');
    if (brace == std::string::npos) return AuthStatus(Unknown{tool + " returned no JSON: " + output.first_line()});
    // The view starts at the brace, so a reported error position counts from there and not from
    // the start of the output.
    std::string_view text = utf8::trim_white_space(std::string_view(output.stdout_text).substr(brace));
    try {
        return parse_json(text);
    } catch (const json::parse_error& error) {
        return AuthStatus(Unknown{tool + " JSON unreadable: " + parse_error_position(error, text)});
    }
}

// A loggedIn of false is enough for SignedOut whatever the exit code, while true also needs exit
// code 0.
AuthStatus claude_status(const ProbeOutput& output) {
    auto report = json_report(output, "claude auth status");
    if (auto* status = std::get_if<AuthStatus>(&report)) return *status;
    const json& value = std::get<json>(report);
    auto logged_in = value.is_object() ? value.find("loggedIn") : value.end();
    if (!value.is_object() || logged_in == value.end() || !logged_in->is_boolean())
        return Unknown{"claude auth status JSON has no loggedIn field"};
    if (!logged_in->get<bool>()) return SignedOut{};
    // The code is optional, and an absent one compares unequal to 0, so a run that ended without a
    // code lands here too.
    if (output.code != 0) return Unknown{"claude auth status reported loggedIn but exited unsuccessfully"};
    auto email = non_empty_str(value, "email");
    auto plan = non_empty_str(value, "subscriptionType");
    if (email && plan) return SignedIn{*email + " \xC2\xB7 " + *plan};
    // With one of the two present it becomes the label alone; with neither the label is empty, but
    // the answer is still SignedIn.
    return SignedIn{email ? email : plan};
}

AuthStatus codex_status(const ProbeOutput& output) {
    std::string lower = ascii_lower(combined(output));
    // Has to come before the positive test, because "not logged in" itself contains "logged in".
    if (lower.find("not logged in") != std::string::npos) return SignedOut{};
    if (output.code == 0 && lower.find("logged in") != std::string::npos) return SignedIn{output.first_line()};
    return Unknown{"codex login status (exit " + exit_text(output) + "): " + output.first_line()};
}

AuthStatus cursor_status(const ProbeOutput& output) {
    std::string text = combined(output);
    std::string lower = ascii_lower(text);
    if (lower.find("not logged in") != std::string::npos || lower.find("not authenticated") != std::string::npos)
        return SignedOut{};
    constexpr std::string_view marker = "logged in as";
    // This more specific phrase is tried before the plain "logged in" below, since it names the
    // account; unlike that test it does not look at the exit code.
    if (std::size_t at = lower.find(marker); at != std::string::npos) {
        std::string_view rest = std::string_view(text).substr(at + marker.size());
        // Only the rest of the marker's line is the account: "Logged in as sam\nPlan: x" gives
        // "sam". Without a newline, find returns npos and substr takes everything left.
        std::string_view account = utf8::trim_white_space(rest.substr(0, rest.find('\n')));
        if (account.empty()) return SignedIn{};
        return SignedIn{std::string(account)};
    }
    if (output.code == 0 && lower.find("logged in") != std::string::npos) return SignedIn{output.first_line()};
    return Unknown{"cursor-agent status (exit " + exit_text(output) + "): " + output.first_line()};
}

// An unsigned 32-bit decimal number with an optional leading "+".
std::optional<std::uint32_t> parse_count(std::string_view word) {
    // "+7" and "7" both give 7; a lone "+" is left empty and refused below.
    if (word.starts_with('+')) word.remove_prefix(1);
    if (word.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : word) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        // Checking after each digit keeps the value under ten times the 32-bit range, so the
        // 64-bit sum cannot wrap however long the word is, and the final cast loses nothing.
        if (value > 0xFFFFFFFFu) return std::nullopt;
    }
    return static_cast<std::uint32_t>(value);
}

// Searches for a count directly before a word starting with "credential": "3 credentials" gives
// SignedIn with that label, "0 credentials" gives SignedOut. The exit code appears only in the
// Unknown reason.
AuthStatus opencode_status(const ProbeOutput& output) {
    std::string text = combined(output);
    std::string_view rest = text;
    for (;;) {
        std::size_t end = rest.find('\n');
        auto words = utf8::split_white_space(rest.substr(0, end));
        for (std::size_t i = 0; i < words.size(); ++i) {
            if (!words[i].starts_with("credential")) continue;
            // The first matching word decides the line; without a count before it, the next line.
            if (i == 0) break;
            auto count = parse_count(words[i - 1]);
            if (!count) break;
            if (*count == 0) return SignedOut{};
            return SignedIn{std::to_string(*count) + " credential" + (*count == 1 ? "" : "s")};
        }
        if (end == std::string_view::npos) break;
        // When the newline was the last byte, end + 1 equals the size, which substr accepts; the
        // empty remainder matches nothing and ends the loop.
        rest = rest.substr(end + 1);
    }
    return Unknown{"opencode auth list (exit " + exit_text(output) + "): " + output.first_line()};
}

std::string quoted(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

// The first results entry whose id is "auth.verify" settles the answer, and later ones are not
// looked at. Entries of another shape or id are skipped, and the exit code plays no part.
AuthStatus droid_status(const ProbeOutput& output) {
    auto report = json_report(output, "droid doctor");
    if (auto* status = std::get_if<AuthStatus>(&report)) return *status;
    const json& value = std::get<json>(report);
    auto results = value.is_object() ? value.find("results") : value.end();
    if (value.is_object() && results != value.end() && results->is_array()) {
        for (const auto& entry : *results) {
            if (!entry.is_object()) continue;
            auto id = entry.find("id");
            if (id == entry.end() || !id->is_string() || id->get<std::string>() != "auth.verify") continue;
            auto status = entry.find("status");
            if (status == entry.end() || !status->is_string()) return Unknown{"droid doctor auth.verify status None"};
            const auto& word = status->get_ref<const std::string&>();
            if (word == "pass") return SignedIn{non_empty_str(entry, "detail")};
            if (word == "warn" || word == "fail") return SignedOut{};
            return Unknown{"droid doctor auth.verify status Some(" + quoted(word) + ")"};
        }
    }
    return Unknown{"droid doctor JSON has no auth.verify result"};
}

// The same path serves to find the binary and to run it. Both steps sit inside the try, so a
// binary that is not found becomes an Unknown reason just like a failed run.
AuthStatus command_probe(const Engine& engine, const std::string& path, const std::vector<std::string>& args,
                         AuthStatus (*decide)(const ProbeOutput&)) {
    try {
        return decide(run_probe(binary_for(engine, path), args, path));
    } catch (const ProbeFailure& failure) { return Unknown{failure.what()}; }
}

std::optional<std::filesystem::path> home_directory() {
    const char* home = std::getenv("HOME");
    std::error_code error;
    // The error_code overload answers false instead of throwing when the path cannot be examined,
    // so file_probe needs to catch nothing but ProbeFailure from the readers.
    if (home == nullptr || !std::filesystem::is_directory(home, error)) return std::nullopt;
    return std::filesystem::path(home);
}

std::string display(const std::filesystem::path& path) { return utf8::decode_lossy(path.native()); }

AuthStatus grok_status(const std::filesystem::path& home) {
    auto file = home / ".grok" / "auth.json";
    auto value = read_json_file(file.native());
    if (!value) return SignedOut{};
    if (!value->is_object()) return Unknown{display(file) + " is not a JSON object"};
    // Members come in ascending byte order of their keys.
    for (const auto& [key, member] : value->items()) {
        // A member that is not an object yields nothing from non_empty_str and is passed over. The
        // first member with a credential decides, even if a later one has an email and this one
        // does not.
        if (!non_empty_str(member, "refresh_token") && !non_empty_str(member, "key")) continue;
        if (auto email = non_empty_str(member, "email")) return SignedIn{email};
        return SignedIn{non_empty_str(member, "auth_mode")};
    }
    return SignedOut{};
}

// The engine signs in with an API key from its environment, which it inherits from ours.
bool gemini_api_key_set() {
    const char* key = std::getenv("GEMINI_API_KEY");
    // A key of white space alone counts as not set.
    return key != nullptr && !utf8::trim_white_space(key).empty();
}

AuthStatus gemini_status(const std::filesystem::path& home) {
    auto folder = home / ".gemini";
    auto credentials = read_json_file((folder / "oauth_creds.json").native());
    if (!credentials) return SignedOut{};
    // Either token suffices. A file holding some other JSON value, such as an array, has neither
    // and so counts as signed out.
    if (!non_empty_str(*credentials, "refresh_token") && !non_empty_str(*credentials, "access_token"))
        return SignedOut{};
    // The second file supplies only the label. Its failure is caught here because file_probe would
    // otherwise turn a sign-in already established into Unknown.
    try {
        auto accounts = read_json_file((folder / "google_accounts.json").native());
        return SignedIn{accounts ? non_empty_str(*accounts, "active") : std::nullopt};
    } catch (const ProbeFailure&) { return SignedIn{}; }
}

AuthStatus file_probe(AuthStatus (*decide)(const std::filesystem::path&)) {
    auto home = home_directory();
    if (!home) return Unknown{"HOME is not set"};
    try {
        return decide(*home);
    } catch (const ProbeFailure& failure) { return Unknown{failure.what()}; }
}

}  // namespace

std::optional<std::string> non_empty_str(const json& value, const std::string& key) {
    if (!value.is_object()) return std::nullopt;
    auto member = value.find(key);
    if (member == value.end() || !member->is_string()) return std::nullopt;
    std::string_view trimmed = utf8::trim_white_space(member->get_ref<const std::string&>());
    // Blank text counts as missing, so callers can use the result as a yes or no test as well as a
    // label.
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
}

std::optional<json> read_json_file(const std::string& path) {
    auto unreadable = [&](const std::string& reason) {
        return ProbeFailure(utf8::decode_lossy(path) + " could not be read: " + reason);
    };
    process::FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file) {
        // Only a missing file is reported as absent, which the callers read as signed out. Other
        // errors, such as denied permission, throw and end as Unknown.
        if (errno == ENOENT) return std::nullopt;
        throw unreadable(std::strerror(errno));
    }
    std::string text;
    char block[8192];
    for (;;) {
        ssize_t count = ::read(file.get(), block, sizeof block);
        // A read interrupted by a signal is simply repeated; this test must precede the general
        // error test.
        if (count < 0 && errno == EINTR) continue;
        if (count < 0) throw unreadable(std::strerror(errno));
        if (count == 0) break;
        text.append(block, static_cast<std::size_t>(count));
    }
    // Checked before parsing, so badly encoded content is reported as a read failure and not as a
    // syntax error.
    if (!utf8::is_valid(text)) throw unreadable("stream did not contain valid UTF-8");
    try {
        return parse_json(text);
    } catch (const json::parse_error& error) {
        throw ProbeFailure(utf8::decode_lossy(path) + " is not valid JSON: " + parse_error_position(error, text));
    }
}

AuthStatus probe_auth(const Engine& engine) {
    std::string path = engine_search_path();
    switch (engine.kind) {
        case Engine::Kind::ClaudeCode: return command_probe(engine, path, {"auth", "status"}, claude_status);
        case Engine::Kind::Codex: return command_probe(engine, path, {"login", "status"}, codex_status);
        case Engine::Kind::CursorAgent: return command_probe(engine, path, {"status"}, cursor_status);
        case Engine::Kind::OpenCode: return command_probe(engine, path, {"auth", "list"}, opencode_status);
        case Engine::Kind::Droid:
            return command_probe(engine, path, {"doctor", "--auth", "--json", "--timeout", "5000"}, droid_status);
        case Engine::Kind::GrokBuild: return file_probe(grok_status);
        case Engine::Kind::GeminiCli:
            // The environment key takes precedence: when it is set, the credential files are not
            // opened.
            if (gemini_api_key_set()) return SignedIn{"GEMINI_API_KEY"};
            return file_probe(gemini_status);
        case Engine::Kind::Copilot: return Unknown{"no read-only sign-in probe is known for the Copilot CLI"};
        case Engine::Kind::KimiCode:
        case Engine::Kind::MuseCode: return Unknown{"no documented read-only sign-in probe for this CLI"};
        case Engine::Kind::Other: return Unknown{"no sign-in probe for " + engine.binary};
    }
    // Every case above returns, so control arrives here only for a kind the switch does not list.
    return Unknown{"no sign-in probe for " + executable_name(engine)};
}

}  // namespace kelvaran
