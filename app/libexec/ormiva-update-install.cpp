// Installs a downloaded, verified and unpacked update: waits for the application to end, swaps
// the installed tree for the staged one by rename (putting the old one back when the swap fails),
// leaves the outcome for the next run and starts the application again. It runs nothing from
// the update but the relaunched application itself. It replaces only a tree whose list of
// installed files covers everything in it, and lists the new tree's files before the swap.
//
//   ormiva-update-install --wait-pid PID --installed DIR --staged DIR --work DIR --result FILE
//                         --version TEXT --relaunch PATH-IN-TREE -- ARGUMENTS…
//   ormiva-update-install --write-manifest DIR      (run by the install, once the files are in place)

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <ftw.h>
#include <map>
#include <poll.h>
#include <signal.h>
#include <string>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

#include "updates/InstallManifest.h"

namespace {

struct Request {
    std::map<std::string, std::string> options;
    std::vector<std::string> arguments;
    std::string get(const std::string& name) const {
        const auto found = options.find(name);
        return found == options.end() ? std::string() : found->second;
    }
};

bool parse(int argc, char** argv, Request& request) {
    for (int i = 1; i < argc; ++i) {
        const std::string word = argv[i];
        if (word == "--") {
            request.arguments.assign(argv + i + 1, argv + argc);
            return true;
        }
        if (word.rfind("--", 0) != 0 || i + 1 >= argc) return false;
        request.options[word.substr(2)] = argv[++i];
    }
    return true;
}

// Waits until the process has ended: by its process file descriptor where the kernel has one.
void waitForExit(pid_t pid) {
    const int descriptor = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    if (descriptor >= 0) {
        pollfd watch{descriptor, POLLIN, 0};
        while (poll(&watch, 1, -1) < 0 && errno == EINTR) {}
        close(descriptor);
        return;
    }
    while (kill(pid, 0) == 0 || errno == EPERM) usleep(100 * 1000);
}

int removeEntry(const char* path, const struct stat*, int, struct FTW*) {
    remove(path);
    return 0;
}

void removeTree(const std::string& path) {
    if (!path.empty()) nftw(path.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
}

// Written beside its final name and renamed, readable by the user only.
void writeResult(const std::string& path, const std::string& outcome, const std::string& detail) {
    if (path.empty()) return;
    const std::string temporary = path + ".partial";
    const int file = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (file < 0) return;
    const std::string text = outcome + "\n" + detail + "\n";
    const bool written = write(file, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    close(file);
    if (written) rename(temporary.c_str(), path.c_str());
}

std::string parentOf(const std::string& path) {
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string(".") : slash == 0 ? std::string("/") : path.substr(0, slash);
}

std::string nameOf(const std::string& path) {
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool executable(const std::string& path) {
    struct stat info{};
    return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && access(path.c_str(), X_OK) == 0;
}

// Starts the installed application in a session of its own; the installer does not wait for it.
void relaunch(const std::string& program, const std::vector<std::string>& arguments) {
    if (!executable(program)) return;
    const pid_t child = fork();
    if (child != 0) return;
    setsid();
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
}

std::string failure(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

// The outcome's detail, or empty when the new tree is in place.
std::string swapTrees(const std::string& installed, const std::string& staged, const std::string& relaunchPath) {
    if (relaunchPath.empty() || relaunchPath[0] == '/' || relaunchPath.find("..") != std::string::npos)
        return "The program to relaunch is not inside the installed tree";
    if (!executable(staged + "/" + relaunchPath)) return "The update does not hold " + relaunchPath;
    if (const auto refused = InstallManifest::refusal(installed)) return *refused;
    // The new tree and its list keep the modes of the ones they replace, whatever the umask: other
    // users go on running an install they could run before.
    struct stat tree{};
    struct stat list{};
    if (stat(installed.c_str(), &tree) != 0) return failure("The installed tree could not be read");
    if (stat((installed + "/" + InstallManifest::fileName).c_str(), &list) != 0)
        return failure("The list of installed files could not be read");
    if (chmod(staged.c_str(), tree.st_mode & 07777) != 0) return failure("The update could not be given its mode");
    if (const auto unlisted = InstallManifest::write(staged, static_cast<std::filesystem::perms>(list.st_mode & 07777)))
        return *unlisted;
    const std::string aside = parentOf(installed) + "/." + nameOf(installed) + "-replaced-" + std::to_string(getpid());
    if (rename(installed.c_str(), aside.c_str()) != 0) return failure("The installed tree could not be moved aside");
    if (rename(staged.c_str(), installed.c_str()) != 0) {
        const std::string detail = failure("The update could not be moved into place");
        rename(aside.c_str(), installed.c_str());
        return detail;
    }
    removeTree(aside);
    return {};
}

// The updater makes its work folder beside the installed tree, named after it; nothing else is removed.
bool workFolderOf(const std::string& work, const std::string& installed) {
    return parentOf(work) == parentOf(installed) && nameOf(work).rfind("." + nameOf(installed) + "-update-", 0) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "--write-manifest") {
        if (const auto problem = InstallManifest::write(argv[2])) {
            std::fprintf(stderr, "%s\n", problem->c_str());
            return 1;
        }
        return 0;
    }
    Request request;
    if (!parse(argc, argv, request) || request.get("installed").empty() || request.get("staged").empty()) {
        std::fprintf(stderr, "usage: ormiva-update-install --wait-pid PID --installed DIR --staged DIR --work DIR "
                             "--result FILE --version TEXT --relaunch PATH -- ARGUMENTS…\n");
        return 2;
    }
    // The application may end before or while this starts; either way the wait returns.
    const long pid = std::strtol(request.get("wait-pid").c_str(), nullptr, 10);
    if (pid > 0) waitForExit(static_cast<pid_t>(pid));

    const std::string installed = request.get("installed");
    const std::string detail = swapTrees(installed, request.get("staged"), request.get("relaunch"));
    if (detail.empty())
        writeResult(request.get("result"), "installed", request.get("version"));
    else
        writeResult(request.get("result"), "failed", detail);
    if (workFolderOf(request.get("work"), installed)) removeTree(request.get("work"));
    relaunch(installed + "/" + request.get("relaunch"), request.arguments);
    return detail.empty() ? 0 : 1;
}
