/*
 * Records what an installation put into its folder and later tells whether anything else has
 * appeared there. Both write and refusal build their view with entriesOf, so the names they
 * compare have the same form. refusal reports the first obstacle it meets, and returns nothing
 * only if the folder could be listed in full.
 */
#include "updates/InstallManifest.h"

#include <filesystem>
#include <fstream>
#include <set>
#include <system_error>

namespace fs = std::filesystem;

namespace {

// refusal compares the first line with this text exactly, so changing it makes every manifest
// written before unacceptable.
constexpr const char* heading = "# Files Ormiva installed in this folder; an update replaces the folder only while it "
                                "holds nothing else.";

// Every entry below the folder but the manifest itself, without following links.
std::optional<std::set<std::string>> entriesOf(const fs::path& folder, std::error_code& error) {
    std::set<std::string> entries;
    fs::recursive_directory_iterator walk(folder, error);
    for (; !error && walk != fs::recursive_directory_iterator(); walk.increment(error)) {
        // Names are relative to the folder: bin/app is listed as "bin/app" and its folder as
        // "bin/". Only the manifest at the top is skipped; a file "docs/installed-files" is
        // listed.
        std::string name = walk->path().lexically_relative(folder).string();
        if (name == InstallManifest::fileName) continue;
        if (walk->is_directory() && !walk->is_symlink()) name += '/';
        entries.insert(std::move(name));
    }
    // An error part way discards the names gathered so far, so a partial listing is not mistaken
    // for the whole.
    if (error) return std::nullopt;
    return entries;
}

}  // namespace

namespace InstallManifest {

std::optional<std::string> write(const std::string& folder, fs::perms mode) {
    std::error_code error;
    // Listed before the partial file is created, which would otherwise appear in its own list.
    const std::optional<std::set<std::string>> entries = entriesOf(folder, error);
    if (!entries) return folder + " could not be listed: " + error.message();
    const fs::path manifest = fs::path(folder) / fileName;
    const fs::path partial = manifest.string() + ".partial";
    {
        std::ofstream out(partial, std::ios::trunc);
        out << heading << '\n';
        for (const std::string& entry : *entries) out << entry << '\n';
        if (!out.flush()) return manifest.string() + " could not be written";
    }
    fs::permissions(partial, mode, fs::perm_options::replace, error);
    if (error) return manifest.string() + " could not be written: " + error.message();
    // Renaming comes last, so a reader finds either the old list or the complete new one with its
    // final mode.
    fs::rename(partial, manifest, error);
    if (error) return manifest.string() + " could not be written: " + error.message();
    return std::nullopt;
}

std::optional<std::string> refusal(const std::string& folder) {
    const std::string prefix = "Ormiva is not installed in a folder of its own: ";
    std::ifstream in(fs::path(folder) / fileName);
    std::string line;
    if (!in || !std::getline(in, line) || line != heading) return prefix + folder + " has no list of installed files";
    std::set<std::string> listed;
    while (std::getline(in, line))
        if (!line.empty()) listed.insert(line);
    std::error_code error;
    const std::optional<std::set<std::string>> entries = entriesOf(folder, error);
    if (!entries) return prefix + folder + " could not be listed: " + error.message();
    // The comparison runs one way: a listed file that has been deleted is no obstacle, but an
    // added notes.txt is.
    for (const std::string& entry : *entries)
        if (!listed.count(entry)) return prefix + folder + " holds " + entry + ", which Ormiva did not install";
    return std::nullopt;
}

}  // namespace InstallManifest
