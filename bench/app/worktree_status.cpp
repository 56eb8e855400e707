// The worktree finish bar's status read with its dry-run merge, on a repository of 20,000
// files whose worktree branch is 200 commits ahead of main: from the bar's load on the main
// thread, through the core's git work off it, to the status applied. Prints each read and the
// median in milliseconds against the 300 ms bound; the first read warms git's index.
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>

#include "changes/WorktreeFinishBarModel.h"
#include "chatstate/ThreadState.h"
#include "coreclient/CoreClient.h"
#include "lanes/Lane.h"

namespace {

constexpr int kFiles = 20'000;
// The branch changes file i * 100 in commit i, so kAhead * 100 must not exceed kFiles: the last
// one here is file 19,900 of 20,000. The exit code also compares the reported count with this
// value.
constexpr int kAhead = 200;
constexpr int kReads = 7;
constexpr double kBoundMs = 300;

// Runs git to its end, blocking, and reports its standard error on failure. A start that fails,
// ten minutes without an end, a crash and a non-zero exit code all count as failure.
bool run(const QString& folder, const QStringList& arguments, const QByteArray& input = {}) {
    QProcess git;
    git.setWorkingDirectory(folder);
    git.start(QStringLiteral("git"), arguments);
    if (!input.isEmpty()) {
        git.write(input);
        // fast-import reads its stream up to end of file, so without closing the channel it would
        // keep waiting for more.
        git.closeWriteChannel();
    }
    if (!git.waitForFinished(600'000) || git.exitStatus() != QProcess::NormalExit || git.exitCode() != 0) {
        std::fprintf(stderr, "git %s failed: %s\n", qPrintable(arguments.join(QLatin1Char(' '))),
                     git.readAllStandardError().constData());
        return false;
    }
    return true;
}

// Runs the event loop until `done` holds; false after a minute.
template <class Done>
bool waitFor(Done done) {
    const QDeadlineTimer deadline(60'000);
    // The condition is tested before the deadline, so a result delivered by the last batch of
    // events still counts. It can only become true through events handled on this thread or work
    // done elsewhere.
    while (!done()) {
        if (deadline.hasExpired()) return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    }
    return true;
}

// A fast-import data block: the count covers the payload in bytes and not the newline added after
// it, so data("files") gives "data 5", "files". A wrong count would make git misread the commands
// that follow.
QByteArray data(const QByteArray& bytes) { return "data " + QByteArray::number(bytes.size()) + "\n" + bytes + "\n"; }

// One commit of 20,000 files on main, then 200 commits on qv/bench each changing one of them,
// written with fast-import so the set-up takes seconds.
QByteArray history() {
    QByteArray stream;
    // Fixed names and times give the same commits on every run.
    stream += "commit refs/heads/main\ncommitter Bench <bench@example.com> 1700000000 +0000\n" + data("files") +
              "deleteall\n";
    for (int i = 0; i < kFiles; ++i) {
        // A hundred files to a folder, 200 folders: file 12,345 is src/module_123/file_12345.txt.
        const QByteArray path = "src/module_" + QByteArray::number(i / 100) + "/file_" + QByteArray::number(i) + ".txt";
        stream += "M 644 inline " + path + "\n" + data("line of file " + QByteArray::number(i) + "\n");
    }
    // Starts the branch at main's only commit. The commits below name no parent, so each continues
    // from the branch's tip, and main stays 0 commits ahead of it.
    stream += "reset refs/heads/qv/bench\nfrom refs/heads/main\n";
    for (int i = 0; i < kAhead; ++i) {
        // Must give a path the first loop wrote, or the commit would add a file instead of
        // changing one: i = 37 gives src/module_37/file_3700.txt, and 3700 / 100 is 37 again.
        const QByteArray path =
            "src/module_" + QByteArray::number(i % 200) + "/file_" + QByteArray::number(i * 100) + ".txt";
        stream += "commit refs/heads/qv/bench\ncommitter Bench <bench@example.com> " +
                  QByteArray::number(1700000001 + i) + " +0000\n" + data("change " + QByteArray::number(i)) +
                  "M 644 inline " + path + "\n" + data("changed " + QByteArray::number(i) + "\n");
    }
    return stream;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QTemporaryDir home;
    // Set before the first git process, which inherits it and looks for user configuration below
    // this folder too.
    qputenv("XDG_CONFIG_HOME", home.filePath(QStringLiteral("config")).toLocal8Bit());
    qputenv("XDG_DATA_HOME", home.filePath(QStringLiteral("data")).toLocal8Bit());
    QTemporaryDir repository;
    const QString root = repository.path();
    const QString worktree = root + QStringLiteral("/.qv/worktrees/bench");
    QElapsedTimer setUp;
    setUp.start();
    // The order matters: fast-import writes objects and branches but neither index nor files, so
    // the checkout fills those in, and worktree add needs the imported qv/bench. The first failure
    // ends the run.
    if (!run(root, {"init", "-q", "-b", "main"}) || !run(root, {"fast-import", "--quiet"}, history()) ||
        !run(root, {"checkout", "-q", "-f", "main"}) || !run(root, {"worktree", "add", "-q", worktree, "qv/bench"}))
        return 1;
    std::printf("set-up: %d files, %d commits ahead, %.1f s\n", kFiles, kAhead, setUp.elapsed() / 1000.0);

    QTemporaryDir dataDir;
    CoreClient client(dataDir.path());
    std::optional<WorkspaceInfo> workspace;
    // Kept apart from the workspace because an empty answer is an answer too: a failed opening
    // then ends the wait at once and not after a minute.
    bool answered = false;
    client.openWorkspace(root, [&](std::optional<WorkspaceInfo> opened) {
        workspace = opened;
        answered = true;
    });
    if (!waitFor([&] { return answered; }) || !workspace) return 1;
    Lane lane(QStringLiteral("6B1F0C2E-3D4A-4B5C-8D6E-7F8091A2B3C4"), *workspace,
              Lane::Model(std::shared_ptr<ThreadState>()), Engine(Engine::claudeCode), worktree,
              QStringLiteral("qv/bench"), worktree, QStringLiteral("Bench"));
    WorktreeFinishBarModel bar;
    bar.setClient(&client);
    bool settled = false;
    // Stores the flag and not just the fact of the signal, so a read that settles without being
    // applied keeps the loop below waiting.
    QObject::connect(&bar, &WorktreeFinishBarModel::statusSettled, [&](bool applied) { settled = applied; });

    QList<double> times;
    for (int i = 0; i < kReads; ++i) {
        // Cleared before the read begins, or the previous read's result would end the wait at
        // once.
        settled = false;
        QElapsedTimer timer;
        timer.start();
        // Setting the lane starts the first read by itself; later rounds ask for one explicitly.
        if (i == 0)
            bar.setLane(&lane);
        else
            bar.load();
        if (!waitFor([&] { return settled; }) || !bar.status()) {
            std::fprintf(stderr, "status read failed: %s\n", qPrintable(bar.statusFailureText()));
            return 1;
        }
        times.append(timer.nsecsElapsed() / 1e6);
    }
    const WorktreeStatus& status = *bar.status();
    std::printf("status: %s onto %s, %u ahead, %u behind, %s, dry run %s\n", qPrintable(status.branch),
                qPrintable(status.base), status.ahead, status.behind, status.dirty ? "dirty" : "clean",
                status.conflictsWithBase ? "ran" : "unavailable");
    std::printf("%-28s", "status read with dry run, ms");
    for (double ms : times) std::printf(" %7.1f", ms);
    std::printf("\n");
    // Drops the first read and takes the upper middle of the six left: 110, 120, 130, 150, 160,
    // 170 gives 150. kReads must stay at least 2, or there is no element to index.
    QList<double> warm = times.mid(1);
    std::sort(warm.begin(), warm.end());
    const double median = warm[warm.size() / 2];
    const bool within = median <= kBoundMs;
    std::printf("median of the warm reads %.1f ms, bound %.0f ms: %s\n", median, kBoundMs, within ? "met" : "MISSED");
    // A quick answer is not enough: the status must also count all 200 commits, so 199 fails even
    // when the line above says the bound was met.
    return within && status.ahead == kAhead ? 0 : 1;
}
