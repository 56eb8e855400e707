#include <QtTest>

#include "connectors/CLIConfigImport.h"
#include "support/TestRegistry.h"
#include "test_paths.h"

#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>
#include <sys/stat.h>

// The import of MCP servers from other coding CLIs' configuration files, read from real files in a
// scratch home folder: a fixture home holding all six files (tests/fixtures/cli_import_home) with
// every reason a server cannot be imported, files that cannot be read, and the size limit.
namespace {

using namespace CLIConfigImport;

QString transportText(const Connector::Transport& transport) {
    if (const auto* http = std::get_if<Connector::Http>(&transport)) return QStringLiteral("http ") + http->url;
    if (const auto* stdio = std::get_if<Connector::Stdio>(&transport)) {
        QString line = QStringLiteral("stdio ") + (QStringList{stdio->command} + stdio->args).join(QLatin1Char(' '));
        QStringList environment;
        for (auto it = stdio->env.cbegin(); it != stdio->env.cend(); ++it)
            environment.append(it.key() + QLatin1Char('=') + it.value());
        if (!environment.isEmpty()) line += QStringLiteral(" [") + environment.join(QStringLiteral(", ")) + u']';
        return line;
    }
    return QStringLiteral("builtin");
}

// One server in one line: CLI, name, transport, headers, location and issue.
QString describe(const ImportedServer& server) {
    QStringList headers;
    for (const auto& [name, value] : server.headers) headers.append(name + QStringLiteral(": ") + value);
    QStringList parts{rawValue(server.cli), server.name, transportText(server.transport)};
    if (!headers.isEmpty()) parts.append(QStringLiteral("headers ") + headers.join(QStringLiteral("; ")));
    if (!server.location.isEmpty()) parts.append(QStringLiteral("in ") + server.location);
    parts.append(server.issue.value_or(QStringLiteral("importable")));
    return parts.join(QStringLiteral(" | "));
}

QStringList describeAll(const QList<ImportedServer>& servers) {
    QStringList lines;
    for (const ImportedServer& server : servers) lines.append(describe(server));
    return lines;
}

QString importFixtureHome() {
    return QString::fromStdString(KELVARAN_FIXTURES_DIR) + QStringLiteral("/cli_import_home");
}

// Copies a folder with its hidden entries.
bool copyTree(const QString& from, const QString& to) {
    QDirIterator entries(from, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (entries.hasNext()) {
        const QString path = entries.next();
        const QString target = to + path.mid(from.size());
        if (!QDir().mkpath(entries.fileInfo().isDir() ? target : QFileInfo(target).path())) return false;
        if (!entries.fileInfo().isDir() && !QFile::copy(path, target)) return false;
    }
    return true;
}

// The bytes and the modification time (to the nanosecond) of every file below a folder.
QMap<QString, QByteArray> snapshot(const QString& folder) {
    QMap<QString, QByteArray> files;
    QDirIterator entries(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (entries.hasNext()) {
        const QString path = entries.next();
        QFile file(path);
        struct stat status{};
        if (!file.open(QIODevice::ReadOnly) || ::stat(QFile::encodeName(path).constData(), &status) != 0) return {};
        files.insert(path, file.readAll() + '@' + QByteArray::number(qint64(status.st_mtim.tv_sec)) + '.' +
                               QByteArray::number(qint64(status.st_mtim.tv_nsec)));
    }
    return files;
}

bool writeFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// A configuration of one server padded with trailing white space (or a TOML comment) to `size` bytes.
QByteArray paddedConfiguration(bool toml, qint64 size) {
    QByteArray bytes = toml ? QByteArray("[mcp_servers.big]\ncommand = \"big\"\n#")
                            : QByteArray(R"({"mcpServers":{"big":{"command":"big"}}})");
    bytes.append(QByteArray(size - bytes.size(), toml ? 'x' : ' '));
    return bytes;
}

Connector named(const QString& name, Connector::Transport transport = Connector::Http{QStringLiteral("https://x")}) {
    Connector connector;
    connector.id = name;
    connector.name = name;
    connector.transport = std::move(transport);
    return connector;
}

}  // namespace

class CLIConfigImportTest : public QObject {
    Q_OBJECT

private slots:
    // The fixture home lists every server in scan order (each file's names in code-point order),
    // each with the reason it cannot be imported, and leaves every file as it was.
    void fixtureHome() {
        QTemporaryDir home;
        QVERIFY(copyTree(importFixtureHome(), home.path()));
        const QMap<QString, QByteArray> before = snapshot(home.path());
        QCOMPARE(before.size(), 6);

        const Scan scan = read(home.path());
        const QStringList expected{
            "claude | Upper | http https://sse.example.com/sse | Legacy SSE transport is not supported",
            "claude | a | stdio npx -y @acme/a-server@1.0.0 [A_HOME=/srv/a] | importable",
            "claude | bad-headers | http https://headers.example.com/mcp | Unsupported configuration values",
            "claude | credentials | http https://user:pw@credentials.example.com/mcp | "
            "Move URL credentials or query parameters to a custom connector",
            "claude | empty-fragment | http https://fragment.example.com/mcp# | "
            "Move URL credentials or query parameters to a custom connector",
            "claude | http-env | http https://env.example.com/mcp | HTTP environment values require a custom connector",
            "claude | query | http https://query.example.com/mcp?key=1 | "
            "Move URL credentials or query parameters to a custom connector",
            "claude | query-then-reference | http https://later.example.com/mcp?x=1 | "
            "headers Authorization: Bearer ${LATER_TOKEN} | Resolve configuration variable references before importing",
            "claude | url-reference | http https://${MCP_HOST}/mcp | "
            "Resolve configuration variable references before importing",
            "claude | zeta-http | http https://zeta.example.com/mcp | "
            "headers Authorization: Bearer zeta-2; X-Token: zeta-1 | importable",
            "claude | \uff46ullwidth | stdio fw | importable",
            "claude | \U0001F600 | stdio smile | importable",
            "claude | workdir \u00b7 app | stdio node s.js | in /home/dev/app/ | "
            "Working directories require a custom connector command",
            "claude | a \u00b7 y | stdio node server.js --verbose | in /x/y | importable",
            "codex | Aardvark | stdio aardvark --port=9 | importable",
            "codex | docs | stdio npx -y @acme/docs-server@1.0.0 [DOCS_ROOT=/srv/docs] | importable",
            "codex | envheaders | http https://envheaders.example.com/mcp | "
            "Resolve environment references in a custom connector",
            "codex | floaty | stdio floaty | This server has unsupported TOML configuration",
            "codex | headed | http https://headed.example.com/mcp | headers X-Team: blue | importable",
            "codex | intenv | stdio intenv | Unsupported configuration values",
            "codex | remote | http https://remote.example.com/mcp | Resolve environment references in a custom "
            "connector",
            "codex | varlist | stdio varlist | Resolve environment references in a custom connector",
            "cursor | api-key | stdio server --verbose --api-key=sk-live-1 | "
            "Move command credentials to environment variables before importing",
            "cursor | bearer | stdio server -H Authorization: Bearer abc | "
            "Move command credentials to environment variables before importing",
            "cursor | headed-command | stdio server | headers X-Key: k | Command headers require a custom connector",
            "cursor | plain | stdio server --verbose | importable",
            "cursor | string-args | stdio server | Unsupported command arguments",
            "gemini | command-reference | stdio $TOOL_HOME/bin/tool | "
            "Resolve configuration variable references before importing",
            "gemini | env-reference | stdio tool [TOKEN=$GEMINI_TOKEN] | "
            "Resolve configuration variable references before importing",
            "gemini | sse-url | http https://gemini-sse.example.com/sse | Legacy SSE transport is not supported",
            "gemini | streamable | http https://gemini.example.com/mcp | importable",
            "opencode | bad-environment | stdio x | Unsupported configuration values",
            "opencode | keyfile | stdio keyed [KEY={file:~/.key}] | "
            "Resolve configuration variable references before importing",
            "opencode | local | stdio bun x local-server [LOCAL_MODE=1] | importable",
            "opencode | remote | http https://opencode.example.com/mcp | "
            "headers Authorization: Bearer {env:OPENCODE_TOKEN} | "
            "Resolve configuration variable references before importing",
            "droid | droid-http | http https://droid.example.com/mcp | importable",
            "droid | droid-token | stdio node server.js --token t | "
            "Move command credentials to environment variables before importing",
        };
        const QStringList found = describeAll(scan.servers);
        for (qsizetype i = 0; i < std::max(found.size(), expected.size()); ++i)
            QCOMPARE(found.value(i, QStringLiteral("(none)")), expected.value(i, QStringLiteral("(none)")));
        QCOMPARE(scan.warnings, QStringList{"Codex: unsupported server configuration values were skipped"});

        QSet<QString> ids;
        for (const ImportedServer& server : scan.servers) {
            QCOMPARE(server.sourcePath, QDir(home.path()).filePath(relativePaths(server.cli).first()));
            ids.insert(server.id());
        }
        QCOMPARE(ids.size(), scan.servers.size());
        QCOMPARE(scan.servers.at(1).id(), QStringLiteral("claude:") + home.filePath(".claude.json") + "::a");
        QCOMPARE(scan.servers.at(13).id(),
                 QStringLiteral("claude:") + home.filePath(".claude.json") + ":/x/y:a \u00b7 y");
        QCOMPARE(scan.servers.at(0).summary(), QStringLiteral("sse.example.com"));
        QCOMPARE(scan.servers.at(1).summary(), QStringLiteral("npx"));

        QCOMPARE(snapshot(home.path()), before);
    }

    void nothingToRead() {
        QTemporaryDir home;
        const Scan scan = read(home.path());
        QVERIFY(scan.servers.isEmpty());
        QVERIFY(scan.warnings.isEmpty());
    }

    // Each row puts one thing at one CLI's path beside a readable Droid file: the CLI's warning, or
    // nothing for a missing target, and the Droid server is listed either way.
    void unreadableFiles_data() {
        QTest::addColumn<QString>("relative");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QStringList>("warnings");
        QTest::addColumn<QStringList>("names");

        const QStringList droidOnly{"d"};
        QTest::newRow("a comment") << ".cursor/mcp.json" << "file"
                                   << QByteArray("{\n// mine\n\"mcpServers\": {\"c\": {\"command\": \"c\"}}}")
                                   << QStringList{"Cursor: could not read configuration (mcp.json, line 2)"}
                                   << droidOnly;
        QTest::newRow("comments in Gemini's file, which Gemini reads")
            << ".gemini/settings.json" << "file"
            << QByteArray("{\n  // mine\n  \"mcpServers\": {\"g\": {\"httpUrl\": \"https://g.example.com//mcp\"}}\n}")
            << QStringList() << QStringList{"g", "d"};
        QTest::newRow("comments in OpenCode's file, which OpenCode reads")
            << ".config/opencode/opencode.json" << "file"
            << QByteArray("{\"mcp\": { /* local */ \"o\": {\"type\": \"local\", \"command\": [\"o\"]} // on\n}}")
            << QStringList() << QStringList{"o", "d"};
        QTest::newRow("a comment in Claude Code's file")
            << ".claude.json" << "file" << QByteArray("{\"mcpServers\": {} // mine\n}")
            << QStringList{"Claude Code: could not read configuration (.claude.json, line 1)"} << droidOnly;
        QTest::newRow("a trailing comma")
            << ".gemini/settings.json" << "file" << QByteArray("{\"mcpServers\": {\n  \"g\": {\"command\": \"g\"},\n}}")
            << QStringList{"Gemini: could not read configuration (settings.json, line 3)"} << droidOnly;
        // OpenCode reads its files with comments and trailing commas, the second file as well.
        QTest::newRow("trailing commas in OpenCode's file, which OpenCode reads")
            << ".config/opencode/opencode.json" << "file"
            << QByteArray("{\"mcp\": {\"o\": {\"type\": \"local\", \"command\": [\"o\", \"-v\",],},\n  // more\n},}")
            << QStringList() << QStringList{"o", "d"};
        QTest::newRow("OpenCode's .jsonc file")
            << ".config/opencode/opencode.jsonc" << "file"
            << QByteArray("{\n  /* servers */\n  \"mcp\": {\"j\": {\"type\": \"remote\", \"url\": "
                          "\"https://j.example.com/mcp\",}, // j\n  },\n}\n")
            << QStringList() << QStringList{"j", "d"};
        QTest::newRow("a missing comma in OpenCode's file")
            << ".config/opencode/opencode.json" << "file"
            << QByteArray(
                   "{\n  \"mcp\": {\n    \"a\": {\"type\": \"local\", \"command\": [\"a\"]}\n    \"b\": {}\n  },\n}")
            << QStringList{"OpenCode: could not read configuration (opencode.json, line 4)"} << droidOnly;
        QTest::newRow("a block comment never closed in OpenCode's .jsonc file")
            << ".config/opencode/opencode.jsonc" << "file" << QByteArray("{\n  \"mcp\": {},\n  /* off\n}\n")
            << QStringList{"OpenCode: could not read configuration (opencode.jsonc, line 3)"} << droidOnly;
        QTest::newRow("a top level that is no object")
            << ".claude.json" << "file" << QByteArray("[1, 2]")
            << QStringList{"Claude Code: could not read configuration"} << droidOnly;
        QTest::newRow("JSON that is not UTF-8")
            << ".config/opencode/opencode.json" << "file"
            << QByteArray("{\"mcp\": {\"o\": {\"type\": \"local\", \"command\": [\"o\xff\"]}}}")
            << QStringList{"OpenCode: could not read configuration (opencode.json, line 1)"} << droidOnly;
        QTest::newRow("TOML that is not UTF-8")
            << ".codex/config.toml" << "file" << QByteArray("[mcp_servers.x]\ncommand = \"\xc3\x28\"\n")
            << QStringList{"Codex: could not read configuration (config.toml, line 2)"} << droidOnly;
        QTest::newRow("a FIFO") << ".claude.json" << "fifo" << QByteArray()
                                << QStringList{"Claude Code: could not read configuration"} << droidOnly;
        QTest::newRow("a FIFO for Codex") << ".codex/config.toml" << "fifo" << QByteArray()
                                          << QStringList{"Codex: could not read configuration"} << droidOnly;
        QTest::newRow("a link to a device") << ".cursor/mcp.json" << "link:/dev/zero" << QByteArray()
                                            << QStringList{"Cursor: could not read configuration"} << droidOnly;
        QTest::newRow("a folder") << ".gemini/settings.json" << "folder" << QByteArray()
                                  << QStringList{"Gemini: could not read configuration"} << droidOnly;
        QTest::newRow("a link to a regular file is followed")
            << ".claude.json" << "link-to-file" << QByteArray(R"({"mcpServers": {"linked": {"command": "l"}}})")
            << QStringList() << QStringList{"linked", "d"};
        QTest::newRow("a link to nothing is a missing file")
            << ".claude.json" << "link:/nonexistent/claude.json" << QByteArray() << QStringList() << droidOnly;
    }
    void unreadableFiles() {
        QFETCH(QString, relative);
        QFETCH(QString, kind);
        QFETCH(QByteArray, bytes);
        QFETCH(QStringList, warnings);
        QFETCH(QStringList, names);
        QTemporaryDir home;
        const QString path = home.filePath(relative);
        QVERIFY(QDir().mkpath(QFileInfo(path).path()));
        QVERIFY(writeFile(home.filePath(".factory/mcp.json"), R"({"mcpServers": {"d": {"command": "d"}}})"));
        if (kind == QLatin1String("file")) QVERIFY(writeFile(path, bytes));
        if (kind == QLatin1String("fifo")) QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        if (kind == QLatin1String("folder")) QVERIFY(QDir().mkpath(path));
        if (kind.startsWith(QLatin1String("link:"))) QVERIFY(QFile::link(kind.mid(5), path));
        if (kind == QLatin1String("link-to-file")) {
            QVERIFY(writeFile(home.filePath("elsewhere/real.json"), bytes));
            QVERIFY(QFile::link(home.filePath("elsewhere/real.json"), path));
        }

        const Scan scan = read(home.path());
        QCOMPARE(scan.warnings, warnings);
        QStringList found;
        for (const ImportedServer& server : scan.servers) found.append(server.name);
        QCOMPARE(found, names);
    }

    // 8 MiB is read, one byte more is not; for a JSON file and for the Codex file.
    void sizeLimit() {
        for (const bool toml : {false, true}) {
            const QString relative =
                toml ? QStringLiteral(".codex/config.toml") : QStringLiteral(".gemini/settings.json");
            const QString warning = toml ? QStringLiteral("Codex: could not read configuration")
                                         : QStringLiteral("Gemini: could not read configuration");
            for (const qint64 size : {maximumFileSize, maximumFileSize + 1}) {
                QTemporaryDir home;
                QVERIFY(writeFile(home.filePath(relative), paddedConfiguration(toml, size)));
                QCOMPARE(QFileInfo(home.filePath(relative)).size(), size);
                const Scan scan = read(home.path());
                const bool fits = size == maximumFileSize;
                QCOMPARE(scan.servers.size(), fits ? 1 : 0);
                QCOMPARE(scan.warnings, fits ? QStringList() : QStringList{warning});
            }
        }
    }

    // A server the user switched off in its CLI is listed and comes in switched off; the other
    // CLIs' keys, and values that are not booleans, leave it on. Claude Code keeps the switch per
    // project, Gemini in its settings' exclusions and allow-list and in a file of its own.
    void switchedOffServers_data() {
        QTest::addColumn<QVariantMap>("files");
        QTest::addColumn<QStringList>("switchedOn");
        QTest::addColumn<QStringList>("warnings");
        const auto row = [](const char* name, QVariantMap files, QStringList switchedOn, QStringList warnings = {}) {
            QTest::newRow(name) << files << switchedOn << warnings;
        };

        row("OpenCode",
            {{".config/opencode/opencode.json",
              QByteArray("{\"mcp\": {\"off\": {\"type\": \"local\", \"command\": [\"off\"], \"enabled\": false},"
                         " \"on\": {\"type\": \"remote\", \"url\": \"https://on.example.com/mcp\", \"enabled\": true},"
                         " \"texty\": {\"type\": \"local\", \"command\": [\"t\"], \"enabled\": \"false\"},"
                         " \"droid-key\": {\"type\": \"local\", \"command\": [\"d\"], \"disabled\": true}}}")}},
            {"droid-key: on", "off: off", "on: on", "texty: on"});
        row("Codex",
            {{".codex/config.toml",
              QByteArray("[mcp_servers.off]\ncommand = \"off\"\nenabled = false\n"
                         "[mcp_servers.on]\nurl = \"https://on.example.com/mcp\"\nenabled = true\n"
                         "[mcp_servers.plain]\ncommand = \"plain\"\n")}},
            {"off: off", "on: on", "plain: on"});
        row("Droid", {{".factory/mcp.json", QByteArray(R"({"mcpServers": {"off": {"command": "off", "disabled": true},
                                                               "on": {"command": "on", "disabled": false},
                                                               "opencode-key": {"command": "o", "enabled": false}}})")}},
            {"off: off", "on: on", "opencode-key: on"});
        row("Claude Code has neither key",
            {{".claude.json", QByteArray(R"({"mcpServers": {"a": {"command": "a", "disabled": true},
                                                            "b": {"command": "b", "enabled": false}}})")}},
            {"a: on", "b: on"});
        // A project's list names its own servers and the user's; a user's server switched off in one
        // project comes in off, as the connector would serve that project's chats too.
        row("Claude Code's project switch",
            {{".claude.json", QByteArray(R"({"mcpServers": {"user-off": {"command": "u"}, "user-on": {"command": "v"}},
                  "projects": {"/w/p": {"mcpServers": {"local": {"command": "l"}, "kept": {"command": "k"}},
                                        "disabledMcpServers": ["user-off", "local"]},
                               "/w/q": {"mcpServers": {"local": {"command": "l"}},
                                        "disabledMcpServers": ["kept", 7]}}})")}},
            {"user-off: off", "user-on: on", "kept \u00b7 p: on", "local \u00b7 p: off", "local \u00b7 q: on"});
        row("Claude Code's switch in a project of another shape",
            {{".claude.json", QByteArray(R"({"mcpServers": {"a": {"command": "a"}, "b": {"command": "b"}},
                  "projects": {"/w/p": {"disabledMcpServers": ["a"]}, "/w/odd": 1}})")}},
            {"a: off", "b: on"});
        row("Gemini's exclusions",
            {{".gemini/settings.json",
              QByteArray(
                  R"({"mcp": {"excluded": ["x"]}, "mcpServers": {"x": {"command": "x"}, "y": {"command": "y"}}})")}},
            {"x: off", "y: on"});
        row("Gemini's allow-list", {{".gemini/settings.json", QByteArray(R"({"mcp": {"allowed": ["y"]},
                                                     "mcpServers": {"x": {"command": "x"}, "y": {"command": "y"}}})")}},
            {"x: off", "y: on"});
        row("Gemini's earlier keys",
            {{".gemini/settings.json", QByteArray(R"({"excludeMCPServers": ["x"], "allowMCPServers": ["x", "y"],
                             "mcpServers": {"x": {"command": "x"}, "y": {"command": "y"}, "z": {"command": "z"}}})")}},
            {"x: off", "y: on", "z: off"});
        row("Gemini's enablement file",
            {{".gemini/settings.json",
              QByteArray(R"({"mcpServers": {"x": {"command": "x"}, "y": {"command": "y"}, "z": {"command": "z"}}})")},
             {".gemini/mcp-server-enablement.json",
              QByteArray(R"({"x": {"enabled": false}, "y": {"enabled": true}, "z": {"enabled": "false"}})")}},
            {"x: off", "y: on", "z: on"});
        // Unread, any of Gemini's servers could be one switched off there: none is listed.
        row("Gemini's enablement file unreadable",
            {{".gemini/settings.json", QByteArray(R"({"mcpServers": {"x": {"command": "x"}}})")},
             {".gemini/mcp-server-enablement.json", QByteArray("{\n  \"x\": {\"enabled\": false},\n}")},
             {".factory/mcp.json", QByteArray(R"({"mcpServers": {"d": {"command": "d"}}})")}},
            {"d: on"}, {"Gemini: could not read configuration (mcp-server-enablement.json, line 3)"});
    }
    void switchedOffServers() {
        QFETCH(QVariantMap, files);
        QFETCH(QStringList, switchedOn);
        QFETCH(QStringList, warnings);
        QTemporaryDir home;
        for (auto file = files.cbegin(); file != files.cend(); ++file)
            QVERIFY(writeFile(home.filePath(file.key()), file.value().toByteArray()));
        const Scan scan = read(home.path());
        QCOMPARE(scan.warnings, warnings);
        QStringList found;
        for (const ImportedServer& server : scan.servers) {
            QVERIFY2(!server.issue, qPrintable(server.name));
            QCOMPARE(server.connector({}).enabled, server.enabled);
            found.append(server.name + (server.enabled ? QStringLiteral(": on") : QStringLiteral(": off")));
        }
        QCOMPARE(found, switchedOn);
    }

    // Each row is one command server; the issue is the text of the last check that applies, in the
    // import's order: arguments, headers, credentials in arguments, working directory, references in
    // headers and environment, references in the command and its arguments.
    void checksOfACommandServer_data() {
        QTest::addColumn<QByteArray>("definition");
        QTest::addColumn<QString>("issue");

        const QString credentials =
            QStringLiteral("Move command credentials to environment variables before importing");
        const QString workingDirectory = QStringLiteral("Working directories require a custom connector command");
        const QString reference = QStringLiteral("Resolve configuration variable references before importing");
        // Gemini's own documented example: a working directory and references in the environment.
        QTest::newRow("Gemini's documented example")
            << QByteArray(R"({"command": "python", "args": ["-m", "my_mcp_server", "--port", "8080"],
                             "cwd": "./mcp-servers/python",
                             "env": {"DATABASE_URL": "$DB_CONNECTION_STRING", "API_KEY": "${EXTERNAL_API_KEY}"},
                             "timeout": 15000})")
            << reference;
        QTest::newRow("the example without its references")
            << QByteArray(R"({"command": "python", "args": ["-m", "my_mcp_server"], "cwd": "./mcp-servers/python",
                             "env": {"DATABASE_URL": "postgres-host"}})")
            << workingDirectory;
        QTest::newRow("a working directory after credentials in an argument")
            << QByteArray(R"({"command": "server", "args": ["--token=t"], "cwd": "/srv"})") << workingDirectory;
        QTest::newRow("a reference in an argument after the working directory")
            << QByteArray(R"({"command": "server", "args": ["--root=$HOME"], "cwd": "/srv"})") << reference;
        QTest::newRow("credentials after headers")
            << QByteArray(R"({"command": "server", "args": ["--api-key=k"], "headers": {"X": "y"}})") << credentials;
        QTest::newRow("a password in a connection string")
            << QByteArray("{\"command\": \"npx\", \"args\": [\"-y\", \"@modelcontextprotocol/server-postgres\","
                          " \"postgresql://anna:hunter2@localhost/db\"]}")
            << credentials;
        QTest::newRow("a connection string inside an option")
            << QByteArray("{\"command\": \"server\", \"args\": [\"--db=mysql://root:pw@db.local:3306/app\"]}")
            << credentials;
        QTest::newRow("a user without a password in an address")
            << QByteArray("{\"command\": \"server\", \"args\": [\"postgresql://anna@localhost/db\"]}") << credentials;
        // A database's password in the other usual forms.
        const auto arguments = [](std::initializer_list<const char*> list) {
            nlohmann::json definition{{"command", "server"}, {"args", nlohmann::json::array()}};
            for (const char* argument : list) definition["args"].push_back(argument);
            return QByteArray::fromStdString(definition.dump());
        };
        QTest::newRow("a password in a query")
            << arguments({"postgresql://localhost/db?user=anna&password=hunter2"}) << credentials;
        QTest::newRow("a password in a keyword string")
            << arguments({"--conn", "host=localhost user=anna password=hunter2 dbname=x"}) << credentials;
        QTest::newRow("a password in a driver string")
            << arguments({"--odbc", "Driver={PostgreSQL};Server=db;Uid=anna;Pwd=hunter2;"}) << credentials;
        QTest::newRow("a password in a shell command")
            << arguments({"-c", "PGPASSWORD=hunter2 psql -h db"}) << credentials;
        QTest::newRow("a password before a host without a scheme")
            << arguments({"--dsn", "anna:hunter2@tcp(localhost:3306)/db"}) << credentials;
        QTest::newRow("a password before a host in an option")
            << arguments({"--dsn=anna:hunter2@tcp(localhost:3306)/db"}) << credentials;
        QTest::newRow("MySQL's -p") << arguments({"-u", "root", "-phunter2"}) << credentials;
        QTest::newRow("MySQL's -p without a user") << arguments({"-phunter2"}) << credentials;
        QTest::newRow("MySQL's -p of digits with a user") << arguments({"-uroot", "-p12345678"}) << credentials;
        QTest::newRow("MySQL's -p in one command line")
            << arguments({"-c", "mysql -u root -phunter2 app"}) << credentials;
        QTest::newRow("no password") << arguments({"-p", "8080", "-p8080",
                                                   "postgres:16@sha256:0123456789abcdef0123456789abcdef",
                                                   "git@github.com:acme/repo.git", "host=localhost user=anna dbname=x",
                                                   "?password=", "localhost:5432"})
                                     << QString();
        QTest::newRow("an address without user information")
            << QByteArray(
                   "{\"command\": \"server\", \"args\": [\"postgresql://localhost/db\", \"https://a.example/x@y\","
                   " \"@acme/server@1.0.0\", \"user@example.com\"]}")
            << QString();
    }
    void checksOfACommandServer() {
        QFETCH(QByteArray, definition);
        QFETCH(QString, issue);
        const std::optional<ImportedServer> found = server(nlohmann::json::parse(definition.toStdString()), CLI::gemini,
                                                           QStringLiteral("s"), QStringLiteral("/h/s.json"), QString());
        QVERIFY(found);
        QCOMPARE(found->issue.value_or(QString()), issue);
    }

    void references() {
        for (const char* reference : {"${X}", "a$HOME", "$_x1", "{env:X}", "{file:~/k}", "x${"})
            QVERIFY2(hasReference(QString::fromUtf8(reference)), reference);
        for (const char* plain : {"$", "$1", "price: 5$", "{env}", "{file}", "$-x", "plain"})
            QVERIFY2(!hasReference(QString::fromUtf8(plain)), plain);
    }

    // The record an import makes: a name whose slug is free, the server's transport and its icon,
    // asking before writes, every chat, sourced from the CLI.
    void connectorRecord() {
        ImportedServer server{
            CLI::cursor, QStringLiteral("My Server"),           Connector::Http{QStringLiteral("https://a/mcp")},
            {},          QStringLiteral("/h/.cursor/mcp.json"), QString(),
            std::nullopt};
        const QList<Connector> existing{named(QStringLiteral("my-server")), named(QStringLiteral("My Server 2")),
                                        named(QStringLiteral("Other"))};
        const Connector record = server.connector(existing);
        QCOMPARE(record.name, QStringLiteral("My Server 3"));
        QCOMPARE(server.connector({}).name, QStringLiteral("My Server"));
        QVERIFY(QRegularExpression(QStringLiteral("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"))
                    .match(record.id)
                    .hasMatch());
        QVERIFY(record.id != server.connector(existing).id);
        QCOMPARE(record.transport, server.transport);
        QVERIFY(record.enabled);
        QCOMPARE(record.writePolicy, Connector::WritePolicy::ask);
        QCOMPARE(record.scope, Connector::Scope(Connector::AllChats{}));
        QVERIFY(record.secretRefs.isEmpty());
        QCOMPARE(record.source, std::optional<Connector::Source>(Connector::Imported{QStringLiteral("cursor")}));
        QCOMPARE(record.auth, Connector::AuthMode(Connector::HeadersAuth{}));
        QCOMPARE(record.icon, std::optional<QString>());

        server.transport = Connector::Http{QStringLiteral("https://api.githubcopilot.com/mcp/")};
        QCOMPARE(server.connector({}).icon, std::optional<QString>(QStringLiteral("brand:github")));
    }

    // Added means the same server by transport, whatever the names, headers or environment.
    void addedByTransport() {
        const Connector::Stdio command{QStringLiteral("npx"), {QStringLiteral("-y"), QStringLiteral("x")}, {}};
        ImportedServer server{CLI::claude, QStringLiteral("x"), command, {}, QString(), QString(), std::nullopt};
        QVERIFY(!server.isAdded({}));
        QVERIFY(server.isAdded(
            {named(QStringLiteral("Hand made"), Connector::Stdio{command.command, command.args, {{"KEY", "other"}}})}));
        QVERIFY(!server.isAdded({named(QStringLiteral("x"), Connector::Stdio{command.command, {}, {}})}));
        server.transport = Connector::Http{QStringLiteral("https://a/mcp")};
        QVERIFY(server.isAdded({named(QStringLiteral("A"), Connector::Http{QStringLiteral("https://a/mcp")})}));
        QVERIFY(!server.isAdded({named(QStringLiteral("x"), Connector::Http{QStringLiteral("https://a/mcp/")})}));
    }
};

ORMIVA_TEST_GUILESS_MAIN(CLIConfigImportTest)
#include "cli_config_import_test.moc"
