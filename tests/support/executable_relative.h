#pragma once

#include <filesystem>
#include <string>

// The build names the fixtures and built programs a test reads relative to the folder of the
// test executables (test_paths.h), so that compiled tests are alike in every clone and the
// compiler cache serves them all; this makes such a path absolute from where the test runs.
inline std::string kelvaran_test_path(const char* relative_to_executable) {
    static const std::filesystem::path folder = std::filesystem::read_symlink("/proc/self/exe").parent_path();
    return (folder / relative_to_executable).lexically_normal().string();
}
