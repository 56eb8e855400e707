#pragma once

#include "connectors/Connector.h"

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <optional>

namespace CLIConfigImport {

// The coding CLIs whose configuration files the import reads, in scan order.
enum class CLI { claude, codex, cursor, gemini, opencode, droid };

const QList<CLI>& all();
// "claude", "codex", …: what an imported connector's source records.
QString rawValue(CLI cli);
// The CLI's name as the user knows it ("Claude Code", "Codex", …).
QString displayName(CLI cli);
// The configuration files, relative to the home folder, in the order they are read.
QStringList relativePaths(CLI cli);

}  // namespace CLIConfigImport

// One MCP server definition found in a CLI's configuration file. A server that cannot be carried
// over unchanged names the reason in `issue` and is not imported.
struct ImportedServer {
    CLIConfigImport::CLI cli = CLIConfigImport::CLI::claude;
    // The name in the file; a project's server of Claude Code adds " · " and the project folder's name.
    QString name;
    Connector::Transport transport;
    // Header names and values, in the code-point order of the names.
    QList<QPair<QString, QString>> headers;
    QString sourcePath;
    // The project folder of a project's server of Claude Code; empty otherwise.
    QString location;
    std::optional<QString> issue;
    // False when the user switched the server off in its CLI: it comes in switched off as well, so
    // nothing starts a program the user disabled.
    bool enabled = true;

    // Unique within one scan: the CLI, the file, the project and the name.
    QString id() const;
    // The host of an address or the command, as a connector with this transport sums itself up.
    QString summary() const;
    // Some connector is this server by the one transport-match rule (names, headers and environment
    // play no part).
    bool isAdded(const QList<Connector>& connectors) const;
    // A new connector record for the server (fresh id, a name whose slug no existing connector has);
    // its headers go beside it to the store as secrets.
    Connector connector(const QList<Connector>& existing) const;

    bool operator==(const ImportedServer&) const = default;
};
