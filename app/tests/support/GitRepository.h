#pragma once

// Real git repositories in scratch folders, for the tests of worktrees and changes.

#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>

// Runs git in `folder`; true when it succeeded.
inline bool git(const QString& folder, const QStringList& arguments) {
    QProcess process;
    process.setWorkingDirectory(folder);
    process.start(QStringLiteral("git"), arguments);
    return process.waitForFinished(30000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

// Runs git in `folder` and hands back what it printed, trimmed.
inline QString gitOutput(const QString& folder, const QStringList& arguments) {
    QProcess process;
    process.setWorkingDirectory(folder);
    process.start(QStringLiteral("git"), arguments);
    process.waitForFinished(30000);
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

// Writes `content` to the file and commits it in `folder`.
inline bool commitFile(const QString& folder, const QString& name, const QByteArray& content, const QString& message) {
    QFile file(folder + QLatin1Char('/') + name);
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size()) return false;
    file.close();
    return git(folder, {"add", "--", name}) && git(folder, {"commit", "-q", "-m", message});
}

// A repository on branch main with one commit.
inline bool makeRepository(const QString& folder) {
    QFile readme(folder + QStringLiteral("/README"));
    return git(folder, {"init", "-q", "-b", "main"}) && git(folder, {"config", "user.name", "Test"}) &&
           git(folder, {"config", "user.email", "test@example.com"}) && readme.open(QIODevice::WriteOnly) &&
           readme.write("hello\n") > 0 && (readme.close(), git(folder, {"add", "-A"})) &&
           git(folder, {"commit", "-q", "-m", "first"});
}

// A repository on main in a scripted engine's folder; the files the engine writes about
// itself are ignored, so only its edits show as changes.
inline bool makeScriptedRepository(const QString& folder) {
    if (!makeRepository(folder)) return false;
    QFile exclude(folder + QStringLiteral("/.git/info/exclude"));
    return exclude.open(QIODevice::Append) && exclude.write("received.log\nargs.json\n") > 0;
}
