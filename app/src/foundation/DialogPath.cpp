/*
 * Rebuilds a file path from an address, putting back the parts that were split off as query and
 * fragment. The overload with the typed name tries that text first and falls back to the address
 * alone.
 */
#include "foundation/DialogPath.h"

#include <QDir>

QUrl panelStartFolder() { return QUrl::fromLocalFile(QDir::homePath()); }

QString dialogPath(const QUrl& url, const QUrl& folder) {
    if (!url.isLocalFile() && !url.scheme().isEmpty()) return {};
    QString path = url.isLocalFile() ? url.toLocalFile() : url.path(QUrl::FullyDecoded);
    if (url.hasQuery()) path += u'?' + url.query(QUrl::FullyDecoded);
    if (url.hasFragment()) path += u'#' + url.fragment(QUrl::FullyDecoded);
    // The inner call passes no folder, so the recursion ends after one step.
    if (QDir::isRelativePath(path) && folder.isLocalFile() && !path.isEmpty())
        path = QDir(dialogPath(folder)).filePath(path);
    return path.isEmpty() || QDir::isRelativePath(path) ? QString() : path;
}

QString dialogPath(const QUrl& url, const QUrl& folder, const QString& typed) {
    // Parsing folder plus typed text repeats the panel's own reading, so equality shows the
    // address came from this text.
    if (!typed.isEmpty() && folder.isLocalFile() && QUrl(folder.path() + u'/' + typed) == url) {
        const QString path = QDir(dialogPath(folder)).filePath(typed);
        if (!path.isEmpty() && !QDir::isRelativePath(path)) return path;
    }
    return dialogPath(url, folder);
}
