/*
 * Holds a pane's state and owns its web view. Commands go out as a property write or a method
 * invoked by name on the view; its reports come back through BrowserNavigation into the navigation
 * methods. State changes pass through assign, which emits changed for each field that differs, so
 * listeners can run while a report is only partly applied. The request timer follows loading_: a
 * start or new progress restarts it, and a finish, end or failure stops it.
 */
#include "panes/BrowserPaneModel.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QUrl>
#include <QUuid>

#include "foundation/LinkPolicy.h"
#include "foundation/QVTrace.h"
#include "panes/BrowserAddress.h"
#include "panes/BrowserNavigation.h"

// Members are initialised in declaration order, so address_ copies url before currentURL_ moves
// from it; declaring them the other way round would break that.
BrowserPaneModel::BrowserPaneModel(QString url, QObject* parent)
    : QObject(parent), id_(QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper()), address_(url),
      currentURL_(std::move(url)), navigation_(new BrowserNavigation(this)) {
    requestTimer_.setSingleShot(true);
    requestTimer_.setInterval(requestTimeoutMs);
    connect(&requestTimer_, &QTimer::timeout, this, &BrowserPaneModel::requestTimedOut);
}

BrowserPaneModel::~BrowserPaneModel() {
    // Nothing the web view reports while it closes may reach a model on its way out.
    delete navigation_;
    // Deleted here because the QObject parent would delete its children only after this class's
    // members are gone.
    delete webView_.data();
    QVTrace::event("BrowserPaneModel.deinit");
}

void BrowserPaneModel::setAddress(const QString& address) { assign(address_, address); }

QString BrowserPaneModel::host() const { return BrowserAddress::host(currentURL_); }

bool BrowserPaneModel::localHost() const { return BrowserAddress::isLocalHost(host()); }

QString BrowserPaneModel::addressSymbol() const {
    if (localHost()) return QStringLiteral("network");
    return currentURL_.startsWith(QLatin1String("https")) ? QStringLiteral("lock") : QStringLiteral("globe");
}

QString BrowserPaneModel::nothingOnTitle() const { return BrowserAddress::nothingOnTitle(currentURL_); }

QQuickItem* BrowserPaneModel::makeWebView(QQmlEngine* engine) {
    if (webView_) return webView_;
    QQmlComponent component(engine, QUrl(QStringLiteral("qrc:/Ormiva/BrowserEngineView.qml")));
    QObject* made = component.create();
    auto* view = qobject_cast<QQuickItem*>(made);
    if (!view) {
        qWarning("The browser pane's web view could not be made: %s", qPrintable(component.errorString()));
        // create() can also yield an object that is not an item, which must be freed; deleting
        // null does nothing.
        delete made;
        return nullptr;
    }
    // Keeps the QML engine's garbage collector from claiming a view that the model deletes itself.
    QQmlEngine::setObjectOwnership(view, QQmlEngine::CppOwnership);
    view->setParent(this);
    // Observing comes before the first load, so that the load's start is reported too.
    navigation_->observe(view);
    webView_ = view;
    // An address opened before the view existed was only stored in currentURL_, as load does
    // nothing without a view; it is loaded here.
    if (BrowserAddress::parses(currentURL_)) load(currentURL_);
    return view;
}

void BrowserPaneModel::load(const QString& url) {
    if (webView_) webView_->setProperty("url", QUrl(url));
}

void BrowserPaneModel::submit() {
    if (const auto url = BrowserAddress::resolve(address_, BrowserAddress::searchPage())) open(*url);
}

void BrowserPaneModel::open(const QString& text) {
    if (!BrowserAddress::parses(text)) return;
    assign(failure_, std::optional<QString>());
    assign(currentURL_, text);
    assign(address_, text);
    load(text);
}

void BrowserPaneModel::goBack() {
    if (webView_) QMetaObject::invokeMethod(webView_, "goBack");
}

void BrowserPaneModel::goForward() {
    if (webView_) QMetaObject::invokeMethod(webView_, "goForward");
}

void BrowserPaneModel::reload() {
    assign(failure_, std::optional<QString>());
    if (webView_) QMetaObject::invokeMethod(webView_, "reload");
}

void BrowserPaneModel::stop() {
    if (webView_) QMetaObject::invokeMethod(webView_, "stop");
}

void BrowserPaneModel::openInDefaultBrowser() const {
    if (BrowserAddress::parses(currentURL_)) LinkPolicy::open(QUrl(currentURL_));
}

void BrowserPaneModel::navigationStarted() {
    assign(loading_, true);
    assign(progress_, 0.0);
    requestTimer_.start();
}

void BrowserPaneModel::requestTimedOut() {
    if (!loading_) return;
    // The failure is set directly below because the report of a stopped load only ends the loading
    // state and carries no message.
    stop();
    provisionalNavigationFailed(timedOutText);
}

void BrowserPaneModel::navigationFinished(const QString& url, const QString& pageTitle, bool canGoBack,
                                          bool canGoForward) {
    requestTimer_.stop();
    assign(loading_, false);
    assign(failure_, std::optional<QString>());
    // An empty address keeps the previous one in both fields.
    if (!url.isEmpty()) {
        assign(currentURL_, url);
        assign(address_, url);
    }
    // Read after currentURL_ is updated, so the fallback title belongs to the new page. An address
    // without a host comes back whole, which leaves "Browser" for an empty currentURL_.
    const QString shownHost = host();
    assign(title_, !pageTitle.isEmpty() ? pageTitle : !shownHost.isEmpty() ? shownHost : QStringLiteral("Browser"));
    assign(canGoBack_, canGoBack);
    assign(canGoForward_, canGoForward);
}

void BrowserPaneModel::navigationEnded(bool stillLoading) {
    // When the next load has already replaced the stopped one, the timer goes on running for it.
    if (!stillLoading) requestTimer_.stop();
    assign(loading_, stillLoading);
}

void BrowserPaneModel::provisionalNavigationFailed(const QString& message) {
    requestTimer_.stop();
    assign(loading_, false);
    // currentURL_ stays as it is, so nothingOnTitle can still name the address that failed.
    assign(failure_, std::optional<QString>(message));
    assign(title_, QStringLiteral("Browser"));
}

void BrowserPaneModel::setProgress(double progress) {
    // Compared before progress_ is overwritten. A repeated value, such as 0.3 after 0.3, does not
    // extend the time a stalled load has left.
    if (loading_ && progress != progress_) requestTimer_.start();
    assign(progress_, progress);
}

void BrowserPaneModel::setPageTitle(const QString& pageTitle) {
    if (!pageTitle.isEmpty()) assign(title_, pageTitle);
}
