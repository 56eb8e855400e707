#pragma once

#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>
#include <optional>

#include "localserver/LocalCLI.h"

class AppSettings;
class CoreClient;
class Updater;

// The state of one showing of the settings page: the chosen section, the engines whose login
// steps are unfolded and the command-line tool's installer, made with the page and dropped with
// it; and what the forms read of the core client (engines, sign-in states, open workspaces) and
// do through it. The preferences themselves stay in AppSettings. Main thread only.
class SettingsPage : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_MOC_INCLUDE("coreclient/CoreClient.h")
    Q_MOC_INCLUDE("foundation/AppSettings.h")
    Q_MOC_INCLUDE("updates/Updater.h")
    Q_PROPERTY(CoreClient* client READ client WRITE setClient NOTIFY clientChanged)
    Q_PROPERTY(AppSettings* settings READ settings WRITE setSettings NOTIFY settingsChanged)
    // The software updater the preferences hold, which the Updates group shows and drives.
    Q_PROPERTY(Updater* updater READ updater NOTIFY settingsChanged)
    Q_PROPERTY(QString section READ section WRITE setSection NOTIFY sectionChanged)
    Q_PROPERTY(QStringList loginSteps READ loginSteps NOTIFY loginStepsChanged)
    Q_PROPERTY(LocalCLI* localCLI READ localCLI CONSTANT)
    // {binaryName, displayName, engineCase, symbol, binaryPath, chat, auth ("checking",
    // "signedIn", "signedOut", "unknown"), authDetail, loginHint}, in the core's order.
    Q_PROPERTY(QVariantList detectedEngines READ detectedEngines NOTIFY enginesChanged)
    // {binaryName, displayName, engineCase, symbol, detail} of the known engines not found.
    Q_PROPERTY(QVariantList missingEngines READ missingEngines NOTIFY enginesChanged)
    Q_PROPERTY(bool hasWorkspaces READ hasWorkspaces NOTIFY workspacesChanged)

public:
    // The sections in list order: {name, symbol}.
    Q_INVOKABLE static QVariantList sections();

    // With the installer of the running user's home and this executable's companion.
    explicit SettingsPage(QObject* parent = nullptr);
    // With its own installer (other paths), which the page keeps.
    SettingsPage(LocalCLI* localCLI, QObject* parent);

    CoreClient* client() const { return client_; }
    void setClient(CoreClient* client);
    AppSettings* settings() const { return settings_; }
    void setSettings(AppSettings* settings);
    Updater* updater() const;
    QString section() const { return section_; }
    // Takes only the names of the sections; any other text changes nothing.
    void setSection(const QString& section);
    QStringList loginSteps() const;
    LocalCLI* localCLI() const { return localCLI_; }
    QVariantList detectedEngines() const;
    QVariantList missingEngines() const;
    bool hasWorkspaces() const;

    Q_INVOKABLE void toggleLoginSteps(const QString& binaryName);
    Q_INVOKABLE void refreshAuth(const QString& binaryName);
    // Reads the tool's link again (and, the first time, checks the login shell's PATH).
    Q_INVOKABLE void refreshTool();
    // Marks the onboarding pending; with no workspace open the page closes so it shows at once,
    // otherwise a toast says it shows at the next launch.
    Q_INVOKABLE void showOnboardingAgain();
    // The application's connector store, which the Connectors section shows.
    Q_INVOKABLE static QObject* sharedConnectors();
    // Opens the desktop's notification settings, when it has a program for them.
    Q_INVOKABLE static void openSystemNotificationSettings();

signals:
    void clientChanged();
    void settingsChanged();
    void sectionChanged();
    void loginStepsChanged();
    void enginesChanged();
    void workspacesChanged();

private:
    QPointer<CoreClient> client_;
    QPointer<AppSettings> settings_;
    QString section_ = QStringLiteral("General");
    QSet<QString> loginSteps_;
    LocalCLI* localCLI_;
};
