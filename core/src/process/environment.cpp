/*
 * Holds an environment as a flat list of "KEY=value" strings, copied from this process's `environ`
 * and edited without touching it. Lookup, replacement and removal are linear scans sharing one key
 * test, so they agree on which entry a key means.
 */
#include "process/environment.hpp"

#include <algorithm>

extern char** environ;

namespace kelvaran::process {
namespace {

// The size test comes first so that the "=" index stays in range. "PATH" matches "PATH=/bin" but
// not "PATHX=1", where position 4 holds "X".
bool has_key(const std::string& entry, std::string_view key) {
    return entry.size() > key.size() && entry.compare(0, key.size(), key) == 0 && entry[key.size()] == '=';
}

}  // namespace

Environment Environment::inherited() {
    Environment environment;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry)
        environment.entries_.emplace_back(*entry);
    return environment;
}

std::vector<std::string>::iterator Environment::find(std::string_view key) {
    return std::find_if(entries_.begin(), entries_.end(),
                        [&](const std::string& entry) { return has_key(entry, key); });
}

std::vector<std::string>::const_iterator Environment::find(std::string_view key) const {
    return std::find_if(entries_.begin(), entries_.end(),
                        [&](const std::string& entry) { return has_key(entry, key); });
}

void Environment::set(std::string_view key, std::string_view value) {
    std::string entry = std::string(key) + "=" + std::string(value);
    // The first match is replaced in place, the same entry `get` reads.
    auto existing = find(key);
    if (existing == entries_.end()) {
        entries_.push_back(std::move(entry));
    } else {
        *existing = std::move(entry);
    }
}

void Environment::remove(std::string_view key) {
    std::erase_if(entries_, [&](const std::string& entry) { return has_key(entry, key); });
}

std::optional<std::string> Environment::get(std::string_view key) const {
    auto existing = find(key);
    if (existing == entries_.end()) return std::nullopt;
    // The extra 1 skips the "=", so "TERM=" gives an empty text, distinct from absent.
    return existing->substr(key.size() + 1);
}

}  // namespace kelvaran::process
