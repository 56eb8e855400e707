#pragma once

#include <QObject>
#include <QPointer>
#include <QQuickItem>
#include <QString>
#include <QTimer>
#include <QtQml/qqmlregistration.h>
#include <optional>

class BrowserNavigation;
class QQmlEngine;

// One browser pane: the address field's text, what the page reports (address, title,
// history, progress, failure) and the pane's web view. The web view belongs to the model,
// not to a view, so the page stays loaded while the pane is off screen. Main thread only.
class BrowserPaneModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("A browser pane's model is made by its lane")
    Q_PROPERTY(QString id READ id CONSTANT)
    Q_PROPERTY(QString address READ address WRITE setAddress NOTIFY changed)
    Q_PROPERTY(QString currentURL READ currentURL NOTIFY changed)
    Q_PROPERTY(QString title READ title NOTIFY changed)
    Q_PROPERTY(bool canGoBack READ canGoBack NOTIFY changed)
    Q_PROPERTY(bool canGoForward READ canGoForward NOTIFY changed)
    Q_PROPERTY(bool loading READ loading NOTIFY changed)
    Q_PROPERTY(double progress READ progress NOTIFY changed)
    Q_PROPERTY(bool hasFailure READ hasFailure NOTIFY changed)
    Q_PROPERTY(QString failure READ failureText NOTIFY changed)
    Q_PROPERTY(QString host READ host NOTIFY changed)
    // The host is a local development server (localhost, 127.0.0.1, *.localhost).
    Q_PROPERTY(bool localHost READ localHost NOTIFY changed)
    // "network" for a local host, "lock" for https, else "globe".
    Q_PROPERTY(QString addressSymbol READ addressSymbol NOTIFY changed)
    // "Nothing on <host>[:<port>]".
    Q_PROPERTY(QString nothingOnTitle READ nothingOnTitle NOTIFY changed)

public:
    // A load that gets no answer for this long fails; the failure text is the platform's.
    static constexpr int requestTimeoutMs = 60000;
    static inline const QString timedOutText = QStringLiteral("The request timed out.");

    explicit BrowserPaneModel(QString url, QObject* parent = nullptr);
    ~BrowserPaneModel() override;

    QString id() const { return id_; }
    QString address() const { return address_; }
    void setAddress(const QString& address);
    QString currentURL() const { return currentURL_; }
    QString title() const { return title_; }
    bool canGoBack() const { return canGoBack_; }
    bool canGoForward() const { return canGoForward_; }
    bool loading() const { return loading_; }
    double progress() const { return progress_; }
    std::optional<QString> failure() const { return failure_; }
    bool hasFailure() const { return failure_.has_value(); }
    QString failureText() const { return failure_.value_or(QString()); }
    QString host() const;
    bool localHost() const;
    QString addressSymbol() const;
    QString nothingOnTitle() const;
    QQuickItem* webView() const { return webView_; }

    // Creates the pane's web view in `engine` (once) and starts loading `currentURL`.
    QQuickItem* makeWebView(QQmlEngine* engine);
    // Opens what the address field holds: an address, a host, or a web search.
    Q_INVOKABLE void submit();
    // Opens an address; text that is not one is ignored.
    Q_INVOKABLE void open(const QString& text);
    // The toolbar's actions; none does anything before the web view exists.
    Q_INVOKABLE void goBack();
    Q_INVOKABLE void goForward();
    // Clears the failure, then loads the page again.
    Q_INVOKABLE void reload();
    Q_INVOKABLE void stop();
    // Opens the current address in the desktop's browser (http and https only).
    Q_INVOKABLE void openInDefaultBrowser() const;

    // What the web view reports, applied by its navigation observer.
    void navigationStarted();
    void navigationFinished(const QString& url, const QString& pageTitle, bool canGoBack, bool canGoForward);
    // A load that failed after its page was committed only ends the loading state.
    void navigationEnded(bool stillLoading = false);
    void provisionalNavigationFailed(const QString& message);
    void setProgress(double progress);
    // An empty title changes nothing.
    void setPageTitle(const QString& pageTitle);
    // The time a load may go without progress before it fails; tests shorten it.
    void setRequestTimeout(int milliseconds) { requestTimer_.setInterval(milliseconds); }

signals:
    void changed();

private:
    template <typename T>
    void assign(T& field, const T& value) {
        if (field == value) return;
        field = value;
        emit changed();
    }
    void load(const QString& url);
    void requestTimedOut();

    const QString id_;
    QString address_;
    QString currentURL_;
    QString title_ = QStringLiteral("Browser");
    bool canGoBack_ = false;
    bool canGoForward_ = false;
    bool loading_ = false;
    double progress_ = 0;
    std::optional<QString> failure_;
    QPointer<QQuickItem> webView_;
    BrowserNavigation* navigation_;
    // Runs while a load waits for an answer; every step of progress starts it again.
    QTimer requestTimer_;
};
