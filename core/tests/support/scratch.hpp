// Temporary folders, fixture files and environment changes that undo themselves.
// gtest cases share one process, so every variable a test changes is put back.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace kelvaran::testing {

// Gives a test files and environment variables that last only as long as the objects holding them.
// A folder is created by its constructor and removed with its contents by its destructor, while
// environment changes are recorded one by one and undone at scope end. The free functions write
// and read files at any path, and turn an expected exception into a value to inspect.
class TempDir {
public:
    TempDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "kelvaran-test-XXXXXX").string();
        // mkdtemp replaces the six X characters in place, so it needs the writable buffer of
        // `pattern`.
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        // Resolves symbolic links in the temporary path, so it compares equal to a resolved path
        // reported elsewhere.
        path_ = std::filesystem::canonical(pattern);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    ~TempDir() {
        // With an error code the removal reports failure without throwing, which a destructor must
        // not do.
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

inline void write_file(const std::filesystem::path& path, const std::string& content, mode_t mode = 0644) {
    std::filesystem::create_directories(path.parent_path());
    {
        // The inner block closes the stream, and so flushes the content, before the mode is
        // changed.
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << content;
    }
    ::chmod(path.c_str(), mode);
}

// A /bin/sh script that can be run as a program.
inline void write_script(const std::filesystem::path& path, const std::string& body) {
    write_file(path, "#!/bin/sh\n" + body + "\n", 0755);
}

class ScopedEnvironment {
public:
    ScopedEnvironment() = default;
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;
    ~ScopedEnvironment() {
        // Newest first, so the oldest saved value wins: for a variable unset at first, then set to
        // "1" and "2", this restores "1" and then unsets it.
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
            if (it->second) {
                ::setenv(it->first.c_str(), it->second->c_str(), 1);
            } else {
                ::unsetenv(it->first.c_str());
            }
        }
    }

    void set(const std::string& key, const std::string& value) {
        save(key);
        ::setenv(key.c_str(), value.c_str(), 1);
    }
    void unset(const std::string& key) {
        save(key);
        ::unsetenv(key.c_str());
    }

private:
    void save(const std::string& key) {
        const char* value = std::getenv(key.c_str());
        // Copies the text, because a later setenv may invalidate getenv's pointer; nullopt keeps
        // "was not set" apart from "was empty".
        saved_.emplace_back(key, value ? std::optional<std::string>(value) : std::nullopt);
    }

    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// A file that cannot be opened reads as an empty string.
inline std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The error `call` throws; a test failure when it throws none.
template <class Error>
Error thrown(const std::function<void()>& call) {
    // Exceptions of other types pass through to the caller.
    try {
        call();
    } catch (const Error& error) { return error; }
    ADD_FAILURE() << "nothing was thrown";
    return {};
}

}  // namespace kelvaran::testing
