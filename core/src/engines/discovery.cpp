/*
 * Locates engine executables on the search path reported by the user's login shell, and reads an
 * engine's version by running it. engine_search_path asks the shell and falls back to this
 * process's PATH; its result is passed on to the lookups, so one shell run can serve several of
 * them. Both child runs go through run_briefly, which turns a failed start or a timeout into an
 * absent value. binary_for is the exception to absent results: it throws ProbeFailure, for callers
 * that cannot go on without a binary.
 */
#include "engines/discovery.hpp"

#include <unistd.h>

#include <cstdlib>

#include "engines/engine_table.hpp"
#include "engines/probe.hpp"
#include "process/captured_run.hpp"
#include "process/executable_lookup.hpp"
#include "types/utf8.hpp"

namespace kelvaran {
namespace {

// Text that is not UTF-8 is treated as unset, but an empty value is returned as such, so
// login_shell tests for it separately.
std::optional<std::string> utf8_variable(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || !utf8::is_valid(value)) return std::nullopt;
    return std::string(value);
}

// "cursor-agent" becomes "QV_ENGINE_BINARY_CURSOR_AGENT"; other characters pass unchanged.
std::string override_key(const std::string& name) {
    std::string key = "QV_ENGINE_BINARY_";
    for (char c : name) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        key += c == '-' ? '_' : c;
    }
    return key;
}

// A run under the probes' time limit in its own process group, or absent when it could
// not start, its state could not be read, or it ran out of time.
std::optional<process::CapturedRun> run_briefly(process::ProcessSpec spec) {
    spec.own_process_group = true;
    try {
        auto run = process::run_captured(std::move(spec), kProbeTimeLimit);
        if (run.timed_out) return std::nullopt;
        return run;
    } catch (const std::system_error&) { return std::nullopt; }
}

}  // namespace

std::string login_shell() {
    if (auto shell = utf8_variable("SHELL"); shell && !shell->empty()) return *shell;
    if (::access("/bin/zsh", X_OK) == 0) return "/bin/zsh";
    return "/bin/sh";
}

std::optional<std::string> login_shell_path() {
    process::ProcessSpec spec;
    spec.program = login_shell();
    // The -l option makes the shell read its login profile, where PATH is often extended. The
    // shell itself expands $PATH, and the quotes keep entries with spaces in one piece.
    spec.arguments = {"-lc", "printf %s \"$PATH\""};
    auto run = run_briefly(std::move(spec));
    if (!run || !run->status.success()) return std::nullopt;
    std::string text = utf8::decode_lossy(run->stdout_bytes);
    // Trimming first matters: a trailing newline would otherwise make the last line empty.
    // "Hello\n/usr/bin:/bin\n" yields "/usr/bin:/bin".
    std::string_view path = utf8::trim_white_space(text);
    // A profile that prints (a greeting, say) does so before the printf: the PATH is the last line.
    if (const std::size_t newline = path.rfind('\n'); newline != std::string_view::npos)
        path = utf8::trim_white_space(path.substr(newline + 1));
    if (path.empty()) return std::nullopt;
    return std::string(path);
}

std::string engine_search_path() {
    if (auto path = login_shell_path()) return *path;
    return utf8_variable("PATH").value_or("");
}

std::optional<std::string> find_binary(const std::string& name, const std::string& path) {
    if (const char* value = std::getenv(override_key(name).c_str())) return std::string(value);
    auto cwd = process::current_directory();
    if (!cwd) return std::nullopt;
    return process::find_executable(name, path, *cwd);
}

std::string binary_for(const Engine& engine, const std::string& path) {
    std::string name = executable_name(engine);
    auto binary = find_binary(name, path);
    if (!binary) throw ProbeFailure(name + " is not on the login-shell PATH");
    return *binary;
}

std::vector<EngineInfo> detect_engines() { return detect_engines(engine_search_path()); }

std::vector<EngineInfo> detect_engines(const std::string& path) {
    std::vector<EngineInfo> engines;
    for (const auto& row : engine_table) {
        auto binary = find_binary(row.executable, path);
        if (!binary) continue;
        engines.push_back(EngineInfo{Engine::named(row.kind), utf8::decode_lossy(*binary), std::nullopt, row.protocol});
    }
    return engines;
}

std::optional<std::string> probe_engine_version(const Engine& engine) {
    auto binary = find_binary(executable_name(engine), engine_search_path());
    if (!binary) return std::nullopt;
    process::ProcessSpec spec;
    spec.program = *binary;
    spec.arguments = {"--version"};
    auto run = run_briefly(std::move(spec));
    if (!run) return std::nullopt;
    // Standard error is consulted only when standard output has no bytes at all. The exit status
    // is not checked, so a tool that prints its version and then fails still yields one.
    std::string text = utf8::decode_lossy(run->stdout_bytes.empty() ? run->stderr_bytes : run->stdout_bytes);
    std::string_view line = std::string_view(text).substr(0, text.find('\n'));
    if (line.ends_with('\r')) line.remove_suffix(1);
    std::string_view version = utf8::trim_white_space(line);
    if (version.empty()) return std::nullopt;
    return std::string(version);
}

}  // namespace kelvaran
