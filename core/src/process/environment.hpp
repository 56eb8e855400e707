// The environment a child process starts with, as "KEY=value" entries.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvaran::process {

class Environment {
public:
    // A copy of the core process's own environment.
    static Environment inherited();

    void set(std::string_view key, std::string_view value);
    void remove(std::string_view key);
    std::optional<std::string> get(std::string_view key) const;

    const std::vector<std::string>& entries() const { return entries_; }

private:
    std::vector<std::string>::iterator find(std::string_view key);
    std::vector<std::string>::const_iterator find(std::string_view key) const;

    std::vector<std::string> entries_;
};

}  // namespace kelvaran::process
