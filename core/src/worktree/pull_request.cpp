/*
 * Opens a pull request through `gh`, or builds a web address for doing it by hand. For the first
 * way, gh_binary finds the program together with the PATH it was found on, and gh_pr_create runs
 * it with that PATH and prompts turned off. For the second, the remote is split into host and
 * repository, and the host picks the form of the page address. The two ways share no state.
 */
#include "worktree/pull_request.hpp"

#include <cstdlib>
#include <vector>

#include "engines/discovery.hpp"
#include "error/core_error.hpp"
#include "process/captured_run.hpp"
#include "types/utf8.hpp"
#include "worktree/git_runner.hpp"

namespace kelvaran {
namespace {

constexpr std::string_view kGitHubHost = "github.com";
constexpr std::string_view kGitLabHost = "gitlab.com";

// The address without the user information of its authority ("user:token@").
std::string without_user_information(std::string_view address) {
    std::size_t scheme_end = address.find("://");
    if (scheme_end == std::string_view::npos) return std::string(address);
    std::size_t authority_start = scheme_end + 3;
    // The search for "@" ends at the first slash, so one in the path is left alone. Without a
    // slash the length is larger than what remains, and substr takes the rest.
    std::size_t authority_end = address.find('/', authority_start);
    std::string_view authority = address.substr(authority_start, authority_end - authority_start);
    std::size_t at = authority.rfind('@');
    if (at == std::string_view::npos) return std::string(address);
    return std::string(address.substr(0, authority_start)) + std::string(address.substr(authority_start + at + 1));
}

struct RemoteRepository {
    std::string host;
    std::string repository;  // owner "/" name
};

std::optional<RemoteRepository> remote_repository(std::string_view remote) {
    std::string rest;
    if (remote.starts_with("git@")) {
        rest = std::string(remote.substr(4));
        std::size_t colon = rest.find(':');
        if (colon != std::string::npos) rest[colon] = '/';
    } else if (remote.find("://") != std::string_view::npos) {
        std::string address = without_user_information(remote);
        rest = address.substr(address.find("://") + 3);
    } else {
        return std::nullopt;
    }
    std::size_t slash = rest.find('/');
    if (slash == std::string::npos) return std::nullopt;
    std::string host = rest.substr(0, slash);
    std::string repository = rest.substr(slash + 1);
    // Removing one ending can uncover the other, so both are tried until neither is left:
    // "o/n/.git/" becomes "o/n/.git", "o/n/" and then "o/n".
    for (;;) {
        while (repository.ends_with('/')) repository.pop_back();
        if (!repository.ends_with(".git")) break;
        repository.resize(repository.size() - 4);
    }
    std::size_t owner_end = repository.find('/');
    // Both an owner and a name are required. Further slashes are accepted, so a nested group such
    // as "g/s/n" stays whole.
    if (owner_end == std::string::npos || owner_end == 0 || owner_end + 1 == repository.size()) return std::nullopt;
    return RemoteRepository{std::move(host), std::move(repository)};
}

}  // namespace

std::optional<GhBinary> gh_binary() {
    std::optional<std::string> path = login_shell_path();
    if (!path) {
        const char* own = std::getenv("PATH");
        // A PATH that is not valid UTF-8 counts as none, and `gh` is then reported as absent.
        if (own == nullptr || !utf8::is_valid(own)) return std::nullopt;
        path = own;
    }
    auto binary = find_binary("gh", *path);
    if (!binary) return std::nullopt;
    return GhBinary{std::move(*binary), std::move(*path)};
}

std::string gh_pr_create(const GhBinary& gh, const std::string& folder, const std::string& branch,
                         const std::string& base, const std::string& title, const std::string& body) {
    process::ProcessSpec spec;
    spec.program = gh.path;
    spec.working_directory = folder;
    spec.arguments = {"pr", "create", "--head", branch, "--base", base};
    if (title.empty()) {
        // `--fill` takes title and body from the commits, so `body` is ignored when the title is
        // empty.
        spec.arguments.push_back("--fill");
    } else {
        spec.arguments.insert(spec.arguments.end(), {"--title", title, "--body", body});
    }
    // Programs that `gh` starts by name, git among them, are looked up on this same PATH.
    spec.environment.set("PATH", gh.search_path);
    spec.environment.set("GIT_TERMINAL_PROMPT", "0");
    // Has to follow any ssh settings already in the environment and precede the move of `spec`
    // below.
    ssh_in_batch_mode(spec.environment, folder);
    spec.environment.set("GH_PROMPT_DISABLED", "1");
    spec.environment.set("GH_NO_UPDATE_NOTIFIER", "1");
    process::CapturedRun run;
    try {
        run = process::run_captured(std::move(spec), std::nullopt);
    } catch (const std::system_error& error) { throw CoreError::io(error.code().message()); }
    if (!run.status.success()) throw CoreError::git("gh pr create: " + stderr_of(run.stderr_bytes));
    std::string output = utf8::decode_lossy(run.stdout_bytes);
    std::vector<std::string_view> lines = text_lines(output);
    // Searched from the end, so an address printed earlier among other messages does not win over
    // the final one.
    for (auto line = lines.rbegin(); line != lines.rend(); ++line) {
        std::string_view trimmed = utf8::trim_white_space(*line);
        if (trimmed.starts_with("http")) return std::string(trimmed);
    }
    throw CoreError::git("gh pr create printed no URL: " + std::string(utf8::trim_white_space(output)));
}

std::string manual_pull_request_address(std::string_view remote, const std::string& base, const std::string& branch) {
    std::string_view trimmed = utf8::trim_white_space(remote);
    auto repository = remote_repository(trimmed);
    // The host must match exactly; one with a port, such as "github.com:443", gets the plain
    // address at the end.
    if (repository && repository->host == kGitHubHost) {
        // Base "main" and branch "fix/a#1" end in "/compare/main...fix/a%231?expand=1"; unencoded,
        // the "#" would cut the address short.
        return "https://" + std::string(kGitHubHost) + "/" + repository->repository + "/compare/" +
               percent_encoded(base) + "..." + percent_encoded(branch) + "?expand=1";
    }
    if (repository && repository->host == kGitLabHost) {
        return "https://" + std::string(kGitLabHost) + "/" + repository->repository +
               "/-/merge_requests/new?merge_request%5Bsource_branch%5D=" + percent_encoded(branch) +
               "&merge_request%5Btarget_branch%5D=" + percent_encoded(base);
    }
    return without_user_information(trimmed);
}

std::string percent_encoded(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string encoded;
    for (char c : text) {
        // A plain char may be signed, and a negative value would index outside kHex. The two bytes
        // of "é" give "%C3%A9".
        auto byte = static_cast<unsigned char>(c);
        bool keep = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9') ||
                    byte == '-' || byte == '.' || byte == '_' || byte == '~' || byte == '/';
        if (keep) {
            encoded += c;
        } else {
            encoded += '%';
            encoded += kHex[byte >> 4];
            encoded += kHex[byte & 0x0F];
        }
    }
    return encoded;
}

}  // namespace kelvaran
