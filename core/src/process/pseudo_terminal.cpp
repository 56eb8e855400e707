/*
 * Creates the master side of a pseudo-terminal and reports its slave by path only, then lets the
 * master be resized or duplicated. Failures leave as std::system_error, and a master already
 * opened is closed by its owner.
 */
#include "process/pseudo_terminal.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <termios.h>

#include <cerrno>
#include <climits>
#include <system_error>

namespace kelvaran::process {
namespace {

[[noreturn]] void fail(int error) { throw std::system_error(error, std::generic_category()); }

}  // namespace

PseudoTerminal open_pseudo_terminal(std::uint16_t cols, std::uint16_t rows) {
    // Close-on-exec from the start, and no slave descriptor in this process, so no other
    // child started meanwhile inherits either side.
    FileDescriptor master(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (!master) fail(errno);
    // The slave cannot be opened until it is unlocked, so this precedes handing out its path.
    if (::grantpt(master.get()) != 0 || ::unlockpt(master.get()) != 0) fail(errno);
    char name[PATH_MAX];
    // `ptsname_r` returns its error number, hence no `errno` here.
    if (int error = ::ptsname_r(master.get(), name, sizeof name); error != 0) fail(error);
    set_terminal_size(master, cols, rows);
    return {std::move(master), name};
}

void set_terminal_size(const FileDescriptor& master, std::uint16_t cols, std::uint16_t rows) {
    winsize size{};
    size.ws_row = rows;
    size.ws_col = cols;
    if (::ioctl(master.get(), TIOCSWINSZ, &size) != 0) fail(errno);
}

FileDescriptor duplicate(const FileDescriptor& fd) {
    // The 3 is the lowest number allowed, keeping the copy off the standard streams. Both
    // descriptors share status flags such as O_NONBLOCK.
    FileDescriptor copy(::fcntl(fd.get(), F_DUPFD_CLOEXEC, 3));
    if (!copy) fail(errno);
    return copy;
}

}  // namespace kelvaran::process
