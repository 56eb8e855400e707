// A file only the owner can read, in a folder of its own, removed with its owner. It hands
// an engine text that must not stand on the command line, where any local user can read it.
#pragma once

#include <mutex>
#include <string>
#include <string_view>

namespace kelvaran {

class PrivateFile {
public:
    // Creates a 0700 folder in $XDG_RUNTIME_DIR (else the temporary directory) and writes
    // `contents` to `name` inside it, 0600, through a temporary name. Throws std::system_error.
    PrivateFile(std::string_view name, std::string_view contents);
    PrivateFile(const PrivateFile&) = delete;
    PrivateFile& operator=(const PrivateFile&) = delete;
    ~PrivateFile();

    const std::string& path() const { return path_; }
    // Removes the file and its folder; later calls do nothing. Safe from several threads.
    void remove();

private:
    std::mutex mutex_;
    std::string folder_;
    std::string path_;
};

}  // namespace kelvaran
