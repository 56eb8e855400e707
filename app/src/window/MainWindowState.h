#pragma once

#include <QObject>
#include <QPointer>
#include <QRectF>
#include <QString>
#include <QUrl>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>
#include <optional>

#include "boundary/BoundaryRecords.h"
#include "coreclient/CoreClient.h"
#include "delegation/DelegationStore.h"
#include "design/DropdownController.h"
#include "design/ToastCenter.h"
#include "inbox/InboxStore.h"
#include "lanes/LaneStore.h"
#include "sessionrecords/SessionPreset.h"
#include "sessions/NewSessionSheet.h"
#include "updates/Updater.h"

class AgentStore;
class AppSettings;
class CommandBar;
class MenuCommands;

// What the main window shows and which of its sheets is up: the page or mode view, the
// onboarding, the four modal layers and the window's toasts. The lasting state stays in the
// stores; this holds only the window's own. Main thread only.
class MainWindowState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The application entry makes the main window's state")
    Q_MOC_INCLUDE("window/CommandBar.h")
    Q_MOC_INCLUDE("window/MenuCommands.h")
    Q_PROPERTY(QString page READ page NOTIFY pageChanged)
    Q_PROPERTY(bool hasSelectedWorkspace READ hasSelectedWorkspace NOTIFY pageChanged)
    Q_PROPERTY(QString selectedWorkspaceId READ selectedWorkspaceIdText NOTIFY pageChanged)
    Q_PROPERTY(QString selectedWorkspacePath READ selectedWorkspacePath NOTIFY pageChanged)
    Q_PROPERTY(bool onboarding READ onboarding NOTIFY onboardingChanged)
    Q_PROPERTY(bool showCommandBar READ showCommandBar WRITE setShowCommandBar NOTIFY modalsChanged)
    Q_PROPERTY(bool showNewLane READ showNewLane WRITE setShowNewLane NOTIFY modalsChanged)
    Q_PROPERTY(NewSessionSheet* newSession READ newSession NOTIFY newSessionChanged)
    Q_PROPERTY(bool showNewAgent READ showNewAgent NOTIFY modalsChanged)
    Q_PROPERTY(bool showDelegate READ showDelegate NOTIFY modalsChanged)
    // The DelegatePrefill the Delegate sheet is shown with; invalid while none is up.
    Q_PROPERTY(QVariant delegatePrefill READ delegatePrefill NOTIFY modalsChanged)
    Q_PROPERTY(DelegationStore* delegations READ delegations NOTIFY delegationsChanged)
    // The named agents' store, once the application has one.
    Q_PROPERTY(QObject* agents READ agentsObject NOTIFY agentsChanged)
    // The routine store, once the application has one.
    Q_PROPERTY(QObject* routines READ routines NOTIFY routinesChanged)
    // The one inbox, once the application has it.
    Q_PROPERTY(InboxStore* inbox READ inbox NOTIFY inboxChanged)
    Q_PROPERTY(CommandBar* commandBar READ commandBar CONSTANT)
    Q_PROPERTY(MenuCommands* menuCommands READ menuCommands CONSTANT)
    Q_PROPERTY(bool modalPresented READ modalPresented NOTIFY modalsChanged)
    Q_PROPERTY(ToastCenter* toasts READ toasts CONSTANT)
    Q_PROPERTY(Updater* updater READ updater CONSTANT)
    Q_PROPERTY(LaneStore* laneStore READ laneStore CONSTANT)
    Q_PROPERTY(CoreClient* client READ client CONSTANT)
    Q_PROPERTY(QVariantMap creationControl READ creationControl NOTIFY pageChanged)
    Q_PROPERTY(QString windowTitle READ windowTitle NOTIFY windowTitleChanged)

public:
    MainWindowState(CoreClient& client, LaneStore& store, AppSettings& settings, QObject* parent = nullptr);

    // The page under the top bar: "settings", "usage", "inbox", "delegations", "prompts", or
    // with none open the mode's view: "agents", "code", "chat", else "welcome" (none while a
    // saved session is still to come back).
    QString page() const;
    // The open workspace the lane store has selected; none when its id names no open one.
    std::optional<WorkspaceInfo> selectedWorkspace() const;
    bool hasSelectedWorkspace() const { return selectedWorkspace().has_value(); }
    QString selectedWorkspacePath() const;

    bool onboarding() const { return onboarding_; }
    // A returning user's session comes back just after the first frame: until it has, that
    // frame shows no page rather than the welcome page it would replace at once.
    void setSessionPending(bool pending);
    bool showCommandBar() const { return showCommandBar_; }
    void setShowCommandBar(bool shown);
    bool showNewLane() const { return showNewLane_; }
    void setShowNewLane(bool shown);
    // The New-session sheet while it is shown: a new one for each showing.
    NewSessionSheet* newSession() const { return newSession_; }
    bool showNewAgent() const { return showNewAgent_; }
    bool showDelegate() const { return delegatePrefill_.isValid(); }
    QVariant delegatePrefill() const { return delegatePrefill_; }
    DelegationStore* delegations() const { return delegations_; }
    // The sidebar and the palette read these too.
    void setDelegations(DelegationStore* delegations);
    AgentStore* agents() const;
    void setAgents(AgentStore* agents);
    QObject* routines() const { return routines_; }
    void setRoutines(QObject* routines);
    InboxStore* inbox() const { return inbox_; }
    void setInbox(InboxStore* inbox);
    CommandBar* commandBar() const { return commandBar_; }
    MenuCommands* menuCommands() const { return menuCommands_; }
    bool modalPresented() const { return showCommandBar_ || showNewLane_ || showNewAgent_ || showDelegate(); }
    // The preset the next New-session sheet opens with.
    const std::optional<SessionPreset>& launchPreset() const { return launchPreset_; }

    ToastCenter* toasts() const { return toasts_; }
    // The preferences' software updater, which the top bar, the menu and the settings act on.
    Updater* updater() const { return Updater::of(settings_); }
    LaneStore* laneStore() const { return &store_; }
    CoreClient* client() const { return &client_; }

    // Decides, each time the window comes on screen, whether the onboarding replaces the
    // window: never after a launch with "--workspace" folders or once the marker says done;
    // without a marker, only when layout.json lists no workspace.
    Q_INVOKABLE void decideOnboarding();
    // The onboarding's end: it has marked itself done.
    Q_INVOKABLE void finishOnboarding();

    // The dismiss actions of the four modal layers.
    Q_INVOKABLE void dismissCommandBar();
    Q_INVOKABLE void dismissNewSession();
    Q_INVOKABLE void dismissDelegate();
    Q_INVOKABLE void dismissNewAgent();

    // The folder the user chose in the "Add Workspace" panel: opened in the background, then
    // remembered, selected, expanded and saved; a failure changes nothing (the core client
    // publishes the error).
    Q_INVOKABLE void addWorkspace(const QUrl& folder);
    // Where the "Add Workspace" panel first opens: the home folder.
    Q_INVOKABLE QUrl panelFolder() const;
    // Opens the folder as a workspace (or finds it open) and selects it.
    void openFolder(const QString& path);

    // The top bar's controls.
    Q_INVOKABLE void chooseMode(const QString& mode);
    Q_INVOKABLE void chooseGridLayout(const QString& layout);
    // Flips what the user sees: light while the window is dark, else dark.
    Q_INVOKABLE void toggleAppearance(bool dark);
    // The creation control of the current mode: {"kind": "newAgent", "newPane" or
    // "newSession", "symbol", "help"}.
    QVariantMap creationControl() const;
    // "Ormiva", with the badge's count while decisions wait.
    QString windowTitle() const;
    // The grid layouts in menu order: {"id" (new each call), "layout", "title", "detail", "symbol"}.
    Q_INVOKABLE static QVariantList layoutChoices();
    // The new-pane menu of the selected workspace, in the folder of its focused pane (else
    // its own), next to that pane.
    Q_INVOKABLE void openNewPaneMenu(DropdownController* dropdown, const QRectF& anchor);

signals:
    void pageChanged();
    void onboardingChanged();
    void modalsChanged();
    void newSessionChanged();
    void windowTitleChanged();
    void delegationsChanged();
    void agentsChanged();
    void routinesChanged();
    void inboxChanged();
    // "qv.openWorkspace": the view opens the folder panel.
    void workspaceChooserRequested();
    // "qv.localAPIFocus": the view brings the window to the front.
    void raiseRequested();
    // "qv.quit": the view closes the window, as its close button does.
    void quitRequested();

private:
    // The command observers (MainWindowStateObservers.cpp).
    void observe(const QString& name, const QVariant& object);
    // "qv.delegate": a prefill as it is, a lane's id as that chat's, else the selected workspace's.
    void requestDelegate(const QVariant& object);
    void observeFocusCommand(const QString& name, const QVariant& object);
    void observeCreationCommand(const QString& name, const QVariant& object);
    void cycleLane(int step);
    void newLaneForMode();
    // The New-session sheet for the selected workspace; the folder panel without one.
    void openNewSession();
    void togglePage(const char* flag);
    void clearForLocalAPI();
    // The folder new panes open in: the focused pane's, else the workspace's.
    QString paneFolder(const WorkspaceInfo& workspace) const;
    void showError(const QString& title, const QString& body);
    void showCoreError();
    void showSaveFailure();
    void setOnboarding(bool shown);
    // Makes the New-session sheet when it comes up, and lets it go when it closes.
    void followNewSession();
    QString selectedWorkspaceIdText() const;
    // The page of Code and Chat mode with no workspace selected.
    QString withoutWorkspace() const;
    QObject* agentsObject() const;

    CoreClient& client_;
    LaneStore& store_;
    AppSettings& settings_;
    ToastCenter* toasts_;
    CommandBar* commandBar_;
    MenuCommands* menuCommands_;
    bool onboarding_ = false;
    bool saveFailureShown_ = false;
    bool sessionPending_ = false;
    bool showCommandBar_ = false;
    bool showNewLane_ = false;
    bool showNewAgent_ = false;
    // A DelegatePrefill while the Delegate sheet is up, else invalid.
    QVariant delegatePrefill_;
    QPointer<DelegationStore> delegations_;
    QPointer<AgentStore> agents_;
    QPointer<QObject> routines_;
    QPointer<InboxStore> inbox_;
    std::optional<SessionPreset> launchPreset_;
    QPointer<NewSessionSheet> newSession_;
};
