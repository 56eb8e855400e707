/*
 * Stores a chat's engine switches as a small JSON file and loads them again. pathFor turns a lane
 * id into the file's path, write encodes and replaces the file, and read loads and decodes it. The
 * helpers check each key before its value is used, and parser exceptions are converted, so
 * malformed content reaches the caller as SwitchHistoryError.
 */
#include "chatstate/EngineSwitchHistory.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>

#include <nlohmann/json.hpp>

#include "foundation/OutsideJson.h"

namespace {

// The type check is passed as a pointer to one of the library's is_… methods. The result refers
// into the object, which must outlive it.
const nlohmann::json& field(const nlohmann::json& object, const char* key,
                            bool (nlohmann::json::*isType)() const noexcept) {
    const auto found = object.find(key);
    if (found == object.end()) throw SwitchHistoryError(std::string("missing key \"") + key + "\"");
    if (!((*found).*isType)()) throw SwitchHistoryError(std::string("key \"") + key + "\" has the wrong type");
    return *found;
}

QString text(const nlohmann::json& object, const char* key) {
    return QString::fromStdString(field(object, key, &nlohmann::json::is_string).get<std::string>());
}

int integer(const nlohmann::json& object, const char* key) {
    const nlohmann::json& value = field(object, key, &nlohmann::json::is_number_integer);
    // The JSON parser keeps non-negative integers as unsigned and negative ones as signed, so each
    // branch tests only the bound it can cross: 3000000000 fails the first, -3000000000 the
    // second.
    if (value.is_number_unsigned() ? value.get<std::uint64_t>() > std::uint64_t(std::numeric_limits<int>::max())
                                   : value.get<std::int64_t>() < std::numeric_limits<int>::min())
        throw SwitchHistoryError(std::string("key \"") + key + "\" is out of range");
    return int(value.get<std::int64_t>());
}

}  // namespace

std::optional<QString> SwitchHistoryFile::pathFor(const QString& dataDir, const QString& laneId) {
    // The pattern is anchored to the very start and end, so a slash, a dot or a trailing line
    // break makes the id fail.
    static const QRegularExpression uuid(
        QStringLiteral("\\A[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}\\z"));
    if (!uuid.match(laneId).hasMatch()) return std::nullopt;
    return dataDir + QStringLiteral("/engine-switches/") + laneId + QStringLiteral(".json");
}

QByteArray SwitchHistoryFile::encode(const SwitchHistory& history) {
    nlohmann::ordered_json rows = nlohmann::ordered_json::array();
    for (const SwitchHistory::Row& row : history.rows) {
        rows.push_back({{"id", row.id.toStdString()},
                        {"afterItemCount", std::int64_t(row.afterItemCount)},
                        {"engine", row.engine.toStdString()},
                        {"turns", std::int64_t(row.turns)}});
    }
    // The ordered type matters: plain nlohmann::json would sort the keys by name.
    const nlohmann::ordered_json file = {{"rows", std::move(rows)}, {"context", history.context.toStdString()}};
    return QByteArray::fromStdString(file.dump());
}

SwitchHistoryFile::SwitchHistory SwitchHistoryFile::decode(const QByteArray& json) {
    nlohmann::json file;
    try {
        file = OutsideJson::parse(json);
    } catch (const nlohmann::json::exception& error) { throw SwitchHistoryError(error.what()); }
    if (!file.is_object()) throw SwitchHistoryError("the file holds no JSON object");
    SwitchHistory history;
    for (const nlohmann::json& row : field(file, "rows", &nlohmann::json::is_array)) {
        if (!row.is_object()) throw SwitchHistoryError("a row is no JSON object");
        history.rows.append(
            {text(row, "id"), integer(row, "afterItemCount"), text(row, "engine"), integer(row, "turns")});
    }
    history.context = text(file, "context");
    return history;
}

void SwitchHistoryFile::write(const QString& path, const SwitchHistory& history) {
    const QString folder = QFileInfo(path).path();
    if (!QDir().mkpath(folder)) throw SwitchHistoryError(("could not create " + folder).toStdString());
    QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QSaveFile file(path);
    // Permissions are narrowed before any content is written, so the conversation text is not put
    // into a file open to others.
    if (!file.open(QIODevice::WriteOnly) || !file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner))
        throw SwitchHistoryError(file.errorString().toStdString());
    file.write(encode(history));
    // QSaveFile remembers a failed write and refuses the commit, so this check also covers the
    // write above; the old file then stays as it was.
    if (!file.commit()) throw SwitchHistoryError(file.errorString().toStdString());
}

std::optional<SwitchHistoryFile::SwitchHistory> SwitchHistoryFile::read(const QString& path) {
    QFile file(path);
    // A missing file is an ordinary result, while one that exists but cannot be opened is an
    // error.
    if (!file.exists()) return std::nullopt;
    if (!file.open(QIODevice::ReadOnly)) throw SwitchHistoryError(file.errorString().toStdString());
    return decode(file.readAll());
}
