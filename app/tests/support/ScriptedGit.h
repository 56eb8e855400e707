#pragma once

// A `git` early on PATH that runs the real one, except where files in a control folder
// (named by ORMIVA_TEST_GIT_CONTROL) say otherwise, so a test can make git fail, hold a call
// or act as an older git, over real repositories.

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QString>

// Writes the wrapper into `folder` and returns its path; empty when the real git is missing.
// For `status`: "fail" makes it fail; "hold" makes the first such call (it claims "held") run
// git, mark "holding", and answer only once "release" exists. For `merge-tree`: "old-git"
// answers as a git older than 2.38, which has no `--write-tree`.
inline QString writeScriptedGit(const QString& folder) {
    const QString realGit = QStandardPaths::findExecutable(QStringLiteral("git"));
    if (realGit.isEmpty()) return {};
    const QString script =
        QStringLiteral("#!/bin/sh\n"
                       "ctl=\"$ORMIVA_TEST_GIT_CONTROL\"\n"
                       "case \" $* \" in\n"
                       "*\" status \"*)\n"
                       "  if [ -e \"$ctl/fail\" ]; then echo 'fatal: scripted failure' >&2; exit 128; fi\n"
                       "  if [ -e \"$ctl/hold\" ] && mkdir \"$ctl/held\" 2>/dev/null; then\n"
                       "    \"%1\" \"$@\" > \"$ctl/held/out\"; code=$?\n"
                       "    touch \"$ctl/holding\"\n"
                       "    while [ ! -e \"$ctl/release\" ]; do sleep 0.01; done\n"
                       "    cat \"$ctl/held/out\"; exit $code\n"
                       "  fi;;\n"
                       "*\" merge-tree --write-tree \"*)\n"
                       "  if [ -e \"$ctl/old-git\" ]; then\n"
                       "    echo \"error: unknown option \\`write-tree'\" >&2\n"
                       "    echo 'usage: git merge-tree <base-tree> <branch1> <branch2>' >&2; exit 129\n"
                       "  fi;;\n"
                       "esac\n"
                       "exec \"%1\" \"$@\"\n")
            .arg(realGit);
    const QString path = folder + QStringLiteral("/git");
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(script.toUtf8()) < 0) return {};
    file.close();
    QFile::setPermissions(path, QFile::permissions(path) | QFile::ExeOwner);
    return path;
}

// Puts the wrapper in `tools` first on PATH, steered by the files of `control`.
inline bool useScriptedGit(const QString& tools, const QString& control) {
    if (writeScriptedGit(tools).isEmpty()) return false;
    qputenv("ORMIVA_TEST_GIT_CONTROL", control.toLocal8Bit());
    qputenv("PATH", tools.toLocal8Bit() + ":" + qgetenv("PATH"));
    return true;
}
