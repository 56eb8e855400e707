#include "connectors/CLIConfigImport.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QStringDecoder>
#include <QUrl>
#include <cerrno>
#include <fcntl.h>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

#include "foundation/OutsideJson.h"

namespace CLIConfigImport {

namespace {

using Json = nlohmann::json;
using Pairs = QList<QPair<QString, QString>>;

const char* const unsupportedValues = "Unsupported configuration values";
const char* const unresolvedReference = "Resolve configuration variable references before importing";

QString text(const std::string& utf8) { return QString::fromStdString(utf8); }

// The whole file when it is a regular file (a link is followed) of at most the maximum size. The
// file is opened without waiting, so a FIFO or device at the path is refused instead of blocking.
std::optional<QByteArray> readRegularFile(const QString& path) {
    const int descriptor = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (descriptor < 0) return std::nullopt;
    const auto closing = qScopeGuard([descriptor] { ::close(descriptor); });
    struct stat status{};
    if (::fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
    QByteArray bytes;
    char buffer[65536];
    // One byte beyond the limit tells a file that is too large.
    while (bytes.size() <= maximumFileSize) {
        const ssize_t count = ::read(descriptor, buffer, sizeof buffer);
        if (count < 0 && errno == EINTR) continue;
        if (count < 0) return std::nullopt;
        if (count == 0) return bytes;
        bytes.append(buffer, qsizetype(std::min<qint64>(count, maximumFileSize + 1 - bytes.size())));
    }
    return std::nullopt;
}

bool isValidUtf8(const QByteArray& bytes) {
    QStringDecoder decoder(QStringDecoder::Utf8, QStringConverter::Flag::Stateless);
    const QString decoded = decoder(bytes);
    return !decoder.hasError();
}

bool isStringList(const Json& value) {
    return value.is_array() &&
           std::all_of(value.begin(), value.end(), [](const Json& item) { return item.is_string(); });
}

QStringList stringList(const Json& value) {
    QStringList list;
    for (const Json& item : value) list.append(text(item.get<std::string>()));
    return list;
}

// A member that must be an object of texts, as name and value pairs in the members' order; any
// other shape gives no pairs and the issue.
Pairs stringMembers(const Json& definition, const char* member, std::optional<QString>& issue) {
    const auto found = definition.find(member);
    if (found == definition.end()) return {};
    const bool texts = found->is_object() &&
                       std::all_of(found->begin(), found->end(), [](const Json& value) { return value.is_string(); });
    if (!texts) {
        issue = QString::fromLatin1(unsupportedValues);
        return {};
    }
    Pairs pairs;
    for (const auto& [name, value] : found->items()) pairs.append({text(name), text(value.get<std::string>())});
    return pairs;
}

bool hasMember(const Json& definition, const char* member) { return definition.contains(member); }

bool isBoolean(const Json& definition, const char* member, bool wanted) {
    const auto found = definition.find(member);
    return found != definition.end() && found->is_boolean() && found->get<bool>() == wanted;
}

// Whether the user switched the server off in its CLI: OpenCode and Codex write "enabled": false,
// Droid "disabled": true.
bool switchedOff(const Json& definition, CLI cli) {
    switch (cli) {
        case CLI::opencode:
        case CLI::codex: return isBoolean(definition, "enabled", false);
        case CLI::droid: return isBoolean(definition, "disabled", true);
        default: return false;
    }
}

bool isString(const Json& definition, const char* member, const char* wanted) {
    const auto found = definition.find(member);
    return found != definition.end() && found->is_string() && found->get<std::string>() == wanted;
}

// Credentials an argument would hand over in the clear: a token-like option, an authorization
// header, a bearer token, or the user part of an address (a database's connection string carries
// its password there).
bool holdsCredential(const QString& argument) {
    thread_local const QRegularExpression credential(
        QStringLiteral("(?i)(^--?[^= ]*(token|secret|password|api[-_]?key)|authorization[:=]|bearer )"),
        QRegularExpression::CaseInsensitiveOption);
    thread_local const QRegularExpression userInfo(QStringLiteral("[A-Za-z][A-Za-z0-9+.-]*://[^/?#@\\s]*@"));
    return credential.match(argument).hasMatch() || userInfo.match(argument).hasMatch();
}

// Whether the address has a user, a password, a query or a fragment, an empty one included.
bool hasCredentialsOrQuery(const QString& address) {
    const QUrl url(address, QUrl::StrictMode);
    if (!url.isValid()) return false;
    return url.authority(QUrl::FullyEncoded).contains(QLatin1Char('@')) || url.hasQuery() || url.hasFragment();
}

QString lastPathComponent(const QString& path) {
    QString trimmedPath = path;
    while (trimmedPath.size() > 1 && trimmedPath.endsWith(QLatin1Char('/'))) trimmedPath.chop(1);
    if (trimmedPath == QLatin1String("/")) return trimmedPath;
    return trimmedPath.section(QLatin1Char('/'), -1);
}

Json jsonValue(const MinimalTOML::Value& value) {
    return std::visit([](const auto& held) { return Json(held); }, value);
}

void mergeValues(Json& into, const MinimalTOML::Table& table) {
    for (const auto& [key, value] : table.values) into[key] = jsonValue(value);
}

QString couldNotRead(CLI cli) { return displayName(cli) + QStringLiteral(": could not read configuration"); }

QList<ImportedServer> serversOf(const Json& servers, CLI cli, const QString& sourcePath, const QString& location) {
    QList<ImportedServer> found;
    // Member names come out in the order of their UTF-8 bytes, which is code-point order.
    for (const auto& [name, definition] : servers.items()) {
        if (!definition.is_object()) continue;
        if (std::optional<ImportedServer> imported = server(definition, cli, text(name), sourcePath, location))
            found.append(std::move(*imported));
    }
    return found;
}

}  // namespace

bool hasReference(const QString& value) {
    thread_local const QRegularExpression variable(QStringLiteral("\\$[A-Za-z_][A-Za-z0-9_]*"));
    return value.contains(QLatin1String("${")) || value.contains(QLatin1String("{env:")) ||
           value.contains(QLatin1String("{file:")) || variable.match(value).hasMatch();
}

std::optional<ImportedServer> server(const Json& definition, CLI cli, const QString& name, const QString& sourcePath,
                                     const QString& location) {
    std::optional<QString> issue;
    const auto setIssue = [&issue](const char* message) { issue = QString::fromLatin1(message); };
    const Pairs headers = stringMembers(definition, "headers", issue);
    const Pairs environmentPairs = stringMembers(definition, cli == CLI::opencode ? "environment" : "env", issue);
    QMap<QString, QString> environment;
    for (const auto& [variable, value] : environmentPairs) environment.insert(variable, value);

    const Json& address = hasMember(definition, "url")       ? definition["url"]
                          : hasMember(definition, "httpUrl") ? definition["httpUrl"]
                                                             : Json();
    Connector::Transport transport;
    bool command = false;
    if (address.is_string() && !address.get<std::string>().empty()) {
        const QString url = text(address.get<std::string>());
        // Gemini's "url" names an SSE server, its "httpUrl" a streamable HTTP one.
        if (isString(definition, "type", "sse") ||
            (cli == CLI::gemini && !hasMember(definition, "httpUrl") && hasMember(definition, "url")))
            setIssue("Legacy SSE transport is not supported");
        if (hasCredentialsOrQuery(url)) setIssue("Move URL credentials or query parameters to a custom connector");
        if (!environment.isEmpty()) setIssue("HTTP environment values require a custom connector");
        if (hasReference(url)) setIssue(unresolvedReference);
        transport = Connector::Http{url};
    } else {
        command = true;
        const Json& commandValue = hasMember(definition, "command") ? definition["command"] : Json();
        QString program;
        QStringList arguments;
        const bool fromCommandList = cli == CLI::opencode && isStringList(commandValue) && !commandValue.empty() &&
                                     !commandValue.front().get<std::string>().empty();
        if (fromCommandList) {
            arguments = stringList(commandValue);
            program = arguments.takeFirst();
        } else {
            if (!commandValue.is_string() || commandValue.get<std::string>().empty()) return std::nullopt;
            program = text(commandValue.get<std::string>());
            const bool listed = hasMember(definition, "args") && isStringList(definition["args"]);
            if (listed) arguments = stringList(definition["args"]);
            if (hasMember(definition, "args") && !listed) setIssue("Unsupported command arguments");
        }
        if (!headers.isEmpty()) setIssue("Command headers require a custom connector");
        if (std::any_of(arguments.cbegin(), arguments.cend(), holdsCredential))
            setIssue("Move command credentials to environment variables before importing");
        transport = Connector::Stdio{program, arguments, environment};
    }
    if (hasMember(definition, "cwd")) setIssue("Working directories require a custom connector command");
    const bool referencedSecret =
        std::any_of(headers.cbegin(), headers.cend(), [](const auto& pair) { return hasReference(pair.second); }) ||
        std::any_of(environment.cbegin(), environment.cend(), hasReference);
    if (referencedSecret) setIssue(unresolvedReference);
    if (command) {
        const auto& stdio = std::get<Connector::Stdio>(transport);
        if (hasReference(stdio.command) || std::any_of(stdio.args.cbegin(), stdio.args.cend(), hasReference))
            setIssue(unresolvedReference);
    }
    const QString shownName =
        location.isEmpty() ? name : name + QStringLiteral(" \u00B7 ") + lastPathComponent(location);
    return ImportedServer{cli,        shownName, transport, headers,
                          sourcePath, location,  issue,     !switchedOff(definition, cli)};
}

QList<ImportedServer> json(QByteArrayView bytes, CLI cli, const QString& sourcePath) {
    // Strict JSON: trailing commas are errors, and so are bytes that are not UTF-8. Gemini and
    // OpenCode read their files with `//` and `/* */` comments, so those two files may hold them.
    const bool comments = cli == CLI::gemini || cli == CLI::opencode;
    const Json document = Json::parse(bytes.begin(), bytes.end(), nullptr, true, comments);
    if (!OutsideJson::withinDepth(document)) throw ImportError("The configuration nests too deep");
    if (!document.is_object()) throw ImportError("The configuration is not a JSON object");
    const auto servers = document.find(cli == CLI::opencode ? "mcp" : "mcpServers");
    QList<ImportedServer> found;
    if (servers != document.end() && servers->is_object()) found = serversOf(*servers, cli, sourcePath, QString());
    if (cli != CLI::claude) return found;
    const auto projects = document.find("projects");
    if (projects == document.end() || !projects->is_object()) return found;
    if (!std::all_of(projects->begin(), projects->end(), [](const Json& project) { return project.is_object(); }))
        return found;
    for (const auto& [folder, project] : projects->items()) {
        const auto projectServers = project.find("mcpServers");
        if (projectServers != project.end() && projectServers->is_object())
            found += serversOf(*projectServers, cli, sourcePath, text(folder));
    }
    return found;
}

QList<ImportedServer> codex(const std::vector<MinimalTOML::Table>& tables, const QString& sourcePath) {
    // The tables of each server, by name; a std::map keeps the names in ascending byte order.
    std::map<std::string, std::vector<const MinimalTOML::Table*>> byServer;
    for (const MinimalTOML::Table& table : tables)
        if (table.path.size() >= 2 && table.path[0] == "mcp_servers") byServer[table.path[1]].push_back(&table);

    QList<ImportedServer> found;
    for (const auto& [name, serverTables] : byServer) {
        Json definition = Json::object();
        Json environment = Json::object();
        Json headers = Json::object();
        bool environmentHeaders = false;
        bool unsupported = false;
        for (const MinimalTOML::Table* table : serverTables) {
            unsupported = unsupported || table->unsupported;
            const std::size_t depth = table->path.size();
            if (depth == 2) mergeValues(definition, *table);
            if (depth != 3) continue;
            const std::string& sub = table->path[2];
            if (sub == "env") mergeValues(environment, *table);
            if (sub == "http_headers") mergeValues(headers, *table);
            if (sub == "env_http_headers") environmentHeaders = true;
        }
        if (!environment.empty()) definition["env"] = environment;
        if (!headers.empty()) definition["headers"] = headers;
        std::optional<ImportedServer> imported = server(definition, CLI::codex, text(name), sourcePath, QString());
        if (!imported) continue;
        if (definition.contains("bearer_token_env_var") || definition.contains("env_vars") || environmentHeaders)
            imported->issue = QStringLiteral("Resolve environment references in a custom connector");
        if (unsupported) imported->issue = QStringLiteral("This server has unsupported TOML configuration");
        found.append(std::move(*imported));
    }
    return found;
}

Scan read(const QString& home) {
    Scan scan;
    for (const CLI cli : all()) {
        const QString path = QDir(home).filePath(relativePath(cli));
        if (!QFileInfo::exists(path)) continue;
        const std::optional<QByteArray> bytes = readRegularFile(path);
        if (!bytes) {
            scan.warnings.append(couldNotRead(cli));
            continue;
        }
        if (cli == CLI::codex) {
            if (!isValidUtf8(*bytes)) {
                scan.warnings.append(couldNotRead(cli));
                continue;
            }
            const MinimalTOML::Result toml = MinimalTOML::read(std::string_view(bytes->constData(), bytes->size()));
            scan.servers += codex(toml.tables, path);
            const bool skipped =
                std::any_of(toml.tables.begin(), toml.tables.end(), [](const MinimalTOML::Table& table) {
                    return table.unsupported && !table.path.empty() && table.path[0] == "mcp_servers";
                });
            if (skipped)
                scan.warnings.append(QStringLiteral("Codex: unsupported server configuration values were skipped"));
            continue;
        }
        try {
            scan.servers += json(*bytes, cli, path);
        } catch (...) { scan.warnings.append(couldNotRead(cli)); }
    }
    return scan;
}

}  // namespace CLIConfigImport
