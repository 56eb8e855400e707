// Tests change the environment (a scratch home, an engine's tool) while the core's threads
// start programs and copy the environment for them. The C library's setenv moves the table of
// variables when one is added and frees the old table under a reader's feet; these take the
// place of setenv, unsetenv and putenv in the test programs and keep one table that never
// moves, so a thread copying it sees each variable before or after a change, never freed memory.

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string_view>

extern char** environ;

namespace {

// More variables than a test process ever holds; a test that needs more fails with ENOMEM.
constexpr std::size_t kCapacity = 16384;

std::mutex& tableLock() {
    static std::mutex lock;
    return lock;
}

// The table, zeroed past the last variable; taken over from the C library on first change.
char** table() {
    static char** const taken = [] {
        auto* stable = new char*[kCapacity]();
        std::size_t count = 0;
        for (char** entry = environ; entry != nullptr && *entry != nullptr && count + 1 < kCapacity; ++entry)
            stable[count++] = *entry;
        environ = stable;
        return stable;
    }();
    return taken;
}

bool validName(const char* name) { return name != nullptr && *name != '\0' && std::strchr(name, '=') == nullptr; }

std::size_t nameLength(const char* entry) {
    const char* equals = std::strchr(entry, '=');
    return equals != nullptr ? static_cast<std::size_t>(equals - entry) : std::strlen(entry);
}

char** slotOf(char** variables, std::string_view name) {
    for (char** entry = variables; *entry != nullptr; ++entry)
        if (std::string_view(*entry, nameLength(*entry)) == name) return entry;
    return nullptr;
}

// Sets `entry` ("NAME=value"), which stays allocated for the life of the process.
int place(char* entry, std::string_view name, bool overwrite) {
    char** variables = table();
    if (char** slot = slotOf(variables, name)) {
        if (overwrite) *slot = entry;
        return 0;
    }
    std::size_t count = 0;
    while (variables[count] != nullptr) ++count;
    if (count + 1 >= kCapacity) {
        errno = ENOMEM;
        return -1;
    }
    // The terminator past it is already there, so a reader sees the old end or the new one.
    variables[count] = entry;
    return 0;
}

}  // namespace

extern "C" int setenv(const char* name, const char* value, int overwrite) noexcept {
    if (!validName(name) || value == nullptr) {
        errno = EINVAL;
        return -1;
    }
    const std::size_t length = std::strlen(name);
    const std::size_t valueLength = std::strlen(value);
    auto* entry = static_cast<char*>(std::malloc(length + valueLength + 2));
    if (entry == nullptr) {
        errno = ENOMEM;
        return -1;
    }
    std::memcpy(entry, name, length);
    entry[length] = '=';
    std::memcpy(entry + length + 1, value, valueLength + 1);
    std::lock_guard lock(tableLock());
    return place(entry, std::string_view(name, length), overwrite != 0);
}

extern "C" int putenv(char* string) noexcept {
    if (string == nullptr || std::strchr(string, '=') == nullptr) {
        errno = EINVAL;
        return -1;
    }
    std::lock_guard lock(tableLock());
    return place(string, std::string_view(string, nameLength(string)), true);
}

extern "C" int unsetenv(const char* name) noexcept {
    if (!validName(name)) {
        errno = EINVAL;
        return -1;
    }
    std::lock_guard lock(tableLock());
    char** variables = table();
    // Later variables move down one at a time: a reader may see one twice, never a freed one.
    while (char** slot = slotOf(variables, name))
        for (char** entry = slot; *entry != nullptr; ++entry) *entry = *(entry + 1);
    return 0;
}
