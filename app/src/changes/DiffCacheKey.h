#pragma once

#include <QHashFunctions>
#include <QString>
#include <QtGlobal>

// Names one parsed diff: the changed file's path and a hash of its whole diff text, so a
// file whose diff text changes gets a new key. Lives only in memory.
struct DiffCacheKey {
    QString path;
    qint64 hash = 0;

    // The key of a file's diff text.
    static DiffCacheKey of(const QString& path, const QString& diffText) {
        return {path, qint64(qHash(diffText, size_t(0)))};
    }

    friend bool operator==(const DiffCacheKey&, const DiffCacheKey&) = default;
};

inline size_t qHash(const DiffCacheKey& key, size_t seed = 0) { return qHashMulti(seed, key.path, key.hash); }
