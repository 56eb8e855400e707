#pragma once

#include <filesystem>
#include <optional>
#include <string>

// The list of files an install wrote into the application's own folder. An update replaces that
// folder whole, so it goes ahead only while the folder holds the list and nothing the list lacks:
// a shared prefix such as ~/.local, or a build tree, is never taken for the application's.
namespace InstallManifest {

inline constexpr const char* fileName = "installed-files";

// The mode of a first list, as the install gives its other files.
inline constexpr std::filesystem::perms firstMode = static_cast<std::filesystem::perms>(0644);

// Lists every entry below the folder (folders end in "/") into its manifest, written atomically
// with the given mode, whatever the umask. Returns what went wrong, or nothing when the list is in
// place.
std::optional<std::string> write(const std::string& folder, std::filesystem::perms mode = firstMode);

// Why the folder is not one the application may replace, or nothing when it is.
std::optional<std::string> refusal(const std::string& folder);

}  // namespace InstallManifest
