// File systems a test can fill or make unwritable, mounted in a temporary folder and gone with
// the test: a small tmpfs (a full disk), a read-only bind mount, and an ext4 image on a loop
// device whose files can be made immutable while open. Mounting needs root; a test without it
// says so and skips.
#pragma once

#include <fcntl.h>
#include <linux/fs.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "scratch.hpp"

extern char** environ;

namespace kelvaran::testing {

class ScratchMount {
public:
    // Only root mounts.
    static bool possible() { return ::geteuid() == 0; }

    // A tmpfs of `bytes` bytes.
    static ScratchMount tmpfs(std::size_t bytes) {
        ScratchMount mount;
        const std::string options = "size=" + std::to_string(bytes) + ",mode=0700";
        if (::mount("tmpfs", mount.path().c_str(), "tmpfs", 0, options.c_str()) != 0) fail("mount tmpfs");
        mount.mounted_ = true;
        return mount;
    }

    // `folder` again, read-only.
    static ScratchMount read_only(const std::filesystem::path& folder) {
        ScratchMount mount;
        if (::mount(folder.c_str(), mount.path().c_str(), nullptr, MS_BIND, nullptr) != 0) fail("bind mount");
        mount.mounted_ = true;
        if (::mount(nullptr, mount.path().c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0)
            fail("remount read-only");
        return mount;
    }

    // An ext4 file system of `bytes` bytes in an image file, on a loop device.
    static ScratchMount ext4(std::size_t bytes) {
        ScratchMount mount;
        const std::filesystem::path image = mount.scratch_.path() / "ext4.img";
        std::filesystem::resize_file(write_empty(image), bytes);
        run({"mkfs.ext4", "-q", "-F", image.string()});
        run({"mount", "-o", "loop", image.string(), mount.path().string()});
        mount.mounted_ = true;
        return mount;
    }

    // Sets or clears a file's immutable flag: writes through descriptors already open fail too.
    static void set_immutable(const std::filesystem::path& file, bool immutable) {
        const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) fail("open " + file.string());
        int flags = 0;
        const bool set = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 &&
                         (flags = immutable ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL,
                          ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0);
        const int error = errno;
        ::close(fd);
        if (!set) throw std::system_error(error, std::generic_category(), "immutable flag of " + file.string());
    }

    ScratchMount(ScratchMount&& other) noexcept
        : scratch_(std::move(other.scratch_)), mounted_(std::exchange(other.mounted_, false)) {}
    ScratchMount& operator=(ScratchMount&&) = delete;
    ~ScratchMount() {
        // Detached: a file still open in it never keeps the test's folder from going.
        if (mounted_) ::umount2(path().c_str(), MNT_DETACH);
    }

    std::filesystem::path path() const { return scratch_.path() / "mount"; }

private:
    // Holds the mount point and any image beside it; moved with the mount.
    class Scratch {
    public:
        Scratch() : dir_(std::make_unique<TempDir>()) { std::filesystem::create_directory(path() / "mount"); }
        std::filesystem::path path() const { return dir_->path(); }

    private:
        std::unique_ptr<TempDir> dir_;
    };

    ScratchMount() = default;

    [[noreturn]] static void fail(const std::string& what) {
        throw std::system_error(errno, std::generic_category(), what);
    }

    static std::filesystem::path write_empty(const std::filesystem::path& file) {
        write_file(file, "");
        return file;
    }

    static void run(std::vector<std::string> command) {
        std::vector<char*> argv;
        for (auto& word : command) argv.push_back(word.data());
        argv.push_back(nullptr);
        pid_t pid = 0;
        if (::posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) fail(command[0]);
        int status = 0;
        if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
            throw std::runtime_error(command[0] + " failed");
    }

    Scratch scratch_;
    bool mounted_ = false;
};

}  // namespace kelvaran::testing
