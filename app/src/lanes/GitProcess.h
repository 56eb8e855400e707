#pragma once

// git run by the application itself, for reads the core offers no bounded form of: by
// argument list, never prompting, on the calling thread (a pool thread, except for the
// short reads of worktree names). Nothing here writes to a repository.

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <optional>

struct GitRun {
    // False when git could not be started at all.
    bool started = false;
    int exitCode = -1;
    QByteArray output;
    QString error;

    bool succeeded() const { return started && exitCode == 0; }
};

// Runs `git -C <folder> <arguments…>` to its end.
GitRun runGit(const QString& folder, const QStringList& arguments);

// One git command whose standard output is read line by line while it runs, and which can
// be stopped before it has written everything.
class GitStream {
public:
    GitStream(const QString& folder, const QStringList& arguments);
    ~GitStream();
    GitStream(const GitStream&) = delete;
    GitStream& operator=(const GitStream&) = delete;

    // The next line without its line feed; none once git has ended and every line was read.
    std::optional<QByteArray> nextLine();
    // Ends git now, whatever it has still to write.
    void stop();

private:
    QProcess process_;
    bool stopped_ = false;
};
