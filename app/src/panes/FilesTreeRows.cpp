/*
 * Flattens a pane's tree or its filter hits into list rows. Any of five pane signals leads to
 * rebuild, which collects ids in display order and row data by id, then passes the ids to the base
 * model's sync; data looks a row up by the id at its index. During sync the table holds old and
 * new rows together, so either can still be read.
 */
#include "panes/FilesTreeRows.h"

#include <QFileInfo>

#include "panes/FilesPaneModel.h"

FilesTreeRows::FilesTreeRows(QObject* parent) : IdListModel(parent) {}

void FilesTreeRows::setPane(FilesPaneModel* pane) {
    if (pane_ == pane) return;
    // Without this the former pane's signals would go on rebuilding rows that now belong to
    // another pane.
    if (pane_) disconnect(pane_, nullptr, this, nullptr);
    pane_ = pane;
    if (pane_) {
        for (auto signal :
             {&FilesPaneModel::filterChanged, &FilesPaneModel::showHiddenChanged, &FilesPaneModel::expandedChanged,
              &FilesPaneModel::generationChanged, &FilesPaneModel::hitsChanged})
            connect(pane_, signal, this, &FilesTreeRows::rebuild);
    }
    emit paneChanged();
    rebuild();
}

QString FilesTreeRows::relativePath(const QString& root, const QString& path) {
    // The slash keeps a sibling out: under root "/a/b" the path "/a/bc/x" is returned whole.
    const QString prefix = root + QLatin1Char('/');
    return path.startsWith(prefix) ? path.sliced(prefix.size()) : path;
}

void FilesTreeRows::rebuild() {
    QStringList ids;
    const QHash<QString, Row> previous = rows_;
    rows_.clear();
    // True as soon as a filter is set, even while its search runs; until then the rows are the
    // hits of the search before, if any.
    searching_ = pane_ && !pane_->filter().isEmpty();
    if (pane_ && searching_) {
        for (const QString& path : pane_->hits()) {
            // Hit rows and tree rows are told apart by their key.
            const QString id = QStringLiteral("hit:") + path;
            rows_.insert(id, Row{path, 0, FilesPaneModel::isFolder(path), true});
            ids.append(id);
        }
    } else if (pane_) {
        appendTree(pane_->root(), 0, ids);
    }
    // The old rows stay readable until the list has moved to the new ones.
    QHash<QString, Row> next = std::move(rows_);
    rows_ = previous;
    // New data replaces old under the same id, so a row that stays already shows its new depth
    // during sync.
    for (auto it = next.cbegin(); it != next.cend(); ++it) rows_.insert(it.key(), it.value());
    sync(ids);
    // Dropping the old rows before sync would leave data empty for ids still in the list.
    rows_ = std::move(next);
    emit rowsRebuilt();
}

void FilesTreeRows::appendTree(const QString& folder, int depth, QStringList& ids) {
    for (const QString& path : pane_->children(folder)) {
        const bool folderRow = FilesPaneModel::isFolder(path);
        // The id depends on the path alone, so a row keeps it from one rebuild to the next.
        const QString id = QStringLiteral("tree:") + path;
        rows_.insert(id, Row{path, depth, folderRow, false});
        ids.append(id);
        // A folder's entries follow it directly: expanded "src" with "a.c" beside "b.md" gives
        // depths 0, 1, 0. An expanded folder inside a collapsed one is not listed but stays
        // marked, and is open again when its parent is.
        if (folderRow && pane_->isExpanded(path)) appendTree(path, depth + 1, ids);
    }
}

QVariant FilesTreeRows::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount()) return {};
    const auto found = rows_.constFind(ids().at(index.row()));
    if (found == rows_.cend()) return {};
    const Row& row = *found;
    switch (role) {
        case PathRole: return row.path;
        case NameRole: return QFileInfo(row.path).fileName();
        case DepthRole: return row.depth;
        case FolderRole: return row.folder;
        case ExpandedRole: return row.folder && pane_ && pane_->isExpanded(row.path);
        case HitRole: return row.hit;
        case FolderPartRole: {
            if (!pane_) return QString();
            // "src/panes/a.h" below the root gives "src/panes"; an entry directly in the root
            // gives an empty string.
            const QString relative = relativePath(pane_->root(), row.path);
            const qsizetype slash = relative.lastIndexOf(QLatin1Char('/'));
            return slash < 0 ? QString() : relative.first(slash);
        }
        default: return {};
    }
}

QHash<int, QByteArray> FilesTreeRows::roleNames() const {
    return {{PathRole, "path"},         {NameRole, "name"}, {DepthRole, "depth"},          {FolderRole, "folder"},
            {ExpandedRole, "expanded"}, {HitRole, "hit"},   {FolderPartRole, "folderPart"}};
}
