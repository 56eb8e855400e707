/*
 * Feeds the rows of the changed-file list to the views. The base model keeps the order of the
 * paths, while files_ holds the records and byPath_ leads from a path to its record, so data()
 * goes from row to path to record. Selection is a path, not a row, and so survives a new list.
 */
#include "changes/ChangedFileList.h"

#include <utility>

#include "panes/FileSymbol.h"

void ChangedFileList::setFiles(const QList<ChangedFile>& files, const QString& folder) {
    files_ = files;
    folder_ = folder;
    byPath_.clear();
    byPath_.reserve(files.size());
    QStringList paths;
    paths.reserve(files.size());
    for (qsizetype i = 0; i < files.size(); ++i) {
        byPath_.insert(files[i].path, i);
        paths.append(files[i].path);
    }
    // Comes last because data() reads files_ and byPath_: a view that asks during the row changes
    // then gets the new records.
    sync(paths);
}

void ChangedFileList::setSelected(const QString& path) {
    if (selected_ == path) return;
    // Stored before the signals go out, so both the old and the new row read the new selection. An
    // unlisted or empty path has row -1 and is skipped.
    const QString before = std::exchange(selected_, path);
    for (const QString& changed : {before, path})
        if (const int row = rowOf(changed); row >= 0) emit dataChanged(index(row), index(row), {SelectedRole});
}

QVariant ChangedFileList::data(const QModelIndex& index, int role) const {
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) return {};
    const auto found = byPath_.constFind(ids().at(index.row()));
    // A row whose path has no record in the current list yields no data.
    if (found == byPath_.cend()) return {};
    const ChangedFile& file = files_.at(*found);
    // For "src/a.cpp" the slash is at 3, giving "a.cpp" and "src"; for "a.cpp" it is -1, giving
    // the whole name and an empty directory.
    const qsizetype slash = file.path.lastIndexOf(QLatin1Char('/'));
    switch (role) {
        case PathRole: return file.path;
        case NameRole:
        case Qt::DisplayRole: return file.path.mid(slash + 1);
        case DirectoryRole: return slash > 0 ? file.path.left(slash) : QString();
        case StatusRole: return file.status;
        case StatusToneRole: return statusTone(file.status);
        case AdditionsRole: return QString::number(file.additions);
        case DeletionsRole: return QString::number(file.deletions);
        case SymbolRole: return fileSymbol(folder_ + QLatin1Char('/') + file.path);
        case SelectedRole: return file.path == selected_;
        case AccessibleLabelRole: return accessibleLabel(file);
        default: return {};
    }
}

QHash<int, QByteArray> ChangedFileList::roleNames() const {
    // QML delegates bind to these names, so a renamed one must change there too.
    return {{PathRole, "path"},
            {NameRole, "name"},
            {DirectoryRole, "directory"},
            {StatusRole, "status"},
            {StatusToneRole, "statusTone"},
            {AdditionsRole, "additions"},
            {DeletionsRole, "deletions"},
            {SymbolRole, "symbol"},
            {SelectedRole, "selected"},
            {AccessibleLabelRole, "accessibleLabel"}};
}

QString ChangedFileList::statusTone(const QString& status) {
    if (status == QLatin1String("A")) return QStringLiteral("success");
    if (status == QLatin1String("D")) return QStringLiteral("danger");
    return QStringLiteral("muted");
}

QString ChangedFileList::accessibleLabel(const ChangedFile& file) {
    return QStringLiteral("%1, status %2, %3 additions, %4 deletions")
        .arg(file.path, file.status)
        .arg(file.additions)
        .arg(file.deletions);
}
