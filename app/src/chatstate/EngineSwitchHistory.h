#pragma once

#include <QString>
#include <optional>
#include <stdexcept>

#include "chatstate/ThreadState.h"

// A history file that cannot be written, read or decoded; what() describes it.
class SwitchHistoryError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The history file of a chat, `engine-switches/<lane id>.json` in the data directory.
namespace SwitchHistoryFile {

using SwitchHistory = ThreadState::SwitchHistory;

// The file of a lane, none unless the lane id is a UUID, so an id from outside can
// never reach another path.
std::optional<QString> pathFor(const QString& dataDir, const QString& laneId);

// Compact JSON with the keys in their stored order.
QByteArray encode(const SwitchHistory& history);
// Every key is required with its type; throws SwitchHistoryError otherwise.
SwitchHistory decode(const QByteArray& json);

// Writes the whole file atomically, owner-only (it holds conversation text), making
// its folder when missing; throws SwitchHistoryError.
void write(const QString& path, const SwitchHistory& history);
// None when there is no file; throws SwitchHistoryError when it cannot be read.
std::optional<SwitchHistory> read(const QString& path);

}  // namespace SwitchHistoryFile
