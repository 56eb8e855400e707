#pragma once

#include <QDir>
#include <QString>

// The path with the home folder shown as "~", on a path boundary only
// ("/home/ann/x" gives "~/x", "/home/anna" stays as it is).
QString homeRelativePath(const QString& path, const QString& home = QDir::homePath());
