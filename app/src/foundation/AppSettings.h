#pragma once

#include <QFont>
#include <QObject>
#include <QStringList>
#include <QUrl>
#include <QVariant>
#include <QtQml/qqmlregistration.h>
#include <memory>
#include <optional>

class CoreClient;
class QJSEngine;
class QQmlEngine;
class QSettings;
struct AuthStatus;
struct EngineInfo;

// The one store of the user's preferences, in the "app.ormiva.mac" defaults domain
// under "qv." keys. A missing key, or a value of another type, reads as the key's
// default; every assignment is stored at once, and holds for the run also when it could not
// be written (`saveFailure` says why). The store also carries the page flags of the main
// window, the onboarding marker file and the recent folders.
class AppSettings : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

    Q_PROPERTY(QString appearance READ appearance WRITE setAppearance NOTIFY preferencesChanged)
    Q_PROPERTY(QString defaultEngine READ defaultEngine WRITE setDefaultEngine NOTIFY preferencesChanged)
    Q_PROPERTY(QString defaultMode READ defaultMode WRITE setDefaultMode NOTIFY preferencesChanged)
    Q_PROPERTY(double idleStopMinutes READ idleStopMinutes WRITE setIdleStopMinutes NOTIFY preferencesChanged)
    Q_PROPERTY(bool localAPI READ localAPI WRITE setLocalAPI NOTIFY preferencesChanged)
    Q_PROPERTY(bool kelvaranTools READ kelvaranTools WRITE setKelvaranTools NOTIFY preferencesChanged)
    Q_PROPERTY(bool defaultWorktree READ defaultWorktree WRITE setDefaultWorktree NOTIFY preferencesChanged)
    Q_PROPERTY(bool notifyNeedsYou READ notifyNeedsYou WRITE setNotifyNeedsYou NOTIFY preferencesChanged)
    Q_PROPERTY(bool notifyDone READ notifyDone WRITE setNotifyDone NOTIFY preferencesChanged)
    Q_PROPERTY(bool notifySound READ notifySound WRITE setNotifySound NOTIFY preferencesChanged)
    Q_PROPERTY(bool crashReportsEnabled READ crashReportsEnabled WRITE setCrashReportsEnabled NOTIFY preferencesChanged)
    Q_PROPERTY(double terminalFontSize READ terminalFontSize WRITE setTerminalFontSize NOTIFY preferencesChanged)
    Q_PROPERTY(QString terminalFont READ terminalFont WRITE setTerminalFont NOTIFY preferencesChanged)
    Q_PROPERTY(
        double terminalLineSpacing READ terminalLineSpacing WRITE setTerminalLineSpacing NOTIFY preferencesChanged)
    Q_PROPERTY(QString transcriptDensity READ transcriptDensity WRITE setTranscriptDensity NOTIFY preferencesChanged)
    Q_PROPERTY(QString dictationLocale READ dictationLocale WRITE setDictationLocale NOTIFY preferencesChanged)
    Q_PROPERTY(QString branchPrefix READ branchPrefix WRITE setBranchPrefix NOTIFY preferencesChanged)

    Q_PROPERTY(bool showSettings MEMBER showSettings_ NOTIFY pagesChanged)
    Q_PROPERTY(bool showUsage MEMBER showUsage_ NOTIFY pagesChanged)
    Q_PROPERTY(bool showInbox MEMBER showInbox_ NOTIFY pagesChanged)
    Q_PROPERTY(bool showDelegations MEMBER showDelegations_ NOTIFY pagesChanged)
    Q_PROPERTY(bool showPrompts MEMBER showPrompts_ NOTIFY pagesChanged)

    // null while nothing was ever decided, else true or false.
    Q_PROPERTY(
        QVariant onboardingDone READ onboardingDoneValue WRITE setOnboardingDoneValue NOTIFY onboardingDoneChanged)
    Q_PROPERTY(QStringList recentFolders READ recentFolders WRITE setRecentFolders NOTIFY recentFoldersChanged)
    // "Settings cannot be saved: " and why, while the preferences cannot be written; else empty.
    Q_PROPERTY(QString saveFailure READ saveFailure NOTIFY saveFailureChanged)

public:
    enum class PaneTarget { terminal, chat };
    Q_ENUM(PaneTarget)

    // The engine of the pane opened last, by its binary name, and the kind of that pane.
    struct LastPane {
        QString engine;
        PaneTarget target;
        bool operator==(const LastPane&) const = default;
    };

    static constexpr int recentFoldersLimit = 8;

    // The store keeps its onboarding marker in the given data directory.
    explicit AppSettings(const QString& dataDir, QObject* parent = nullptr);
    ~AppSettings() override;

    static AppSettings* create(QQmlEngine*, QJSEngine*);
    // The data directory the store was made for.
    QString dataDir() const { return dataDir_; }

    QString appearance() const;
    void setAppearance(const QString& value);
    QString defaultEngine() const;
    void setDefaultEngine(const QString& value);
    QString defaultMode() const;
    void setDefaultMode(const QString& value);
    double idleStopMinutes() const;
    void setIdleStopMinutes(double value);
    bool localAPI() const;
    void setLocalAPI(bool value);
    bool kelvaranTools() const;
    void setKelvaranTools(bool value);
    bool defaultWorktree() const;
    void setDefaultWorktree(bool value);
    bool notifyNeedsYou() const;
    void setNotifyNeedsYou(bool value);
    bool notifyDone() const;
    void setNotifyDone(bool value);
    bool notifySound() const;
    void setNotifySound(bool value);
    bool crashReportsEnabled() const;
    void setCrashReportsEnabled(bool value);
    double terminalFontSize() const;
    void setTerminalFontSize(double value);
    QString terminalFont() const;
    void setTerminalFont(const QString& value);
    double terminalLineSpacing() const;
    void setTerminalLineSpacing(double value);
    QString transcriptDensity() const;
    void setTranscriptDensity(const QString& value);
    QString dictationLocale() const;
    void setDictationLocale(const QString& value);
    QString branchPrefix() const;
    void setBranchPrefix(const QString& value);

    std::optional<bool> onboardingDone() const { return onboardingDone_; }
    void setOnboardingDone(std::optional<bool> value);
    QStringList recentFolders() const { return recentFolders_; }
    void setRecentFolders(const QStringList& folders);
    QString saveFailure() const;

    Q_INVOKABLE void closePages();
    Q_INVOKABLE void noteRecentFolder(const QString& path);
    // The terminal panes' font: the system monospaced font for "system", else the
    // font of that name, else the regular face of the family of that name, else
    // the system monospaced font.
    QFont terminalNSFont() const;

    // The feedback mail; defined with what it reads and raises, in window/FeedbackMail.cpp.
    // Composes the feedback mail, with the engines the client found and their sign-in
    // states, and opens it in the default mail application; failures raise an error toast.
    void sendFeedback(const CoreClient& client) const;

    enum class SignIn { signedIn, signedOut, unknown };
    // "<name>: installed, " and the sign-in state; none means the probe is still running.
    static QString engineFeedbackText(const QString& displayName, std::optional<SignIn> signIn);
    // One text per known engine that `engines` holds, in the known engines' order, with
    // its sign-in state from `auth` (by binary name).
    static QStringList engineFeedbackTexts(const QList<EngineInfo>& engines, const QMap<QString, AuthStatus>& auth);
    // The mailto link of the feedback mail, with this system's name and version.
    static QUrl feedbackMail(const QString& address, const QString& version, const QString& build,
                             const QStringList& engineTexts, bool crashReports);
    static QString operatingSystemLine();

    // Readers for code off the main thread or before the store exists.
    static bool kelvaranToolsValue();
    // The stored "qv.defaultMode" text ("supervised" when none).
    static QString defaultModeValue();
    static double idleStopMinutesValue();
    static bool localAPIValue();
    static std::optional<LastPane> lastPane();
    static void setLastPane(const std::optional<LastPane>& lastPane);
    static PaneTarget paneTarget(const QString& engineBinaryName);
    static void setPaneTarget(PaneTarget target, const QString& engineBinaryName);
    static std::optional<QString> feedbackAddress();

signals:
    void preferencesChanged();
    void pagesChanged();
    void onboardingDoneChanged();
    void recentFoldersChanged();
    void saveFailureChanged();

private:
    QVariant onboardingDoneValue() const;
    void setOnboardingDoneValue(const QVariant& value);
    QVariant stored(const char* key) const;
    void store(const char* key, const QVariant& value);
    QString markerPath() const;

    QString dataDir_;
    std::unique_ptr<QSettings> defaults_;
    bool showSettings_ = false;
    bool showUsage_ = false;
    bool showInbox_ = false;
    bool showDelegations_ = false;
    bool showPrompts_ = false;
    std::optional<bool> onboardingDone_;
    QStringList recentFolders_;
};
