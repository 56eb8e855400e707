#include "support/TestRegistry.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace ormiva::test {
namespace {

std::map<std::string, TestEntry>& entries() {
    static std::map<std::string, TestEntry> registered;
    return registered;
}

QString& runningTest() {
    static QString name;
    return name;
}

}  // namespace

bool registerTest(const char* sourcePath, TestEntry entry) {
    const std::string name = QFileInfo(QString::fromUtf8(sourcePath)).completeBaseName().toStdString();
    return entries().emplace(name, entry).second;
}

int runRegisteredTest(int argc, char** argv) {
    const auto found = argc > 1 ? entries().find(argv[1]) : entries().end();
    if (found == entries().end()) {
        std::fprintf(stderr, "usage: %s <test file> [test arguments]\ntest files:\n", argv[0]);
        for (const auto& [name, entry] : entries()) std::fprintf(stderr, "  %s\n", name.c_str());
        return 2;
    }
    runningTest() = QString::fromStdString(found->first);
    // Programs a test starts may write into their working folder (a scripted engine's sign-in
    // probe runs in the application's): a scratch one, never the checkout or the build tree.
    QTemporaryDir workingFolder;
    if (workingFolder.isValid()) QDir::setCurrent(workingFolder.path());
    std::vector<char*> arguments{argv[0]};
    arguments.insert(arguments.end(), argv + 2, argv + argc);
    arguments.push_back(nullptr);
    return found->second(argc - 1, arguments.data());
}

QStringList selfArguments(const QStringList& arguments) { return QStringList{runningTest()} + arguments; }

}  // namespace ormiva::test
