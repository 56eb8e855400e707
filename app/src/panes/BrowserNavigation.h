#pragma once

#include <QObject>
#include <QPointer>

class BrowserPaneModel;
class QQuickItem;

// Carries what a browser pane's web view reports (loads started, finished and failed,
// progress, title) to its model. It refers to the model weakly: reports that come after
// the model is gone change nothing.
class BrowserNavigation : public QObject {
    Q_OBJECT
public:
    explicit BrowserNavigation(BrowserPaneModel* model);

    void observe(QQuickItem* webView);

private slots:
    // A load's status and error domain as the web engine numbers them, and its error text.
    void loadReported(int status, int errorDomain, const QString& errorString);
    void progressChanged();
    void titleChanged();

private:
    QPointer<BrowserPaneModel> model_;
    QPointer<QQuickItem> webView_;
};
