#pragma once

#include <QList>
#include <QString>
#include <optional>
#include <stdexcept>

// The engine switches of one chat: a row per switch, oldest first, and the text
// carried over to the engine of the latest one.
struct SwitchHistory {
    struct Row {
        QString id;  // "engine-switch-" and an upper-case UUID; also the marker note's id
        qsizetype afterItemCount = 0;
        QString engine;  // binary name of the engine switched to
        qsizetype turns = 0;

        bool operator==(const Row&) const = default;
    };

    QList<Row> rows;
    QString context;

    bool operator==(const SwitchHistory&) const = default;
};

// A history file that cannot be written, read or decoded; what() describes it.
class SwitchHistoryError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The history file of a chat, `engine-switches/<lane id>.json` in the data directory.
namespace SwitchHistoryFile {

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
