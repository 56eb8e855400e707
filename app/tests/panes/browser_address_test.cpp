/*
 * Checks how typed text turns into an address, which page is used for searches, how hosts and
 * titles are named, and how a BrowserPaneModel moves from one address to the next. The first tests
 * call the BrowserAddress functions directly with tables of input and expected result. The later
 * ones drive a model that has no web view: they call its navigation reports by hand, in the order
 * a load would make them, and read the model's state after each step. So no page is loaded, and no
 * test here has to wait.
 */
#include <QtTest>

#include "foundation/UserDefaults.h"
#include "panes/BrowserAddress.h"
#include "panes/BrowserPaneModel.h"
#include "support/ScratchHome.h"
#include "support/TestRegistry.h"

namespace {
const QString kPage = QStringLiteral("https://search.example/search");
}

class BrowserAddressTest : public QObject {
    Q_OBJECT

    ScratchHome home;

private slots:
    void typedTextBecomesAnAddress_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("opened");
        // An empty expectation stands for "no address": resolve gives an empty optional here,
        // which the test turns into an empty string.
        QTest::newRow("blank") << " \t " << QString();
        QTest::newRow("host and port") << "localhost:5173" << "http://localhost:5173";
        // The space and the tab around the text are dropped first, so it is read as a host with a
        // port and not as words.
        QTest::newRow("address with a dot") << " 127.0.0.1:8000\t" << "http://127.0.0.1:8000";
        // A bare number counts as a host, not as a port on this machine and not as a search.
        QTest::newRow("a number") << "8080" << "http://8080";
        QTest::newRow("another numeral") << "٣000" << "http://٣000";
        // Text that brings its own scheme comes back unchanged, even with a space in it.
        QTest::newRow("scheme") << "https://example.com/a b" << "https://example.com/a b";
        QTest::newRow("words") << "open source" << "https://search.example/search?q=open%20source";
        // These characters have a meaning inside a query and must be escaped: a bare "&" would
        // start another parameter, "#" would end the query, and "+" is commonly read as a space.
        QTest::newRow("form characters") << "a&b=c+d#e?f/g"
                                         << "https://search.example/search?q=a%26b%3Dc%2Bd%23e%3Ff%2Fg";
        // Letters outside ASCII are escaped as their UTF-8 bytes: "ö" gives C3 B6 and "ß" gives C3
        // 9F.
        QTest::newRow("not ascii") << "größe" << "https://search.example/search?q=gr%C3%B6%C3%9Fe";
        // Unlike the space and the tab above, a leading line feed is not trimmed, so it reaches
        // the query as %0A.
        QTest::newRow("line break kept") << "\nword" << "https://search.example/search?q=%0Aword";
    }

    void typedTextBecomesAnAddress() {
        QFETCH(QString, typed);
        QFETCH(QString, opened);
        const std::optional<QString> resolved = BrowserAddress::resolve(typed, kPage);
        QCOMPARE(resolved.value_or(QString()), opened);
    }

    // Only an https page without query or fragment is used for searches.
    void theSearchPageIsAnHttpsSetting() {
        auto defaults = UserDefaults::standard();
        const QString fallback = QString::fromLatin1(BrowserAddress::defaultSearchPage);
        // Read before the loop below stores its first value.
        QCOMPARE(BrowserAddress::searchPage(), fallback);
        // A search adds "?q=" straight behind the page, which would land inside a query or
        // fragment that is already there. The other rows fail on their scheme or for having none.
        const QList<std::pair<QString, QString>> cases = {
            {"https://duckduckgo.com/search", "https://duckduckgo.com/search"},
            {"http://plain.example/search", fallback},
            {"https://x.example/search?tracking=1", fallback},
            {"https://x.example/search#top", fallback},
            {"javascript:alert(1)", fallback},
            {"not an address", fallback},
        };
        for (const auto& [stored, used] : cases) {
            QVERIFY(UserDefaults::store(*defaults, QStringLiteral("qv.webSearchPage"), stored));
            QCOMPARE(BrowserAddress::searchPage(), used);
        }
    }

    void hostsAndLocalServers() {
        // The host leaves out the port while the title keeps it, and neither shows the path: "/x"
        // is gone from both. Text that is no URL stands for itself.
        const QList<std::tuple<QString, QString, bool, QString>> cases = {
            {"http://localhost:3000", "localhost", true, "Nothing on localhost:3000"},
            {"http://localhost", "localhost", true, "Nothing on localhost"},
            {"http://my-app.localhost:8080/x", "my-app.localhost", true, "Nothing on my-app.localhost:8080"},
            {"http://127.0.0.1:5173", "127.0.0.1", true, "Nothing on 127.0.0.1:5173"},
            {"https://example.com", "example.com", false, "Nothing on example.com"},
            {"not an address", "not an address", false, "Nothing on not an address"},
        };
        for (const auto& [address, host, local, title] : cases) {
            QCOMPARE(BrowserAddress::host(address), host);
            QCOMPARE(BrowserAddress::isLocalHost(host), local);
            QCOMPARE(BrowserAddress::nothingOnTitle(address), title);
        }
    }

    void anAddressShownAsTitleIsNoTitle() {
        const QString page = QStringLiteral("http://127.0.0.1:5173/untitled");
        // A title equal to the address counts as none even when it leaves out the scheme, or, as
        // in the localhost case below, the closing slash too.
        QCOMPARE(BrowserAddress::pageTitle(QStringLiteral("127.0.0.1:5173/untitled"), page), QString());
        QCOMPARE(BrowserAddress::pageTitle(page, page), QString());
        QCOMPARE(BrowserAddress::pageTitle(QStringLiteral("localhost:3000"), QStringLiteral("http://localhost:3000/")),
                 QString());
        QCOMPARE(BrowserAddress::pageTitle(QStringLiteral("Dashboard"), page), QStringLiteral("Dashboard"));
    }

    // Without a web view the model keeps the address and loads it once one is made.
    void submitAndOpenChangeTheAddress() {
        BrowserPaneModel model(QStringLiteral("http://localhost:3000"));
        QCOMPARE(model.title(), QStringLiteral("Browser"));
        QCOMPARE(model.addressSymbol(), QStringLiteral("network"));
        // Blank text resolves to nothing, so submitting it leaves the current page alone.
        model.setAddress(QStringLiteral("   "));
        model.submit();
        QCOMPARE(model.currentURL(), QStringLiteral("http://localhost:3000"));

        model.setAddress(QStringLiteral("localhost:5173"));
        model.submit();
        QCOMPARE(model.currentURL(), QStringLiteral("http://localhost:5173"));
        QCOMPARE(model.address(), QStringLiteral("http://localhost:5173"));

        // Text that does not parse leaves the address field as typed.
        model.setAddress(QStringLiteral("http://bad host"));
        model.submit();
        QCOMPARE(model.address(), QStringLiteral("http://bad host"));
        QCOMPARE(model.currentURL(), QStringLiteral("http://localhost:5173"));

        // The symbol follows the address: "lock" for https, "network" for the local host at the
        // start of this test, "globe" for plain http elsewhere.
        model.open(QStringLiteral("https://example.com/docs"));
        QCOMPARE(model.addressSymbol(), QStringLiteral("lock"));
        model.open(QStringLiteral("http://example.com"));
        QCOMPARE(model.addressSymbol(), QStringLiteral("globe"));
    }

    void navigationReportsUpdateTheModel() {
        BrowserPaneModel model(QStringLiteral("http://localhost:3000"));
        model.navigationStarted();
        model.setProgress(0.4);
        QVERIFY(model.loading());
        // The empty title makes the pane take the host's name, without its port. The two flags are
        // going back and going forward.
        model.navigationFinished(QStringLiteral("http://localhost:3000/"), QString(), true, false);
        QVERIFY(!model.loading());
        QCOMPARE(model.title(), QStringLiteral("localhost"));
        QCOMPARE(model.address(), QStringLiteral("http://localhost:3000/"));
        QVERIFY(model.canGoBack());
        QVERIFY(!model.canGoForward());

        model.setPageTitle(QString());
        QCOMPARE(model.title(), QStringLiteral("localhost"));
        model.setPageTitle(QStringLiteral("App"));
        QCOMPARE(model.title(), QStringLiteral("App"));

        // A failed load ends the loading state and drops the page title, so "App" gives way to
        // "Browser".
        model.navigationStarted();
        model.provisionalNavigationFailed(QStringLiteral("Connection refused"));
        QVERIFY(!model.loading());
        QCOMPARE(model.failureText(), QStringLiteral("Connection refused"));
        QCOMPARE(model.title(), QStringLiteral("Browser"));
        // Reloading clears the failure at once, before a new navigation is reported; so does
        // opening another address below.
        model.reload();
        QVERIFY(!model.hasFailure());
        model.provisionalNavigationFailed(QStringLiteral("Connection refused"));
        model.open(QStringLiteral("http://localhost:4200"));
        QVERIFY(!model.hasFailure());
    }
};

ORMIVA_TEST_GUILESS_MAIN(BrowserAddressTest)
#include "browser_address_test.moc"
