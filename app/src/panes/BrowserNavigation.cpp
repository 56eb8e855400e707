#include "panes/BrowserNavigation.h"

#include <QQuickItem>
#include <QUrl>
// The engine's load statuses and error domains only: nothing here calls into the engine.
#include <QWebEngineLoadingInfo>

#include "panes/BrowserAddress.h"
#include "panes/BrowserPaneModel.h"

BrowserNavigation::BrowserNavigation(BrowserPaneModel* model) : QObject(model), model_(model) {}

void BrowserNavigation::observe(QQuickItem* webView) {
    webView_ = webView;
    // The web view's item type is not public C++: its signals are reached by name, and its
    // loads are reported in plain values (see BrowserEngineView.qml).
    connect(webView, SIGNAL(loadReported(int, int, QString)), this, SLOT(loadReported(int, int, QString)));
    connect(webView, SIGNAL(loadProgressChanged()), this, SLOT(progressChanged()));
    connect(webView, SIGNAL(titleChanged()), this, SLOT(titleChanged()));
}

void BrowserNavigation::loadReported(int status, int errorDomain, const QString& errorString) {
    if (!model_ || !webView_) return;
    switch (static_cast<QWebEngineLoadingInfo::LoadStatus>(status)) {
        case QWebEngineLoadingInfo::LoadStartedStatus: model_->navigationStarted(); break;
        case QWebEngineLoadingInfo::LoadSucceededStatus: {
            const QString url = webView_->property("url").toUrl().toString();
            model_->navigationFinished(url, BrowserAddress::pageTitle(webView_->property("title").toString(), url),
                                       webView_->property("canGoBack").toBool(),
                                       webView_->property("canGoForward").toBool());
            break;
        }
        // A stopped load was cancelled, by the user or by the next one: only the
        // loading state follows the web view.
        case QWebEngineLoadingInfo::LoadStoppedStatus:
            model_->navigationEnded(webView_->property("loading").toBool());
            break;
        case QWebEngineLoadingInfo::LoadFailedStatus:
            // An HTTP error status comes with its page: the load failed after commit.
            if (errorDomain == QWebEngineLoadingInfo::HttpStatusCodeDomain)
                model_->navigationEnded();
            else
                model_->provisionalNavigationFailed(errorString);
            break;
    }
}

void BrowserNavigation::progressChanged() {
    if (model_ && webView_) model_->setProgress(webView_->property("loadProgress").toInt() / 100.0);
}

void BrowserNavigation::titleChanged() {
    if (!model_ || !webView_) return;
    model_->setPageTitle(BrowserAddress::pageTitle(webView_->property("title").toString(),
                                                   webView_->property("url").toUrl().toString()));
}
