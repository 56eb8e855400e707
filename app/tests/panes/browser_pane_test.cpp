/*
 * Loads real pages through the web engine in a QML window and checks what the pane and its model
 * show. A local server supplies the pages, and load() builds the model first and then the scene
 * that displays it. Titles, loading state and history arrive from the engine in their own time, so
 * the tests wait for each of them before they compare. The scene has two places for the same
 * model, which lets a test move the web view between hosts. After each test the scene is released
 * before the model it points to.
 */
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

#include "design/DropdownController.h"
#include "design/DropdownScope.h"
#include "foundation/WebEngineSharing.h"
#include "panes/BrowserPaneModel.h"
#include "support/PageServer.h"
#include "support/QmlScene.h"
#include "support/ScratchHome.h"
#include "support/TestRegistry.h"

namespace {

// A port on 127.0.0.1 where nothing listens.
quint16 closedPort() {
    QTcpServer probe;
    // With no port given, the system picks a free one. The probe stops listening when it goes out
    // of scope, which leaves the returned port closed.
    probe.listen(QHostAddress::LocalHost);
    return probe.serverPort();
}

// Two places a browser pane can be shown, each shown or hidden on its own.
const QByteArray kScene = R"qml(
import QtQuick
import Ormiva

Window {
    id: window
    width: 900
    height: 560
    color: Theme.surface0
    required property BrowserPaneModel pane
    property bool firstShown: true
    property bool secondShown: false

    DropdownHost {
        objectName: "host"
        anchors.fill: parent
        Loader {
            width: parent.width
            height: parent.height / 2
            active: window.firstShown
            sourceComponent: BrowserPaneView { objectName: "firstPane"; model: window.pane }
        }
        Loader {
            y: parent.height / 2
            width: parent.width
            height: parent.height / 2
            active: window.secondShown
            sourceComponent: BrowserPaneView { objectName: "secondPane"; model: window.pane }
        }
    }
}
)qml";

// Upper limit of a wait in milliseconds. A wait ends as soon as its condition holds, so only a
// failing test takes this long.
constexpr int kPatience = 60000;

}  // namespace

class BrowserPaneTest : public QObject {
    Q_OBJECT

    ScratchHome home;
    PageServer server{{
        {"/", "<html><head><title>Local page</title></head><body><a id=next href=\"/second\">next</a></body></html>"},
        {"/second", "<html><head><title>Second page</title></head><body>two</body></html>"},
        {"/untitled", "<html><body>no title here</body></html>"},
    }};

    // Declared before the scene and so destroyed after it, because the QML side holds a plain
    // pointer to the model.
    std::unique_ptr<BrowserPaneModel> model;
    std::unique_ptr<QmlScene> scene;

    // Expects both members to be empty, as cleanup leaves them: the model is replaced first, which
    // would pull it from under a scene that is still alive.
    void load(const QString& url) {
        model = std::make_unique<BrowserPaneModel>(url);
        scene = std::make_unique<QmlScene>();
        QVERIFY2(scene->load(kScene, {{"pane", QVariant::fromValue(model.get())}}), qPrintable(scene->error));
    }

    // Both panes contain an item named "browserHost", so the pane is looked up first and the
    // search stays inside it. The result is null while the pane's Loader is inactive, which the
    // tests use to wait for a pane to come or go.
    QQuickItem* host(const QString& pane) const {
        QQuickItem* view = scene->find(pane);
        return view ? QmlScene::findItems(view, QStringLiteral("browserHost")).value(0) : nullptr;
    }

public:
    // The web engine is set up before the application object, as the application does.
    static void initMain() { WebEngineSharing::prepare(); }

private slots:
    void cleanup() {
        // The order matters: bindings in the scene may still read the model while the window is
        // taken down.
        scene.reset();
        model.reset();
    }

    void aLocalPageLoadsAndNamesThePane() {
        load(server.url(QStringLiteral("/")));
        QTRY_COMPARE_WITH_TIMEOUT(model->title(), QStringLiteral("Local page"), kPatience);
        QTRY_VERIFY_WITH_TIMEOUT(!model->loading(), kPatience);
        QCOMPARE(model->currentURL(), server.url(QStringLiteral("/")));
        QCOMPARE(model->address(), model->currentURL());
        QVERIFY(!model->hasFailure());
        QVERIFY(!model->canGoBack());
        QCOMPARE(scene->find("addressSymbol")->property("name").toString(), QStringLiteral("network"));
        QVERIFY(!scene->find("backButton")->isEnabled());
        QCOMPARE(scene->find("reloadButton")->property("label").toString(), QStringLiteral("Reload"));

        QQuickItem* field = scene->find("addressField");
        QTest::mouseClick(scene->window.get(), Qt::LeftButton, {}, QmlScene::centre(field));
        QTRY_VERIFY(field->hasActiveFocus());
        // Typing then replaces the old address instead of being inserted into it.
        QMetaObject::invokeMethod(field, "selectAll");
        // Typed without a scheme, so the Return key also has to turn it into an http address
        // before the page can load.
        QmlScene::type(scene->window.get(), QStringLiteral("127.0.0.1:%1/second").arg(QUrl(server.url("/")).port()));
        QTest::keyClick(scene->window.get(), Qt::Key_Return);
        QVERIFY(!field->hasActiveFocus());
        QTRY_COMPARE_WITH_TIMEOUT(model->title(), QStringLiteral("Second page"), kPatience);
        QTRY_VERIFY_WITH_TIMEOUT(model->canGoBack(), kPatience);
        QTRY_VERIFY(scene->find("backButton")->isEnabled());
        scene->screenshot("browser_pane_page");

        QTest::mouseClick(scene->window.get(), Qt::LeftButton, {}, QmlScene::centre(scene->find("backButton")));
        QTRY_COMPARE_WITH_TIMEOUT(model->title(), QStringLiteral("Local page"), kPatience);
        QTRY_VERIFY_WITH_TIMEOUT(model->canGoForward(), kPatience);
    }

    void aPageWithoutTitleIsNamedByItsHost() {
        load(server.url(QStringLiteral("/untitled")));
        // The request count shows that the page was really fetched; "not loading" alone could also
        // describe a load that has yet to begin.
        QTRY_VERIFY_WITH_TIMEOUT(server.requests("/untitled") == 1 && !model->loading(), kPatience);
        QTRY_COMPARE_WITH_TIMEOUT(model->title(), QStringLiteral("127.0.0.1"), kPatience);
    }

    void nothingListeningShowsTheLocalFailureScreen() {
        const quint16 port = closedPort();
        load(QStringLiteral("http://127.0.0.1:%1").arg(port));
        QTRY_VERIFY_WITH_TIMEOUT(model->hasFailure(), kPatience);
        QVERIFY(!model->loading());
        QCOMPARE(model->title(), QStringLiteral("Browser"));
        // The failure screen may not exist yet when the model reports the failure, so the item is
        // looked up again on each try.
        QTRY_VERIFY(scene->find("nothingOn") && scene->find("nothingOn")->isVisible());
        QCOMPARE(scene->find("nothingOn")->property("title").toString(),
                 QStringLiteral("Nothing on 127.0.0.1:%1").arg(port));
        scene->screenshot("browser_pane_nothing_on");

        // Choosing a port in the failure screen's menu opens it; the failure goes at once.
        QQuickItem* otherPort = scene->find("otherPortMenu");
        QTest::mouseClick(scene->window.get(), Qt::LeftButton, {}, QmlScene::centre(otherPort));
        // The menu is run by the controller of the surrounding DropdownHost, not by the button
        // that opens it.
        DropdownController* menu = scene->find<DropdownScope>(QStringLiteral("host"))->controller();
        QTRY_VERIFY(menu->isOpen());
        QCOMPARE(menu->items().size(), 7);
        // Confirms which entry row 5 is before it is activated, so a changed list of ports fails
        // here and not further down.
        QCOMPARE(menu->items().at(5).title, QStringLiteral("localhost:4200"));
        menu->activateRow(5);
        // Checked without a wait, so whatever the engine later reports about this port cannot
        // reach these lines.
        QCOMPARE(model->currentURL(), QStringLiteral("http://localhost:4200"));
        QVERIFY(!model->hasFailure());
    }

    // The page is not loaded again when the pane is shown again; a newer host keeps the web view.
    void thePageSurvivesRehosting() {
        load(server.url(QStringLiteral("/")));
        QTRY_COMPARE_WITH_TIMEOUT(model->title(), QStringLiteral("Local page"), kPatience);
        QTRY_VERIFY_WITH_TIMEOUT(!model->loading(), kPatience);
        QQuickItem* web = model->webView();
        QVERIFY(web);
        QCOMPARE(web->parentItem(), host("firstPane"));
        // Taken as the starting count; the comparison at the end then proves that no further
        // request was made.
        const int loads = server.requests("/");

        scene->window->setProperty("secondShown", true);
        QTRY_VERIFY(host("secondPane"));
        // The newer host takes the web view over as soon as it is created, and gives it its own
        // size.
        QCOMPARE(web->parentItem(), host("secondPane"));
        QCOMPARE(web->size(), host("secondPane")->size());
        // A change of the model updates the older host too; it leaves the web view where it is.
        model->setAddress(QStringLiteral("typing"));
        QCOMPARE(web->parentItem(), host("secondPane"));

        // With both places hidden no host is left, and the web view has to live on in the model
        // alone.
        scene->window->setProperty("secondShown", false);
        scene->window->setProperty("firstShown", false);
        QTRY_VERIFY(!host("firstPane"));
        QCOMPARE(model->webView(), web);
        scene->window->setProperty("firstShown", true);
        QTRY_VERIFY(host("firstPane"));
        QCOMPARE(web->parentItem(), host("firstPane"));
        QCOMPARE(model->title(), QStringLiteral("Local page"));
        QVERIFY(!model->loading());
        QCOMPARE(server.requests("/"), loads);
    }

    // A server that takes the connection and never answers: the load fails with the time-out
    // (shortened here) instead of spinning for good.
    void aSilentServerTimesOut() {
        QTcpServer silent;
        QVERIFY(silent.listen(QHostAddress::LocalHost));
        // Keeps the accepted connections in view without answering them; the sockets belong to the
        // server and go with it.
        QList<QTcpSocket*> held;
        connect(&silent, &QTcpServer::newConnection, this, [&] {
            while (QTcpSocket* socket = silent.nextPendingConnection()) held << socket;
        });
        model = std::make_unique<BrowserPaneModel>(QStringLiteral("http://127.0.0.1:%1/").arg(silent.serverPort()));
        // Has to be set before the scene exists, because showing the pane starts the load. That is
        // why load() is not used here.
        model->setRequestTimeout(500);
        scene = std::make_unique<QmlScene>();
        QVERIFY2(scene->load(kScene, {{"pane", QVariant::fromValue(model.get())}}), qPrintable(scene->error));
        // Waiting for the connection first shows that the server was reached, so the failure that
        // follows is not a refused connection.
        QTRY_VERIFY_WITH_TIMEOUT(!held.isEmpty(), kPatience);
        QTRY_VERIFY_WITH_TIMEOUT(model->hasFailure(), kPatience);
        QCOMPARE(model->failureText(), BrowserPaneModel::timedOutText);
        QVERIFY(!model->loading());
        // Released here and not in cleanup, so that the page is gone before the server and its
        // connections close at the end of the test.
        scene.reset();
        model.reset();
    }

    void aReleasedModelTakesItsWebViewAlong() {
        load(server.url(QStringLiteral("/")));
        QTRY_VERIFY_WITH_TIMEOUT(model->webView(), kPatience);
        QPointer<QQuickItem> web = model->webView();
        scene.reset();
        // The window is gone but the web view is not, since it belongs to the model. Releasing the
        // model then deletes it at once, without a turn of the event loop.
        QVERIFY(web);
        model.reset();
        QVERIFY(!web);
    }
};

ORMIVA_TEST_MAIN(BrowserPaneTest)
#include "browser_pane_test.moc"
