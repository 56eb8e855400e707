/*
 * Runs git as a child process in two ways: runGit waits for the end and collects all output, while
 * GitStream hands out lines as they arrive. Both share one preparation, and both block the calling
 * thread without a time limit.
 */
#include "lanes/GitProcess.h"

#include <QProcessEnvironment>

namespace {

void prepare(QProcess& process, const QString& folder, const QStringList& arguments) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("GIT_TERMINAL_PROMPT"), QStringLiteral("0"));
    // A read never takes the index lock a git command of the user may be waiting for.
    environment.insert(QStringLiteral("GIT_OPTIONAL_LOCKS"), QStringLiteral("0"));
    process.setProcessEnvironment(environment);
    process.setProgram(QStringLiteral("git"));
    process.setArguments(QStringList{QStringLiteral("-C"), folder} + arguments);
    // A git command that reads its input meets the end of it at once instead of waiting.
    process.setStandardInputFile(QProcess::nullDevice());
}

}  // namespace

GitRun runGit(const QString& folder, const QStringList& arguments) {
    QProcess process;
    prepare(process, folder, arguments);
    process.start();
    GitRun run;
    if (!process.waitForStarted(-1)) {
        run.error = QStringLiteral("git could not start: ") + process.errorString();
        return run;
    }
    run.started = true;
    process.waitForFinished(-1);
    run.output = process.readAllStandardOutput();
    run.error = QString::fromUtf8(process.readAllStandardError()).trimmed();
    // After a crash exitCode() means nothing, so -1 stands in and succeeded() is false.
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return run;
}

GitStream::GitStream(const QString& folder, const QStringList& arguments) {
    prepare(process_, folder, arguments);
    process_.setStandardErrorFile(QProcess::nullDevice());
    process_.start();
    stopped_ = !process_.waitForStarted(-1);
}

GitStream::~GitStream() { stop(); }

std::optional<QByteArray> GitStream::nextLine() {
    while (!process_.canReadLine()) {
        if (stopped_ || process_.state() == QProcess::NotRunning) break;
        // The wait can fail while git still runs, so only the end of the process leaves the loop.
        if (!process_.waitForReadyRead(-1) && process_.state() == QProcess::NotRunning) break;
    }
    if (process_.canReadLine()) {
        QByteArray line = process_.readLine();
        // canReadLine() held, so the last byte is the line feed; a carriage return before it
        // stays.
        line.chop(1);
        return line;
    }
    // A last line without a line feed.
    if (process_.bytesAvailable() > 0) return process_.readAll();
    return std::nullopt;
}

void GitStream::stop() {
    if (process_.state() != QProcess::NotRunning) {
        process_.kill();
        process_.waitForFinished(-1);
    }
    // This ends the waiting only: nextLine() still returns lines that are already buffered.
    stopped_ = true;
}
