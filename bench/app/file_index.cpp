// Walks a scratch tree of 50,000 files (500 folders of 100, two levels deep) into a
// file index, then matches the prefixes of a query as if typed after "@".
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSemaphore>
#include <QTemporaryDir>

#include <cstdio>
#include <memory>

#include "chatpane/FileIndex.h"

// Builds the tree with empty files, since only paths matter here, then times the index in two
// steps: one full walk, and one match for each longer prefix of a query. The walk time is taken
// before the counting match, so that match isn't part of it.
int main() {
    QTemporaryDir dir;
    for (int folder = 0; folder < 500; ++folder) {
        // Twenty folders share a module: folder 42 becomes module2/src_42.
        const QString path = dir.filePath(QStringLiteral("module%1/src_%2").arg(folder / 20).arg(folder));
        QDir().mkpath(path);
        for (int file = 0; file < 100; ++file) {
            QFile out(QStringLiteral("%1/component_%2_view.cpp").arg(path).arg(file));
            if (!out.open(QIODevice::WriteOnly)) return 1;
        }
    }

    QElapsedTimer timer;
    timer.start();
    auto index = std::make_shared<FileIndex>(dir.path());
    QSemaphore done;
    index->ensureBuilt([&done] { done.release(); });
    // Blocks the main thread with no event loop running, so the completion callback can't depend
    // on an event queued to this thread.
    done.acquire();
    const double walkMs = timer.nsecsElapsed() / 1e6;
    // The limit is twice the file cap, so it can't be what cuts the printed count short.
    const qsizetype files = index->match(QString(), FileIndex::fileCap * 2).size();

    // No literal substring of a path: its characters appear in order, with gaps, in
    // module2/src_42/component_7_view.cpp.
    const QString query = QStringLiteral("src_42/comp_7view");
    double slowestMs = 0;
    double totalMs = 0;
    for (qsizetype length = 1; length <= query.size(); ++length) {
        timer.start();
        index->match(query.first(length), 8);
        const double ms = timer.nsecsElapsed() / 1e6;
        totalMs += ms;
        slowestMs = std::max(slowestMs, ms);
    }
    std::printf("walk: %lld files in %.1f ms\n", static_cast<long long>(files), walkMs);
    std::printf("match: %lld keystrokes, %.2f ms each on average, slowest %.2f ms\n",
                static_cast<long long>(query.size()), totalMs / double(query.size()), slowestMs);
    return 0;
}
