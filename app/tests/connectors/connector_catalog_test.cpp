/*
 * Checks the catalogue of ready-made connectors in three layers: the entries themselves, the
 * records made from them, and what the directory model reports once a record is stored. The data
 * slots list transports, entry ids and expected values, and the matching slots run once per row.
 * Turning an entry into a record touches no store, so those tests compare plain values, while the
 * last test adds a record to a store in a temporary folder and asks the model about it. Expected
 * values are mostly spelled out as literals, so a change to the catalogue has to be repeated here.
 */
#include <QtTest>

#include "connectors/ConnectorCatalog.h"
#include "connectors/ConnectorDirectoryModel.h"
#include "connectors/StoreTestSupport.h"
#include "support/TestRegistry.h"

// The ready-made connectors as records, their icons, and when the directory counts one as added
// (against a real store, so the records are the ones it keeps).
namespace {

using namespace ConnectorCatalog;
using Headers = ConnectorCatalog::Headers;
using Environment = QMap<QString, QString>;

// An unknown id ends the whole program through qFatal instead of failing one row, and that is also
// why no return follows the loop.
const Entry& entryOf(const QString& id) {
    for (const Entry& entry : entries())
        if (entry.id == id) return entry;
    qFatal("no catalogue entry %s", qPrintable(id));
}

// Reduces the auth variant to a word that fits a test row. Whatever holds neither OAuth nor
// HeadersAuth comes out as "none", so a new alternative would need its own word here.
QString authName(const Connector::AuthMode& auth) {
    if (std::holds_alternative<Connector::OAuth>(auth)) return QStringLiteral("oauth");
    return std::holds_alternative<Connector::HeadersAuth>(auth) ? QStringLiteral("headers") : QStringLiteral("none");
}

}  // namespace

// Qt Test pairs each slot with the slot of the same name ending in _data, so the two must be
// renamed together.
class ConnectorCatalogTest : public QObject {
    Q_OBJECT

private slots:
    // The order is part of the check: the ids are collected as the catalogue lists them and
    // compared as one list. An entry that is added, dropped or moved fails here until the list
    // below is changed too.
    void entriesInOrder() {
        QStringList ids;
        for (const Entry& entry : entries()) {
            ids.append(entry.id);
            QVERIFY2(entry.icon.startsWith(QLatin1String("brand:")), qPrintable(entry.id));
            if (const auto* http = std::get_if<Connector::Http>(&entry.transport))
                QVERIFY2(http->url.startsWith(QLatin1String("https://")), qPrintable(http->url));
            // Entries without a form secret are passed over; where there is one, the page for
            // creating it must be https as well.
            if (const Secret* secret = entry.formSecret())
                QVERIFY2(secret->createURL.startsWith(QLatin1String("https://")), qPrintable(secret->createURL));
        }
        QCOMPARE(ids, (QStringList{"github", "sentry", "cloudflare-docs", "cloudflare-bindings",
                                   "cloudflare-observability", "linear", "notion", "gmail"}));
    }

    // Each row: entry, useToken, then the record's transport (the URL path, or the command line, or
    // "builtin"), its header pairs, auth mode, the command's environment, and the source.
    void configuration_data() {
        QTest::addColumn<QString>("entry");
        QTest::addColumn<bool>("useToken");
        QTest::addColumn<QString>("transport");
        QTest::addColumn<Headers>("headers");
        QTest::addColumn<QString>("auth");
        QTest::addColumn<Environment>("env");
        const QString token = QStringLiteral("tok");
        const Headers bearer{{QStringLiteral("Authorization"), QStringLiteral("Bearer tok")}};
        // Written out with its release instead of built from notionServerPackage, so moving to
        // another release fails here until this line is changed too.
        const QString notion = QStringLiteral("npx -y @notionhq/notion-mcp-server@2.5.2");
        // For these three the token choice makes no difference: GitHub sends the bearer header
        // either way, and the other two ignore the token even when one is given. Each therefore
        // gets two rows with the same expectations.
        for (const bool useToken : {false, true}) {
            const QByteArray suffix = useToken ? " with token" : "";
            QTest::newRow("github" + suffix) << "github" << useToken << "/mcp/" << bearer << "headers" << Environment{};
            QTest::newRow("cloudflare-docs" + suffix)
                << "cloudflare-docs" << useToken << "/mcp" << Headers{} << "none" << Environment{};
            QTest::newRow("gmail" + suffix) << "gmail" << useToken << "builtin" << Headers{} << "none" << Environment{};
        }
        QTest::newRow("sentry") << "sentry" << false << "/mcp" << Headers{} << "oauth" << Environment{};
        // Sentry has its own scheme word: the token "tok" becomes "Sentry-Bearer tok", where the
        // others use "Bearer tok".
        QTest::newRow("sentry with token")
            << "sentry" << true << "/mcp"
            << Headers{{QStringLiteral("Authorization"), QStringLiteral("Sentry-Bearer tok")}} << "headers"
            << Environment{};
        for (const char* id : {"cloudflare-bindings", "cloudflare-observability", "linear"}) {
            QTest::newRow(id) << id << false << "/mcp" << Headers{} << "oauth" << Environment{};
            QTest::newRow(QByteArray(id) + " with token")
                << id << true << "/mcp" << bearer << "headers" << Environment{};
        }
        QTest::newRow("notion") << "notion" << false << "/mcp" << Headers{} << "oauth" << Environment{};
        // With a token Notion changes from its HTTP server to a local command. The token then
        // travels in NOTION_TOKEN, so the header pairs stay empty although the auth mode is still
        // "headers".
        QTest::newRow("notion with token") << "notion" << true << notion << Headers{} << "headers"
                                           << Environment{{QStringLiteral("NOTION_TOKEN"), token}};
    }
    void configuration() {
        QFETCH(QString, entry);
        QFETCH(bool, useToken);
        QFETCH(QString, transport);
        QFETCH(Headers, headers);
        QFETCH(QString, auth);
        QFETCH(Environment, env);
        // The header pairs come back beside the record and not inside it, so the token can be
        // compared here while the record holds no secret reference yet. The "tok" passed here must
        // match the one in the rows.
        const auto [record, pairs] =
            entryOf(entry).configuration(QStringLiteral("Mine"), QStringLiteral("tok"), useToken);
        QString shown;
        Environment environment;
        // Only the path is compared, and it keeps a trailing slash: GitHub's URL shows as "/mcp/",
        // the others' as "/mcp".
        if (const auto* http = std::get_if<Connector::Http>(&record.transport)) shown = QUrl(http->url).path();
        if (const auto* stdio = std::get_if<Connector::Stdio>(&record.transport)) {
            // The command and its arguments become one line, so "npx" with "-y" and the package
            // reads "npx -y" and then the package. A wrong order of arguments fails the
            // comparison.
            shown = (QStringList{stdio->command} + stdio->args).join(u' ');
            environment = stdio->env;
        }
        if (std::holds_alternative<Connector::Builtin>(record.transport)) shown = QStringLiteral("builtin");
        QCOMPARE(shown, transport);
        QCOMPARE(pairs, headers);
        QCOMPARE(authName(record.auth), auth);
        QCOMPARE(environment, env);
        QCOMPARE(record.source, std::optional<Connector::Source>(Connector::Catalog{entry}));
        QCOMPARE(record.icon, std::optional<QString>(entryOf(entry).icon));
        QCOMPARE(record.name, QStringLiteral("Mine"));
        QVERIFY(record.enabled);
        QCOMPARE(record.writePolicy, Connector::WritePolicy::ask);
        QCOMPARE(record.scope, Connector::Scope(Connector::AllChats{}));
        QVERIFY(record.secretRefs.isEmpty());
        // 36 characters is a UUID without braces: 32 hex digits and 4 hyphens. The next check
        // wants its letters in upper case.
        QCOMPARE(record.id.size(), 36);
        QCOMPARE(record.id, record.id.toUpper());
    }

    // An empty token still yields the header, with nothing after "Bearer ", so the caller gets a
    // pair to fill in and not an empty list. Two calls with the same arguments must give different
    // ids.
    void emptyTokenAndFreshIds() {
        const Entry& github = entryOf(QStringLiteral("github"));
        const auto [first, pairs] = github.configuration(QStringLiteral("GitHub"), QString(), false);
        QCOMPARE(pairs, (Headers{{QStringLiteral("Authorization"), QStringLiteral("Bearer ")}}));
        QVERIFY(first.id != github.configuration(QStringLiteral("GitHub"), QString(), false).first.id);
    }

    void icons_data() {
        QTest::addColumn<Connector::Transport>("transport");
        QTest::addColumn<QString>("icon");
        // The lookup compares the URL exactly: without the last slash it finds no icon, which the
        // test reads as an empty string.
        QTest::newRow("GitHub without its slash")
            << Connector::Transport(Connector::Http{QStringLiteral("https://api.githubcopilot.com/mcp")}) << "";
        QTest::newRow("GitHub") << entryOf(QStringLiteral("github")).transport << "brand:github";
        for (const char* id : {"cloudflare-docs", "cloudflare-bindings", "cloudflare-observability"})
            QTest::newRow(id) << entryOf(QString::fromLatin1(id)).transport << "brand:cloudflare";
        QTest::newRow("gmail") << Connector::Transport(Connector::Builtin{BuiltinKind::gmail}) << "brand:gmail";
        // The lookup by transport finds nothing for the token command, although configuration()
        // gives the same entry's record its icon. The record's icon comes from the entry, not from
        // this lookup.
        QTest::newRow("Notion's command") << *entryOf(QStringLiteral("notion")).tokenTransport << "";
    }
    void icons() {
        QFETCH(Connector::Transport, transport);
        QFETCH(QString, icon);
        QCOMPARE(ConnectorCatalog::icon(transport).value_or(QString()), icon);
    }

    // A stored connector marks an entry added by its server alone; the environment does not count,
    // the order of arguments does, and Notion's server stored before the release was pinned counts.
    void isAdded_data() {
        QTest::addColumn<Connector::Transport>("stored");
        QTest::addColumn<QString>("entry");
        QTest::addColumn<bool>("added");
        // Every row that stores a command runs npx, so the rows differ in arguments and
        // environment alone.
        const auto command = [](QStringList args, QMap<QString, QString> env = {}) {
            return Connector::Transport(Connector::Stdio{QStringLiteral("npx"), std::move(args), std::move(env)});
        };
        const QString pinned = QString::fromLatin1(notionServerPackage);
        QTest::newRow("same URL, made by hand") << entryOf(QStringLiteral("linear")).transport << "linear" << true;
        QTest::newRow("URL without the slash")
            << Connector::Transport(Connector::Http{QStringLiteral("https://api.githubcopilot.com/mcp")}) << "github"
            << false;
        QTest::newRow("token command, other environment")
            << command({QStringLiteral("-y"), pinned}, {{QStringLiteral("NOTION_TOKEN"), QStringLiteral("x")}})
            << "notion" << true;
        QTest::newRow("token command, arguments reordered")
            << command({pinned, QStringLiteral("-y")}) << "notion" << false;
        QTest::newRow("unpinned token command")
            << command({QStringLiteral("-y"), QStringLiteral("@notionhq/notion-mcp-server")}) << "notion" << true;
        QTest::newRow("built-in") << Connector::Transport(Connector::Builtin{}) << "gmail" << true;
        QTest::newRow("another entry's URL") << entryOf(QStringLiteral("sentry")).transport << "linear" << false;
    }
    void isAdded() {
        QFETCH(Connector::Transport, stored);
        QFETCH(QString, entry);
        QFETCH(bool, added);
        // Declared before the store and the model so that it is destroyed last: the model goes
        // first, then the store it points to, then the folder with the store's data.
        QTemporaryDir scratch;
        ConnectorStore store(scratch.filePath(QStringLiteral("data")),
                             ConnectorStore::defaultApprovalTimeoutNanoseconds, KeychainSecretStore::shared(),
                             scratch.filePath(QStringLiteral("programs")));
        ConnectorDirectoryModel directory;
        directory.setStore(&store);
        // With nothing stored the entry must not count, so a later true can only come from the
        // connector added below.
        QVERIFY(!directory.isAdded(entry));
        // The helper supplies a complete record, and the row then replaces its transport. Auth is
        // NoAuth in every row, even for Linear, whose own record uses OAuth, so a match shows that
        // auth is not compared.
        Connector connector = commandConnector(QStringLiteral("Stored"));
        connector.transport = stored;
        connector.auth = Connector::NoAuth{};
        store.add(connector, {});
        // Without this check, a record the store refused would let the rows that expect false pass
        // on an empty store.
        QCOMPARE(store.connectors().size(), 1);
        QCOMPARE(directory.isAdded(entry), added);
    }
};

ORMIVA_TEST_GUILESS_MAIN(ConnectorCatalogTest)
#include "connector_catalog_test.moc"
