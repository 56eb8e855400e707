#pragma once

#include <QString>
#include <functional>
#include <optional>

// Unpacks a verified update archive (tar, xz-compressed or not) into an empty staging folder.
// Refuses absolute names, "..", links that leave the folder, devices, pipes and sockets;
// set-id bits are dropped and nothing from the archive runs. Members keep their own modes, and
// folders the archive does not name take the staging folder's, whatever the umask.
namespace UpdateArchive {

// Called with the fraction of the archive read so far.
using Progress = std::function<void(double fraction)>;

// None when every member was written, else why the archive was refused.
std::optional<QString> unpack(const QString& archivePath, const QString& destination, const Progress& progress);

// Whether a member's name stays inside the folder it is unpacked into.
bool safeName(const QString& name);

}  // namespace UpdateArchive
