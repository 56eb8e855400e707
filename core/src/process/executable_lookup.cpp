/*
 * Turns a program name into a path that can be executed, by building candidate paths and testing
 * each against the file system. Nothing is cached, so an answer holds only for the moment of the
 * call.
 */
#include "process/executable_lookup.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <vector>

namespace kelvaran::process {
namespace {

bool is_executable_file(const std::string& path) {
    struct stat info{};
    // The regular-file test is needed because a directory with its search bit set also passes
    // X_OK.
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

std::string joined(std::string_view folder, std::string_view name) {
    std::string path(folder);
    // An empty folder gets no slash; otherwise "x" would become "/x" at the root.
    if (!path.empty() && path.back() != '/') path += '/';
    path += name;
    return path;
}

// Relative folders are taken from `cwd`.
std::string anchored(std::string_view folder, std::string_view cwd) {
    if (!folder.empty() && folder.front() == '/') return std::string(folder);
    return joined(cwd, folder);
}

std::optional<std::string> tested(std::string candidate) {
    if (is_executable_file(candidate)) return candidate;
    return std::nullopt;
}

}  // namespace

std::optional<std::string> find_executable(std::string_view name, std::string_view path, std::string_view cwd) {
    if (name.empty()) return std::nullopt;
    if (name.front() == '/') return tested(std::string(name));
    if (name.find('/') != std::string_view::npos) return tested(joined(cwd, name));
    while (!path.empty()) {
        std::size_t colon = path.find(':');
        std::string_view entry = path.substr(0, colon);
        // For "/a:/b" the first pass takes "/a" and leaves "/b"; the second finds no colon, takes
        // "/b" and leaves nothing, which ends the loop.
        path = colon == std::string_view::npos ? std::string_view() : path.substr(colon + 1);
        if (entry.empty()) continue;
        if (auto found = tested(joined(anchored(entry, cwd), name))) return found;
    }
    return std::nullopt;
}

std::optional<std::string> current_directory() {
    std::vector<char> buffer(PATH_MAX);
    while (::getcwd(buffer.data(), buffer.size()) == nullptr) {
        // ERANGE means only that the buffer was too small, so it doubles and tries again.
        if (errno != ERANGE) return std::nullopt;
        buffer.resize(buffer.size() * 2);
    }
    return std::string(buffer.data());
}

}  // namespace kelvaran::process
