#include "panes/BrowserNavigation.h"

#include <QQuickItem>
#include <QUrl>
#include <QWebEngineLoadingInfo>

#include "panes/BrowserAddress.h"
#include "panes/BrowserPaneModel.h"

BrowserNavigation::BrowserNavigation(BrowserPaneModel* model) : QObject(model), model_(model) {}

void BrowserNavigation::observe(QQuickItem* webView) {
    webView_ = webView;
    // The web view's item type is not public C++: its signals are reached by name.
    connect(webView, SIGNAL(loadingChanged(QWebEngineLoadingInfo)), this, SLOT(loadingChanged(QWebEngineLoadingInfo)));
    connect(webView, SIGNAL(loadProgressChanged()), this, SLOT(progressChanged()));
    connect(webView, SIGNAL(titleChanged()), this, SLOT(titleChanged()));
}

void BrowserNavigation::loadingChanged(const QWebEngineLoadingInfo& info) {
    if (!model_ || !webView_) return;
    switch (info.status()) {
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
            if (info.errorDomain() == QWebEngineLoadingInfo::HttpStatusCodeDomain)
                model_->navigationEnded();
            else
                model_->provisionalNavigationFailed(info.errorString());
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
