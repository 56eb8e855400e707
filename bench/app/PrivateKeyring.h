#pragma once

#include <QtGlobal>
#include <cstdio>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "test_paths.h"

// The connector benchmarks store real secrets: unless already inside one, the benchmark starts itself
// again in a private D-Bus session with a keyring of its own (tests/support/private-keyring.sh).
// Returns only when it is inside one, or with false when starting again failed.
inline bool inPrivateKeyring() {
    if (qEnvironmentVariable("ORMIVA_PRIVATE_KEYRING") == QLatin1String("1")) return true;
    const std::string script =
        std::filesystem::path(KELVARAN_FIXTURES_DIR).parent_path() / "support/private-keyring.sh";
    const std::string self = std::filesystem::read_symlink("/proc/self/exe");
    execl(script.c_str(), script.c_str(), self.c_str(), static_cast<char*>(nullptr));
    std::perror("private-keyring.sh");
    return false;
}
