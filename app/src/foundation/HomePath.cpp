/*
 * Shortens paths at or below the home folder; an empty or root home leaves every path unchanged.
 */
#include "foundation/HomePath.h"

QString homeRelativePath(const QString& path, const QString& home) {
    if (home.isEmpty() || home == QLatin1String("/")) return path;
    if (path == home) return QStringLiteral("~");
    if (path.startsWith(home + QLatin1Char('/'))) return QLatin1Char('~') + path.sliced(home.size());
    return path;
}
