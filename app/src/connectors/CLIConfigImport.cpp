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
#include <set>
#include <sys/stat.h>
#include <unistd.h>

#include "foundation/HandWrittenJson.h"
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

bool isValidUtf8(QByteArrayView bytes) {
    QStringDecoder decoder(QStringDecoder::Utf8, QStringConverter::Flag::Stateless);
    const QString decoded = decoder(bytes);
    return !decoder.hasError();
}

// The line of the first byte that is not UTF-8; nothing when every byte is.
std::optional<int> firstLineNotUtf8(const QByteArray& bytes) {
    int line = 1;
    for (qsizetype start = 0; start <= bytes.size(); ++line) {
        qsizetype end = bytes.indexOf('\n', start);
        if (end < 0) end = bytes.size();
        if (!isValidUtf8(QByteArrayView(bytes).sliced(start, end - start))) return line;
        start = end + 1;
    }
    return std::nullopt;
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

// Credentials the arguments would hand over in the clear: a token-like option, an authorization
// header, a bearer token, or a database's password: in the user part of an address (with a scheme
// or, as Go's MySQL driver writes it, without), under a password key of a query or keyword string
// ("?password=", "password=… dbname=…", "Pwd=…;"), or after MySQL's "-p".
bool holdsCredentials(const QStringList& arguments) {
    thread_local const QRegularExpression credential(
        QStringLiteral("(?i)(^--?[^= ]*(token|secret|password|api[-_]?key)|authorization[:=]|bearer )"),
        QRegularExpression::CaseInsensitiveOption);
    thread_local const QRegularExpression userInfo(QStringLiteral("[A-Za-z][A-Za-z0-9+.-]*://[^/?#@\\s]*@"));
    // An image's name:tag@sha256:… is no password.
    thread_local const QRegularExpression bareUserInfo(
        QStringLiteral("(?:^|[=\\s])[^\\s:/@=]+:[^\\s/@]+@(?!sha[0-9]+:)"));
    thread_local const QRegularExpression passwordKey(
        QStringLiteral("(?i)(?:^|[?&;\\s])[a-z_]*(?:password|passwd|pwd)=[^&;\\s]"));
    const auto holds = [](const QString& argument) {
        return credential.match(argument).hasMatch() || userInfo.match(argument).hasMatch() ||
               bareUserInfo.match(argument).hasMatch() || passwordKey.match(argument).hasMatch();
    };
    if (std::any_of(arguments.cbegin(), arguments.cend(), holds)) return true;
    // MySQL takes "-p<password>" with a user ("-u root"); alone, "-p" and digits is more likely a port.
    QStringList words;
    for (const QString& argument : arguments) words += argument.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    const bool user = std::any_of(words.cbegin(), words.cend(), [](const QString& word) {
        return word.startsWith(QLatin1String("-u")) || word == QLatin1String("--user") ||
               word.startsWith(QLatin1String("--user="));
    });
    return std::any_of(words.cbegin(), words.cend(), [user](const QString& word) {
        if (word.size() <= 2 || !word.startsWith(QLatin1String("-p"))) return false;
        const QStringView value = QStringView(word).sliced(2);
        return user || !std::all_of(value.begin(), value.end(), [](QChar c) { return c.isDigit(); });
    });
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

// The warning for a file of the CLI that cannot be read. It names the file with the line where
// the file stops being readable, when there is one, and a file beside the CLI's own configuration.
QString couldNotRead(CLI cli, const QString& path, std::optional<int> line = std::nullopt) {
    const QString warning = displayName(cli) + QStringLiteral(": could not read configuration");
    const QString file = QFileInfo(path).fileName();
    if (line) return warning + QStringLiteral(" (%1, line %2)").arg(file).arg(*line);
    if (path.endsWith(relativePaths(cli).first())) return warning;
    return warning + QStringLiteral(" (%1)").arg(file);
}

// The servers of a servers object; those named in `off` come in switched off.
QList<ImportedServer> serversOf(const Json& servers, CLI cli, const QString& sourcePath, const QString& location,
                                const std::set<std::string>& off) {
    QList<ImportedServer> found;
    // Member names come out in the order of their UTF-8 bytes, which is code-point order.
    for (const auto& [name, definition] : servers.items()) {
        if (!definition.is_object()) continue;
        std::optional<ImportedServer> imported = server(definition, cli, text(name), sourcePath, location);
        if (!imported) continue;
        if (off.contains(name)) imported->enabled = false;
        found.append(std::move(*imported));
    }
    return found;
}

// The texts of a member that is a list of texts; nothing for any other shape.
std::set<std::string> namesIn(const Json& object, const char* member) {
    std::set<std::string> names;
    const auto found = object.find(member);
    if (found == object.end() || !found->is_array()) return names;
    for (const Json& name : *found)
        if (name.is_string()) names.insert(name.get<std::string>());
    return names;
}

// Gemini starts none of the servers its settings exclude ("mcp.excluded", earlier the top-level
// "excludeMCPServers"), and when they name the allowed ones ("mcp.allowed", "allowMCPServers"),
// none other.
std::set<std::string> excludedByGemini(const Json& document, const Json& servers) {
    static const Json none = Json::object();
    const auto mcp = document.find("mcp");
    const Json& settings = mcp != document.end() && mcp->is_object() ? *mcp : none;
    std::set<std::string> off = namesIn(settings, "excluded");
    off.merge(namesIn(document, "excludeMCPServers"));
    for (const auto& [section, member] : {std::pair{&settings, "allowed"}, std::pair{&document, "allowMCPServers"}}) {
        const auto allowed = section->find(member);
        if (allowed == section->end() || !allowed->is_array()) continue;
        const std::set<std::string> named = namesIn(*section, member);
        for (const auto& item : servers.items())
            if (!named.contains(item.key())) off.insert(item.key());
    }
    return off;
}

// The document of a JSON configuration: OpenCode's files may hold comments and trailing commas,
// Gemini's comments, the others neither. A parse error names its line.
Json documentOf(QByteArrayView bytes, CLI cli) {
    try {
        if (cli == CLI::opencode) {
            const QByteArray plain = plainJson(bytes);
            return Json::parse(plain.begin(), plain.end());
        }
        return Json::parse(bytes.begin(), bytes.end(), nullptr, true, cli == CLI::gemini);
    } catch (const Json::parse_error& error) {
        // The position is that of the byte the parser stopped at, counted from 1.
        throw ImportError("The configuration is not JSON", lineAt(bytes, qsizetype(error.byte) - 1));
    }
}

// The names of the servers Gemini was told to leave off ("gemini mcp disable"), from its
// enablement file; throws when the file cannot be read.
std::set<std::string> disabledInGemini(const QString& path) {
    const std::optional<QByteArray> bytes = readRegularFile(path);
    if (!bytes) throw ImportError("The file cannot be read");
    Json document;
    try {
        document = Json::parse(bytes->begin(), bytes->end());
    } catch (const Json::parse_error& error) {
        throw ImportError("The file is not JSON", lineAt(*bytes, qsizetype(error.byte) - 1));
    }
    if (!OutsideJson::withinDepth(document)) throw ImportError("The file nests too deep");
    if (!document.is_object()) throw ImportError("The file is not a JSON object");
    std::set<std::string> off;
    for (const auto& [name, state] : document.items())
        if (state.is_object() && isBoolean(state, "enabled", false)) off.insert(name);
    return off;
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
        if (holdsCredentials(arguments)) setIssue("Move command credentials to environment variables before importing");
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
    const Json document = documentOf(bytes, cli);
    if (!OutsideJson::withinDepth(document)) throw ImportError("The configuration nests too deep");
    if (!document.is_object()) throw ImportError("The configuration is not a JSON object");
    const auto servers = document.find(cli == CLI::opencode ? "mcp" : "mcpServers");
    const bool listed = servers != document.end() && servers->is_object();
    std::set<std::string> off;
    if (cli == CLI::gemini && listed) off = excludedByGemini(document, *servers);
    const auto projects = document.find("projects");
    const bool hasProjects = cli == CLI::claude && projects != document.end() && projects->is_object();
    // Claude Code switches a server off for one project ("disabledMcpServers" of the project); an
    // imported connector serves every chat, that project's too, so a user-wide server switched off
    // in any project comes in off.
    if (hasProjects)
        for (const Json& project : *projects)
            if (project.is_object()) off.merge(namesIn(project, "disabledMcpServers"));
    QList<ImportedServer> found;
    if (listed) found = serversOf(*servers, cli, sourcePath, QString(), off);
    if (!hasProjects ||
        !std::all_of(projects->begin(), projects->end(), [](const Json& project) { return project.is_object(); }))
        return found;
    for (const auto& [folder, project] : projects->items()) {
        const auto projectServers = project.find("mcpServers");
        if (projectServers != project.end() && projectServers->is_object())
            found += serversOf(*projectServers, cli, sourcePath, text(folder), namesIn(project, "disabledMcpServers"));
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
        for (const QString& relative : relativePaths(cli)) {
            const QString path = QDir(home).filePath(relative);
            if (!QFileInfo::exists(path)) continue;
            const std::optional<QByteArray> bytes = readRegularFile(path);
            if (!bytes) {
                scan.warnings.append(couldNotRead(cli, path));
                continue;
            }
            if (cli == CLI::codex) {
                if (const std::optional<int> line = firstLineNotUtf8(*bytes)) {
                    scan.warnings.append(couldNotRead(cli, path, line));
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
            QList<ImportedServer> found;
            try {
                found = json(*bytes, cli, path);
                // What "gemini mcp disable" switched off is kept beside the settings; unread, any
                // server could be one the user switched off, so none is listed.
                const QString enablement = QDir(home).filePath(QStringLiteral(".gemini/mcp-server-enablement.json"));
                if (cli == CLI::gemini && QFileInfo::exists(enablement)) {
                    try {
                        const std::set<std::string> off = disabledInGemini(enablement);
                        for (ImportedServer& server : found)
                            if (off.contains(server.name.toStdString())) server.enabled = false;
                    } catch (const ImportError& failure) {
                        scan.warnings.append(couldNotRead(cli, enablement, failure.line));
                        continue;
                    }
                }
            } catch (const ImportError& failure) {
                scan.warnings.append(couldNotRead(cli, path, failure.line));
                continue;
            } catch (...) {
                scan.warnings.append(couldNotRead(cli, path));
                continue;
            }
            scan.servers += found;
        }
    }
    return scan;
}

}  // namespace CLIConfigImport
