#pragma once

#include <QList>
#include <QSet>
#include <QString>
#include <functional>
#include <optional>

// Reads a folder tree without ever leaving it. Everything is addressed by canonical
// path; a symbolic link is listed only when its target lies inside the tree, and each
// folder is entered once, so a link loop, a link to "/" or a link back into the tree
// can neither escape it nor make a walk endless.
class ConfinedFolder {
public:
    struct Entry {
        enum class Kind { folder, regularFile, other };
        QString name;
        Kind kind = Kind::other;
        QString path;  // canonical, inside the tree
    };

    // A tree whose root cannot be resolved is empty: every listing of it fails.
    explicit ConfinedFolder(const QString& root);
    // As above, and also empty when the resolved root lies outside the resolved folder
    // `within`: a root that is (or passes through) a link leading elsewhere is not read.
    ConfinedFolder(const QString& root, const QString& within);

    // The canonical root, empty when the root could not be resolved.
    const QString& root() const { return root_; }

    // The entries of a folder of the tree (its canonical path), in listing order,
    // leaving out the names `wanted` refuses before anything else is looked up;
    // none when the folder cannot be listed.
    std::optional<QList<Entry>> list(const QString& folder,
                                     const std::function<bool(const QString&)>& wanted = {}) const;

    // True the first time a folder (canonical path) is entered.
    bool enter(const QString& folder);

    // Whether a canonical path is the root or lies below it.
    bool contains(const QString& path) const;

private:
    QString root_;
    QSet<QString> entered_;
};
