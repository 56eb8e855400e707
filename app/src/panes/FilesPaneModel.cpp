/*
 * Holds the state of one files pane and does its slow work on the global thread pool. Changing the
 * filter or the hidden flag, or a refresh, starts a search; selecting a file starts a read. Each
 * worker gets copies of its input and posts its result to the application's thread, where it is
 * kept only if the search number or the selected path still matches. Tree listing and search share
 * the static children, so both leave out the same names.
 */
#include "panes/FilesPaneModel.h"

#include <QCollator>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QThreadPool>
#include <QUuid>
#include <algorithm>
#include <deque>

#include "foundation/QVTrace.h"
#include "panes/FilePreview.h"
#include "panes/FileSymbol.h"

namespace {

QString joined(const QString& folder, const QString& name) { return folder + QLatin1Char('/') + name; }

}  // namespace

// Compared with the whole name, case included, at every depth and for files as well as folders. As
// children leaves these names out, a search never enters such a folder.
const QSet<QString>& FilesPaneModel::ignoredNames() {
    static const QSet<QString> names = {".git", "node_modules", ".qv",    "target",     ".build",
                                        "dist", ".next",        ".turbo", "__pycache__"};
    return names;
}

FilesPaneModel::FilesPaneModel(QString root, QObject* parent)
    : QObject(parent), id_(QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper()), root_(std::move(root)) {}

FilesPaneModel::~FilesPaneModel() { QVTrace::event("FilesPaneModel.deinit"); }

QString FilesPaneModel::previewLanguage() const {
    return selectedPath_ ? QFileInfo(*selectedPath_).suffix() : QString();
}

// For a truncated file the lines are those of the shown text, while the size is the whole file's.
QString FilesPaneModel::previewStats() const { return FilePreview::statsText(preview_, previewBytes_); }

QString FilesPaneModel::previewSize() const { return FilePreview::sizeText(previewBytes_); }

void FilesPaneModel::setFilter(const QString& filter) {
    if (filter_ == filter) return;
    filter_ = filter;
    emit filterChanged();
    startSearch();
}

void FilesPaneModel::setShowHidden(bool show) {
    if (showHidden_ == show) return;
    showHidden_ = show;
    emit showHiddenChanged();
    startSearch();
}

// A search reads up to thousands of folders: it runs on a worker, never between two keys.
void FilesPaneModel::startSearch() {
    // Counted up before the test for an empty filter, so that clearing the filter also makes a
    // running search stale; its late result would otherwise fill the hits again.
    const quint64 generation = ++searchGeneration_;
    if (filter_.isEmpty()) {
        if (!hits_.isEmpty()) {
            hits_.clear();
            emit hitsChanged();
        }
        return;
    }
    // The worker only carries this pointer. It is tested on the main thread, since the model may
    // be destroyed while the search runs.
    QPointer<FilesPaneModel> model(this);
    QThreadPool::globalInstance()->start(
        [model = std::move(model), root = root_, query = filter_, showHidden = showHidden_, generation]() mutable {
            // Runs on the copies taken above, because the members may change on the main thread
            // meanwhile. Until the result arrives, the previous hits stay.
            const QStringList found = search(root, query, showHidden);
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [model = std::move(model), found, generation] {
                    // Typing "a" and then "ab" starts searches 1 and 2; if 1 finishes last, 1 is
                    // not 2 and its hits are dropped.
                    if (!model || model->searchGeneration_ != generation) return;
                    model->hits_ = found;
                    emit model->hitsChanged();
                },
                Qt::QueuedConnection);
        });
}

QStringList FilesPaneModel::children(const QString& folder) const { return children(folder, showHidden_); }

// Static, with the hidden flag passed in, so that a worker can call it without reading the model's
// members.
QStringList FilesPaneModel::children(const QString& folder, bool showHidden) {
    const QStringList names =
        QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Unsorted);
    struct Entry {
        QString name;
        bool folder;
    };
    std::vector<Entry> kept;
    for (const QString& name : names) {
        const bool hidden = name.startsWith(QLatin1Char('.')) && name != QLatin1String(".env");
        if ((hidden && !showHidden) || ignoredNames().contains(name)) continue;
        // Asking the file system once for each kept name spares the sort below a lookup in every
        // comparison.
        kept.push_back({name, isFolder(joined(folder, name))});
    }
    static const QCollator collator = [] {
        QCollator made;
        made.setCaseSensitivity(Qt::CaseInsensitive);
        return made;
    }();
    // Names that differ only in case compare equal and keep the order in which the directory gave
    // them.
    std::stable_sort(kept.begin(), kept.end(), [](const Entry& a, const Entry& b) {
        if (a.folder != b.folder) return a.folder;
        return collator.compare(a.name, b.name) < 0;
    });
    QStringList paths;
    paths.reserve(qsizetype(kept.size()));
    for (const Entry& entry : kept) paths.append(joined(folder, entry.name));
    return paths;
}

QStringList FilesPaneModel::search(const QString& query) const { return search(root_, query, showHidden_); }

QStringList FilesPaneModel::search(const QString& root, const QString& query, bool showHidden) {
    const QString needle = query.toLower();
    // Every name contains the empty string, so an empty query would otherwise match everything.
    if (needle.isEmpty()) return {};
    QStringList hits;
    int examined = 0;
    // Taken from the front and filled at the back, the queue visits all folders of one level
    // before the next. The entry limit also ends a walk in which a link leads back to a folder
    // above it.
    std::deque<QString> queue{root};
    // The limits are looked at between folders only: a listed folder is examined whole.
    while (hits.size() < searchHitLimit && examined < searchEntryLimit && !queue.empty()) {
        const QString folder = queue.front();
        queue.pop_front();
        for (const QString& entry : children(folder, showHidden)) {
            ++examined;
            if (isFolder(entry)) queue.push_back(entry);
            // With 199 hits so far, a next folder holding 50 matches still adds them all, and 249
            // are returned.
            if (QFileInfo(entry).fileName().toLower().contains(needle)) hits.append(entry);
        }
    }
    return hits;
}

void FilesPaneModel::select(const QString& path) {
    // Selecting the same path again sends no signal but reads the file again, which refresh relies
    // on.
    if (selectedPath_ != path) {
        selectedPath_ = path;
        emit selectedPathChanged();
    }
    // Folders, pipes, devices and vanished paths preview as nothing.
    if (!QFileInfo(path).isFile()) {
        showPreview({});
        return;
    }
    QPointer<FilesPaneModel> model(this);
    QThreadPool::globalInstance()->start([model = std::move(model), path]() mutable {
        const FilePreview preview = FilePreview::read(path);
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [model = std::move(model), path, preview] {
                // If A and then B is selected, A's late result carries a path that is no longer
                // selected and is dropped.
                if (!model || model->selectedPath_ != path) return;
                model->showPreview(preview);
            },
            Qt::QueuedConnection);
    });
}

// Every field is set together, so a cleared preview never keeps an old binary or
// truncated mark.
void FilesPaneModel::showPreview(const FilePreview& preview) {
    // Reading an unchanged file again, as refresh does, sends no signal.
    if (preview_ == preview.text && previewIsBinary_ == preview.binary && previewBytes_ == preview.bytes &&
        previewTruncated_ == preview.truncated)
        return;
    previewIsBinary_ = preview.binary;
    previewBytes_ = preview.bytes;
    previewTruncated_ = preview.truncated;
    preview_ = preview.text;
    emit previewChanged();
}

void FilesPaneModel::toggleExpanded(const QString& folder) {
    // remove tells whether the folder was in the set, so one call both tests and collapses it.
    if (!expanded_.remove(folder)) expanded_.insert(folder);
    emit expandedChanged();
}

void FilesPaneModel::refresh() {
    // The new generation makes the tree rows list their folders again at once; hits and a file's
    // preview follow later from workers.
    ++generation_;
    emit generationChanged();
    startSearch();
    if (selectedPath_) select(*selectedPath_);
}

QString FilesPaneModel::symbol(const QString& path) { return fileSymbol(path); }

bool FilesPaneModel::isFolder(const QString& path) { return QFileInfo(path).isDir(); }
