#pragma once

#include "connectors/ImportedServer.h"
#include "connectors/MinimalTOML.h"

#include <QByteArrayView>
#include <QList>
#include <QString>
#include <QStringList>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>

// Finds the MCP server definitions in six other coding CLIs' configuration files below a home
// folder. It only reads: it writes nothing, starts no process and uses no network. Its reads block,
// so it runs off the main thread; every function is a pure function of the files and arguments.
namespace CLIConfigImport {

// A configuration file larger than this is not read (one of exactly this size is).
inline constexpr qint64 maximumFileSize = 8 * 1024 * 1024;

struct Scan {
    QList<ImportedServer> servers;
    QStringList warnings;
};

// A file that was read but is not a configuration of the expected shape.
struct ImportError : std::runtime_error {
    explicit ImportError(const char* what, std::optional<int> line = std::nullopt)
        : std::runtime_error(what), line(line) {}
    // The line (from 1) where the file stops being readable, when there is one.
    std::optional<int> line;
};

// Every CLI in order: a missing file is skipped, an unreadable or malformed one becomes a warning.
Scan read(const QString& home);
// The servers of one JSON configuration; throws when the bytes are not strict JSON (comments allowed
// in the files of the CLIs that accept them, and trailing commas in OpenCode's) or not an object.
// A server its CLI was told to leave off comes in switched off.
QList<ImportedServer> json(QByteArrayView bytes, CLI cli, const QString& sourcePath);
// The servers of the Codex configuration's tables.
QList<ImportedServer> codex(const std::vector<MinimalTOML::Table>& tables, const QString& sourcePath);
// One definition as a server with the reason it cannot be imported unchanged, if any; nothing when
// it is neither an HTTP nor a command server.
std::optional<ImportedServer> server(const nlohmann::json& definition, CLI cli, const QString& name,
                                     const QString& sourcePath, const QString& location);
// Whether the text holds a variable reference the CLI would have resolved ("${X}", "$X", "{env:X}",
// "{file:X}").
bool hasReference(const QString& text);

}  // namespace CLIConfigImport
