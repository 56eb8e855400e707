#pragma once

#include <QByteArray>
#include <QString>

// Writing the connector files: owner-only, in the owner-only data directory, whole and atomic.
namespace ConnectorFiles {

// Writes bytes to a temporary file in the same folder that then replaces `path`, readable by the
// owner alone; creates the folder (0700) first. False when anything failed; `path` is then unchanged.
bool write(const QString& path, const QByteArray& bytes);

// Renames a file that could not be read to "<name>.unreadable-<UTC time>.json" beside it, so what the
// user had is kept; false when it could not be moved.
bool keepAside(const QString& path);

}  // namespace ConnectorFiles
