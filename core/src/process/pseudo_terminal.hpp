// Pseudo-terminal pairs: the master side stays with the core, the slave side is opened
// by the child it is given to.
#pragma once

#include <cstdint>
#include <string>

#include "process/file_descriptor.hpp"

namespace kelvaran::process {

struct PseudoTerminal {
    FileDescriptor master;
    std::string slave_path;
};

// Opens a pair of the given size (pixel sizes 0); throws std::system_error.
PseudoTerminal open_pseudo_terminal(std::uint16_t cols, std::uint16_t rows);

// Sets the terminal's size through its master side; the kernel tells the foreground
// programs with SIGWINCH. Throws std::system_error.
void set_terminal_size(const FileDescriptor& master, std::uint16_t cols, std::uint16_t rows);

// Another descriptor of the same open terminal (close-on-exec); throws std::system_error.
FileDescriptor duplicate(const FileDescriptor& fd);

}  // namespace kelvaran::process
