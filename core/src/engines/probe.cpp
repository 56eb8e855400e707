/*
 * Runs a command-line tool once and turns the outcome into text. run_probe describes the process,
 * runs it under kProbeTimeLimit and reports start, wait and timeout failures as ProbeFailure. A
 * non-zero exit code is not a failure here: it is returned beside the cleaned output, and the
 * caller must check it.
 */
#include "engines/probe.hpp"

#include "engines/strip_ansi.hpp"
#include "process/captured_run.hpp"
#include "types/utf8.hpp"

namespace kelvaran {
namespace {

// The last component of a path, empty when it has none.
std::string file_name(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    // With trailing slashes gone, "/usr/bin/" yields "bin", while "/" alone yields an empty name.
    std::size_t slash = path.rfind('/');
    std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (name == "." || name == ".." || name == "/") return {};
    return std::string(name);
}

std::string joined(const std::vector<std::string>& words) {
    std::string text;
    for (const auto& word : words) {
        if (!text.empty()) text += ' ';
        text += word;
    }
    return text;
}

}  // namespace

std::string ProbeOutput::first_line() const {
    std::string_view combined_parts[] = {stdout_text, stderr_text};
    for (std::string_view part : combined_parts) {
        while (!part.empty()) {
            std::size_t end = part.find('\n');
            std::string_view line = part.substr(0, end);
            // The missing-newline case needs its own branch: npos + 1 wraps to 0, so substr would
            // return the same part and the loop would not end.
            part = end == std::string_view::npos ? std::string_view() : part.substr(end + 1);
            std::string_view trimmed = utf8::trim_white_space(line);
            if (!trimmed.empty()) return std::string(trimmed);
        }
    }
    return "no output";
}

ProbeOutput run_probe(const std::string& binary, const std::vector<std::string>& args, const std::string& path) {
    process::ProcessSpec spec;
    spec.program = binary;
    spec.arguments = args;
    spec.environment.set("PATH", path);
    spec.environment.set("NO_COLOR", "1");
    spec.environment.set("TERM", "dumb");
    // Some tools let FORCE_COLOR win over NO_COLOR, so setting NO_COLOR alone would not be enough.
    spec.environment.remove("FORCE_COLOR");
    spec.own_process_group = true;

    process::CapturedRun run;
    try {
        run = process::run_captured(std::move(spec), kProbeTimeLimit);
    } catch (const process::SpawnError& error) {
        throw ProbeFailure(binary + " could not start: " + error.code().message());
    } catch (const process::WaitError& error) {
        throw ProbeFailure(binary + " wait failed: " + error.code().message());
    }
    if (run.timed_out)
        throw ProbeFailure(file_name(binary) + " " + joined(args) + " did not finish within " +
                           std::to_string(kProbeTimeLimit.count()) + "s");
    // Decoding comes first because strip_ansi steps over characters by their UTF-8 lead byte and
    // so needs valid text.
    return ProbeOutput{strip_ansi(utf8::decode_lossy(run.stdout_bytes)),
                       strip_ansi(utf8::decode_lossy(run.stderr_bytes)), run.status.code()};
}

}  // namespace kelvaran
