#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

// Files of the agents folder written whole: never half a file on disk, and a file that could not
// be read kept under another name before anything replaces it.
namespace WholeFile {

// Writes the bytes under a temporary name that then replaces the file, after making its folder;
// the failure's description, or none when written.
std::optional<QString> write(const QString& path, const QByteArray& bytes);
// The name an unreadable file is kept under: "<path>.unreadable-<UTC time to the millisecond>".
QString asideName(const QString& path);
// A name beside the file for what may not replace it: "<path>.<label>-<UTC time to the millisecond>".
QString besideName(const QString& path, const QString& label);

}  // namespace WholeFile
