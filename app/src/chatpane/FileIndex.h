#pragma once

#include <QSet>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

// The files of one working folder for "@" mentions: walked once in the background,
// breadth-first, then matched fuzzily on every keystroke. Never refreshed; its owner
// makes a new index when the folder changes. Always owned by a std::shared_ptr.
class FileIndex : public std::enable_shared_from_this<FileIndex> {
public:
    // Names the walk never enters or lists.
    static const QSet<QString>& ignored();
    // The walk stops queueing folders once this many files are found.
    static constexpr qsizetype fileCap = 40000;

    explicit FileIndex(QString root);

    const QString& root() const { return root_; }

    // Starts the walk unless it ran or runs. When it has finished, `completion` runs at
    // once on the caller's thread; a walk this call starts runs it on the walk's thread
    // when done (not when the index was dropped meanwhile); while another call's walk
    // runs it is never called.
    void ensureBuilt(std::function<void()> completion);

    // The best `limit` paths for `query`, best first; nothing before the walk finished.
    QStringList match(const QString& query, qsizetype limit) const;

    // The score of a path for a lower-cased, non-empty query; none when the query's
    // characters do not all occur in the path in order.
    static std::optional<int> score(const QString& lowerQuery, const QString& path);

    // The files below `root`, relative to it, breadth-first in listing order.
    static QStringList walk(const QString& root);

private:
    const QString root_;
    mutable std::mutex lock_;
    QStringList paths_;
    bool built_ = false;
    bool building_ = false;
};
