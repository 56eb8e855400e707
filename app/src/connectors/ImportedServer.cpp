/*
 * Holds the fixed facts about each supported CLI (key, shown name, config paths) and turns a
 * server found in such a config into a connector record. An ImportedServer can be identified,
 * summarised and compared by transport with the connectors already stored. connector() then builds
 * a new record from it, but saves nothing: storing the result is up to the caller.
 */
#include "connectors/ImportedServer.h"

#include "connectors/ConnectorCatalog.h"

#include <QUuid>

namespace CLIConfigImport {

// Written out by hand, so a new CLI has to be added here as well as in the switches below.
const QList<CLI>& all() {
    static const QList<CLI> clis{CLI::claude, CLI::codex, CLI::cursor, CLI::gemini, CLI::opencode, CLI::droid};
    return clis;
}

// The key becomes part of ImportedServer::id() and of an imported connector's source, so changing
// one changes both.
QString rawValue(CLI cli) {
    switch (cli) {
        case CLI::claude: return QStringLiteral("claude");
        case CLI::codex: return QStringLiteral("codex");
        case CLI::cursor: return QStringLiteral("cursor");
        case CLI::gemini: return QStringLiteral("gemini");
        case CLI::opencode: return QStringLiteral("opencode");
        case CLI::droid: return QStringLiteral("droid");
    }
    return QString();
}

QString displayName(CLI cli) {
    switch (cli) {
        case CLI::claude: return QStringLiteral("Claude Code");
        case CLI::codex: return QStringLiteral("Codex");
        case CLI::cursor: return QStringLiteral("Cursor");
        case CLI::gemini: return QStringLiteral("Gemini");
        case CLI::opencode: return QStringLiteral("OpenCode");
        case CLI::droid: return QStringLiteral("Droid");
    }
    return QString();
}

QStringList relativePaths(CLI cli) {
    switch (cli) {
        case CLI::claude: return {QStringLiteral(".claude.json")};
        case CLI::codex: return {QStringLiteral(".codex/config.toml")};
        case CLI::cursor: return {QStringLiteral(".cursor/mcp.json")};
        case CLI::gemini: return {QStringLiteral(".gemini/settings.json")};
        // OpenCode reads both, the second with the same comments and trailing commas as the first.
        case CLI::opencode:
            return {QStringLiteral(".config/opencode/opencode.json"),
                    QStringLiteral(".config/opencode/opencode.jsonc")};
        case CLI::droid: return {QStringLiteral(".factory/mcp.json")};
    }
    return {};
}

}  // namespace CLIConfigImport

// Path and location are included so that servers of the same name in different files or sections
// get different ids.
QString ImportedServer::id() const {
    return CLIConfigImport::rawValue(cli) + QLatin1Char(':') + sourcePath + QLatin1Char(':') + location +
           QLatin1Char(':') + name;
}

QString ImportedServer::summary() const {
    // A throwaway record with only the transport set, so the wording comes from the same code that
    // describes stored connectors.
    Connector described;
    described.transport = transport;
    return described.summary();
}

// Goes by transport and not by name, so a connector renamed after import still counts as added. An
// empty list gives false.
bool ImportedServer::isAdded(const QList<Connector>& connectors) const {
    return std::any_of(connectors.cbegin(), connectors.cend(), [this](const Connector& connector) {
        return ConnectorCatalog::transportsMatch(connector.transport, transport);
    });
}

Connector ImportedServer::connector(const QList<Connector>& existing) const {
    Connector record;
    // Each call makes a fresh id, so converting the same server twice yields two distinct records.
    record.id = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    record.name = name;
    // Compares slugs rather than names, so two different names that reduce to the same slug also
    // clash.
    const auto taken = [&existing](const Connector& candidate) {
        return std::any_of(existing.cbegin(), existing.cend(),
                           [&candidate](const Connector& other) { return other.slug() == candidate.slug(); });
    };
    // The number is added to the original name each time: if the slugs of "files" and "files 2"
    // are taken, the next try is "files 3", not "files 2 3".
    for (int n = 2; taken(record); ++n) record.name = name + QLatin1Char(' ') + QString::number(n);
    record.transport = transport;
    record.enabled = enabled;
    // The import starts by asking before writes and open to all chats; only the enabled switch is
    // carried over from the server.
    record.writePolicy = Connector::WritePolicy::ask;
    record.scope = Connector::AllChats{};
    record.icon = ConnectorCatalog::icon(transport);
    record.source = Connector::Imported{CLIConfigImport::rawValue(cli)};
    record.auth = Connector::HeadersAuth{};
    return record;
}
