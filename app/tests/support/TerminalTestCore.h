#pragma once

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <memory>

#include "bridge/CoreProxies.h"
#include "panes/TerminalScreen.h"
#include "support/ScratchHome.h"

// A core in a scratch home whose login shell is the given program, one open workspace, and a
// ~/.profile that names the prompt and puts the folder of test programs first on the PATH.
class TerminalTestCore {
public:
    explicit TerminalTestCore(const QString& shell = QStringLiteral("/bin/sh")) {
        QDir().mkpath(home.filePath(u"user"_qs));
        QDir().mkpath(bin());
        qputenv("HOME", home.filePath(u"user"_qs).toLocal8Bit());
        qputenv("SHELL", shell.toLocal8Bit());
        writeFile(u"user/.profile"_qs, "PS1='ready> '\nPATH=\"" + bin().toLocal8Bit() + ":$PATH\"\nexport PATH\n",
                  false);
        core = Core::open(home.filePath(u"core"_qs));
        workspace = core->openWorkspace(folder.path());
    }

    QString bin() const { return home.filePath(u"bin"_qs); }

    // Writes a file under the scratch home; an executable one is a script.
    QString writeFile(const QString& name, const QByteArray& content, bool executable) {
        const QString path = home.filePath(name);
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        file.write(content);
        file.close();
        if (executable) file.setPermissions(file.permissions() | QFileDevice::ExeOwner);
        return path;
    }

    ScratchHome home;
    QTemporaryDir folder;
    std::shared_ptr<Core> core;
    WorkspaceInfo workspace;
};

// The screen's rows as text, NULs as blanks.
inline QStringList screenRows(TerminalScreen& screen) {
    QStringList rows;
    for (int row = 0; row < screen.rows(); ++row) {
        QString text = screen.screenLine(row)->text();
        text.replace(QChar(0), QChar(u' '));
        rows << text;
    }
    return rows;
}
