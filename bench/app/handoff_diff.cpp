// The diff section of a hand-off on a repository with 3,000 changed files: read as the hand-off
// reads it now (a few git calls off the main thread, the diff read only until the section is
// full) and as it was read before (the core's change list, one git diff per file, then the
// section). Two changes: every tracked file edited, and 3,000 new files. Prints milliseconds
// and the load average, which the figures depend on.
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>
#include <vector>

#include "Spread.h"
#include "bridge/CoreProxies.h"
#include "lanes/HandoffDiffReader.h"
#include "lanes/HandoffText.h"

namespace {

constexpr int kFiles = 3'000;
constexpr int kReads = 5;

bool run(const QString& folder, const QStringList& arguments, const QByteArray& input = {}) {
    QProcess git;
    git.setWorkingDirectory(folder);
    git.start(QStringLiteral("git"), arguments);
    if (!input.isEmpty()) {
        git.write(input);
        git.closeWriteChannel();
    }
    if (!git.waitForFinished(600'000) || git.exitStatus() != QProcess::NormalExit || git.exitCode() != 0) {
        std::fprintf(stderr, "git %s failed: %s\n", qPrintable(arguments.join(QLatin1Char(' '))),
                     git.readAllStandardError().constData());
        return false;
    }
    return true;
}

QByteArray data(const QByteArray& bytes) { return "data " + QByteArray::number(bytes.size()) + "\n" + bytes + "\n"; }

QByteArray fileText(int i, const QByteArray& extra = {}) {
    QByteArray text;
    for (int line = 0; line < 20; ++line)
        text += "line " + QByteArray::number(line) + " of file " + QByteArray::number(i) + "\n";
    return text + extra;
}

QString filePath(int i) { return QStringLiteral("src/module_%1/file_%2.txt").arg(i / 100).arg(i); }

// A repository whose one commit holds the 3,000 files, checked out; written with fast-import.
bool makeRepository(const QString& folder) {
    QByteArray stream = "commit refs/heads/main\ncommitter Bench <bench@example.com> 1700000000 +0000\n" +
                        data("files") + "deleteall\n";
    for (int i = 0; i < kFiles; ++i) stream += "M 644 inline " + filePath(i).toUtf8() + "\n" + data(fileText(i));
    return run(folder, {"init", "-q", "-b", "main"}) && run(folder, {"fast-import", "--quiet"}, stream) &&
           run(folder, {"checkout", "-q", "-f", "main"});
}

bool writeFiles(const QString& folder, const QString& prefix, const QByteArray& extra) {
    for (int i = 0; i < kFiles; ++i) {
        const QString path = folder + QLatin1Char('/') + prefix + filePath(i);
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(fileText(i, extra)) < 0) return false;
    }
    return true;
}

QString loadAverage() {
    QFile file(QStringLiteral("/proc/loadavg"));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()).section(QLatin1Char(' '), 0, 2)
                                          : QStringLiteral("?");
}

void measure(const char* change, const std::shared_ptr<Core>& core, const QString& folder) {
    QElapsedTimer timer;
    std::vector<double> reads;
    QString section;
    for (int i = 0; i < kReads; ++i) {
        timer.start();
        section = Handoff::readDiffSection(folder);
        reads.push_back(timer.nsecsElapsed() / 1e6);
    }
    timer.start();
    const QString before = Handoff::diffSection(core->changes(folder), folder);
    const double beforeMs = timer.nsecsElapsed() / 1e6;
    const Spread now = spread(reads);
    std::printf("%-26s %12.1f %12.1f %16.1f   %s\n", change, now.median, now.slowest, beforeMs,
                section == before ? "same section" : "SECTIONS DIFFER");
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QTemporaryDir repo;
    QTemporaryDir data;
    std::printf("setting up %d files (load average %s)\n", kFiles, qPrintable(loadAverage()));
    if (!makeRepository(repo.path())) return 1;
    const std::shared_ptr<Core> core = Core::open(data.path());

    std::printf("hand-off diff section of %d changed files, ms  (load average %s)\n", kFiles,
                qPrintable(loadAverage()));
    std::printf("%-26s %12s %12s %16s\n", "change", "now median", "now slowest", "before (once)");
    if (!writeFiles(repo.path(), QString(), "edited\n")) return 1;
    measure("3,000 files edited", core, repo.path());
    if (!run(repo.path(), {"checkout", "-q", "-f", "main"}) || !writeFiles(repo.path(), QStringLiteral("new/"), {}))
        return 1;
    measure("3,000 new files", core, repo.path());
    std::printf("now: read on a pool thread, the window is not held; before: on the main thread\n");
    std::printf("load average after: %s\n", qPrintable(loadAverage()));
    return 0;
}
