#pragma once

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

// A scratch folder tree built file by file; paths are relative to its root.
class TreeFixture {
public:
    QString root() const { return dir_.path(); }
    QString path(const QString& relative) const { return dir_.filePath(relative); }

    void file(const QString& relative, const QByteArray& content = {}) const {
        const QString full = path(relative);
        QVERIFY(QDir().mkpath(QFileInfo(full).path()));
        QFile out(full);
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write(content);
    }

    void folder(const QString& relative) const { QVERIFY(QDir().mkpath(path(relative))); }

    // A symbolic link at `relative` pointing at `target`, written as given.
    void link(const QString& relative, const QString& target) const {
        QVERIFY(QDir().mkpath(QFileInfo(path(relative)).path()));
        QVERIFY(QFile::link(target, path(relative)));
    }

    // Links under `folder` (which holds "a/") that a reader must not follow out of it:
    // a loop "a/loop", "b/into" back to "a", "up" to the folder's parent, "root" to "/",
    // and "out", "secret<suffix>", "gone<suffix>" to a folder, a file and a missing
    // file of `outside`, which these calls create there.
    void escapeRoutes(const QString& folder, const TreeFixture& outside, const QString& suffix) const {
        outside.file(QStringLiteral("secret") + suffix, "Outside");
        outside.file(QStringLiteral("folder/leak") + suffix, "Outside");
        const QString base = folder.isEmpty() ? QString() : folder + QLatin1Char('/');
        link(base + QStringLiteral("a/loop"), path(base + QStringLiteral("a")));
        link(base + QStringLiteral("b/into"), path(base + QStringLiteral("a")));
        link(base + QStringLiteral("up"), QStringLiteral(".."));
        link(base + QStringLiteral("root"), QStringLiteral("/"));
        link(base + QStringLiteral("out"), outside.path(QStringLiteral("folder")));
        link(base + QStringLiteral("secret") + suffix, outside.path(QStringLiteral("secret") + suffix));
        link(base + QStringLiteral("gone") + suffix, outside.path(QStringLiteral("missing") + suffix));
    }

private:
    QTemporaryDir dir_;
};
