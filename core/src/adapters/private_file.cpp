/*
 * Puts a text into a file inside a fresh private folder and takes both away again. The constructor
 * writes under a temporary name and renames last, so a half-written file never stands under the
 * final name. The destructor calls remove, which does its work once.
 */
#include "adapters/private_file.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <vector>

#include "adapters/engine_pipes.hpp"

namespace kelvaran {
namespace {

// Reads errno, so it must directly follow the failed call.
[[noreturn]] void fail(const char* what) { throw std::system_error(errno, std::generic_category(), what); }

std::string base_folder() {
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && *runtime == '/') return runtime;
    std::error_code error;
    auto temporary = std::filesystem::temp_directory_path(error);
    return error ? std::string("/tmp") : temporary.string();
}

}  // namespace

PrivateFile::PrivateFile(std::string_view name, std::string_view contents) {
    std::string pattern = base_folder() + "/ormiva-XXXXXX";
    // mkdtemp writes the chosen name over the X's, so it needs a writable, null-terminated copy.
    std::vector<char> folder(pattern.begin(), pattern.end());
    folder.push_back('\0');
    if (::mkdtemp(folder.data()) == nullptr) fail("mkdtemp");
    folder_ = folder.data();
    path_ = folder_ + "/" + std::string(name);

    std::string temporary = path_ + ".tmp";
    // The destructor does not run when a constructor throws, so a failure after mkdtemp is cleaned
    // up here.
    try {
        int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) fail("open");
        try {
            write_all(fd, contents);
        } catch (...) {
            ::close(fd);
            throw;
        }
        if (::close(fd) != 0) fail("close");
        if (::rename(temporary.c_str(), path_.c_str()) != 0) fail("rename");
    } catch (...) {
        ::unlink(temporary.c_str());
        ::rmdir(folder_.c_str());
        throw;
    }
}

PrivateFile::~PrivateFile() { remove(); }

void PrivateFile::remove() {
    std::lock_guard lock(mutex_);
    if (folder_.empty()) return;
    ::unlink(path_.c_str());
    ::rmdir(folder_.c_str());
    // An empty folder name marks the removal as done, while path_ keeps its old value.
    folder_.clear();
}

}  // namespace kelvaran
