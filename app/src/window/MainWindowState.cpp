/*
 * Keeps the page, sheet and toast state that the main window binds to, and turns changes in the
 * core client, the lane store and the settings into signals about it. The page and the selected
 * workspace are not stored but worked out from those sources on each read, so a change there needs
 * only pageChanged. The modal layers hang on flags and a prefill announced by modalsChanged, whose
 * handlers show or hide the palette and make or drop the New-session sheet. Opening a folder is
 * asynchronous: its result reaches the stores in a callback.
 */
#include "window/MainWindowState.h"

#include <QUuid>
#include <utility>

#include "agents/AgentStore.h"
#include "chatstate/ThreadState.h"
#include "coreclient/CoreClient.h"
#include "delegation/DelegatePrefill.h"
#include "design/ToastCenter.h"
#include "foundation/AppPaths.h"
#include "foundation/AppSettings.h"
#include "foundation/CommandBus.h"
#include "foundation/DialogPath.h"
#include "foundation/DockBadge.h"
#include "foundation/UserDefaults.h"
#include "lanes/Lane.h"
#include "lanes/LaneStore.h"
#include "sessionrecords/LayoutRecord.h"
#include "sessionrecords/SessionPresets.h"
#include "sessions/PromptStore.h"
#include "window/CommandBar.h"
#include "window/MenuCommands.h"
#include "window/NeedsYouToasts.h"

// The palette gets callbacks instead of a pointer to this object: one opens the New-session sheet,
// the other lowers the flag that shows the palette.
MainWindowState::MainWindowState(CoreClient& client, LaneStore& store, AppSettings& settings, QObject* parent)
    : QObject(parent), client_(client), store_(store), settings_(settings), toasts_(new ToastCenter(this)),
      commandBar_(new CommandBar(
          {.client = &client,
           .store = &store,
           .settings = &settings,
           .prompts = &PromptStore::shared(),
           .newSession = [this] { openNewSession(); }},
          [this] { setShowCommandBar(false); }, this)),
      menuCommands_(new MenuCommands(client, store, settings, this)) {
    // Both handlers compare the flags with what is up, so a method that changes a modal flag must
    // set its final values before it emits modalsChanged.
    connect(this, &MainWindowState::modalsChanged, this, [this] { commandBar_->setShown(showCommandBar_); });
    connect(this, &MainWindowState::modalsChanged, this, &MainWindowState::followNewSession);
    // The palette offers one launch row per stored preset.
    const auto followPresets = [this] { commandBar_->sources().presets = SessionPresets::shared().presets(); };
    // The signal tells only of later changes, so the presets already stored are copied in by hand
    // once.
    followPresets();
    connect(&SessionPresets::shared(), &SessionPresets::presetsChanged, this, followPresets);
    toasts_->observe(CommandBus::shared());
    // Parented to this object, which deletes it; no pointer to it is needed here.
    new NeedsYouToasts(*toasts_, store_, this);
    connect(&CommandBus::shared(), &CommandBus::posted, this, &MainWindowState::observe);
    connect(&client_, &CoreClient::lastErrorChanged, this, &MainWindowState::showCoreError);
    connect(&settings_, &AppSettings::saveFailureChanged, this, &MainWindowState::showSaveFailure);
    // A write may have failed before the connection above was made, so the present state is
    // checked once.
    showSaveFailure();
    for (auto signal : {&LaneStore::modeChanged, &LaneStore::selectedWorkspaceIdChanged})
        connect(&store_, signal, this, &MainWindowState::pageChanged);
    // The selected workspace is looked up in the client's list, so a workspace opening or closing
    // can change the page even while the selected id stays the same.
    connect(&client_, &CoreClient::workspacesChanged, this, &MainWindowState::pageChanged);
    connect(&settings_, &AppSettings::pagesChanged, this, &MainWindowState::pageChanged);
    connect(&DockBadge::shared(), &DockBadge::countChanged, this, &MainWindowState::windowTitleChanged);
    connect(&store_, &LaneStore::modeChanged, this, [this] { setShowCommandBar(false); });
    // A session that did not start opens the sheet again with what was chosen and typed, once
    // the sheet that started it has closed (a start can fail before its sheet is dismissed).
    connect(&store_, &LaneStore::sessionNotStarted, this, [this](const SessionPreset& preset) {
        QMetaObject::invokeMethod(
            this,
            [this, preset] {
                // Tested when the queued call runs, not when the start failed: a sheet that is up
                // by then keeps its contents and the failed preset is not posted.
                if (newSession_) return;
                CommandBus::shared().post(QLatin1String(CommandBus::launchPreset), QVariant::fromValue(preset));
            },
            Qt::QueuedConnection);
    });
    // A lane taking focus closes the pages about other work; Settings and Usage stay.
    connect(&store_, &LaneStore::focusedLaneIdChanged, this, [this] {
        // The flags are found by property name at run time, so these strings must match the
        // property names in AppSettings; a wrong one reads as false without an error.
        for (const char* flag : {"showInbox", "showDelegations", "showPrompts"})
            if (settings_.property(flag).toBool()) settings_.setProperty(flag, false);
    });
    connect(&settings_, &AppSettings::onboardingDoneChanged, this, [this] {
        // Only a stored false counts. An unset marker compares unequal to it and is left to
        // decideOnboarding().
        if (settings_.onboardingDone() == std::optional<bool>(false) && client_.workspaces().isEmpty())
            setOnboarding(true);
    });
}

// The first flag that is set wins, so the order of the list is a ranking: with showSettings and
// showInbox both true the page is "settings". The mode counts only when no flag is set.
QString MainWindowState::page() const {
    // Skipping four characters drops "show": "showUsage" becomes "Usage", then "usage". A flag
    // added here must keep that prefix.
    for (const char* flag : {"showSettings", "showUsage", "showInbox", "showDelegations", "showPrompts"})
        if (settings_.property(flag).toBool()) return QString::fromLatin1(flag + 4).toLower();
    switch (store_.mode()) {
        case LaneStore::AppMode::agent: return QStringLiteral("agents");
        case LaneStore::AppMode::code: return hasSelectedWorkspace() ? QStringLiteral("code") : withoutWorkspace();
        case LaneStore::AppMode::chat: return hasSelectedWorkspace() ? QStringLiteral("chat") : withoutWorkspace();
    }
    // Each mode returns above, so a mode added to AppMode needs its own case; reaching this line
    // is undefined behaviour.
    Q_UNREACHABLE();
}

QString MainWindowState::withoutWorkspace() const { return sessionPending_ ? QString() : QStringLiteral("welcome"); }

void MainWindowState::setSessionPending(bool pending) {
    if (sessionPending_ == pending) return;
    sessionPending_ = pending;
    emit pageChanged();
}

// Returns a copy, which stays valid when the client's list changes. A selected id whose workspace
// is no longer in the list gives none, just as no id does.
std::optional<WorkspaceInfo> MainWindowState::selectedWorkspace() const {
    const std::optional<QString> id = store_.selectedWorkspaceId();
    if (!id) return std::nullopt;
    for (const WorkspaceInfo& workspace : client_.workspaces())
        if (workspace.id == *id) return workspace;
    return std::nullopt;
}

// Goes through the lookup rather than handing out the store's id, so the id is empty exactly when
// hasSelectedWorkspace is false.
QString MainWindowState::selectedWorkspaceIdText() const {
    const std::optional<WorkspaceInfo> workspace = selectedWorkspace();
    return workspace ? workspace->id : QString();
}

QString MainWindowState::selectedWorkspacePath() const {
    const std::optional<WorkspaceInfo> workspace = selectedWorkspace();
    return workspace ? workspace->path : QString();
}

// An unchanged value emits nothing, so the palette's close callback and the mode handler may both
// ask for a close without a second round of signals.
void MainWindowState::setShowCommandBar(bool shown) {
    if (showCommandBar_ == shown) return;
    showCommandBar_ = shown;
    emit modalsChanged();
}

// Both flags change before the one signal, so no handler sees the palette and the sheet up
// together. The sheet object is made or dropped inside that emit, before this method returns.
void MainWindowState::setShowNewLane(bool shown) {
    if (showNewLane_ == shown) return;
    showNewLane_ = shown;
    // Every sheet takes the palette's place.
    if (shown) showCommandBar_ = false;
    emit modalsChanged();
}

void MainWindowState::setOnboarding(bool shown) {
    if (onboarding_ == shown) return;
    onboarding_ = shown;
    emit onboardingChanged();
}

// The first source that gives an answer decides: launch folders, then the stored marker, then the
// saved layout. Launch folders win even over a stored false, which they overwrite with true.
void MainWindowState::decideOnboarding() {
    if (!AppPaths::launchWorkspaces().isEmpty()) {
        settings_.setOnboardingDone(true);
        return;
    }
    if (const std::optional<bool> done = settings_.onboardingDone()) {
        if (!*done) setOnboarding(true);
        return;
    }
    // Read from the file and not from the client, because the saved session comes back only after
    // the first frame and the client's list can still be empty here.
    if (LayoutRecord::savedWorkspaces(AppPaths::dataDir() + QStringLiteral("/layout.json")).isEmpty())
        setOnboarding(true);
    else
        // Someone who used the application before the onboarding existed never sees it.
        settings_.setOnboardingDone(true);
}

void MainWindowState::finishOnboarding() { setOnboarding(false); }

void MainWindowState::dismissCommandBar() { setShowCommandBar(false); }

// Brings the sheet object in line with showNewLane_. It runs on each modalsChanged, also those
// about other layers, and does nothing when flag and object already agree.
void MainWindowState::followNewSession() {
    if (showNewLane_ && !newSession_) {
        const std::optional<WorkspaceInfo> workspace = selectedWorkspace();
        if (!workspace) return;
        // The workspace, the mode and the preset are read at this moment, so launchPreset_ has to
        // be set before the flag is raised.
        newSession_ = new NewSessionSheet(
            client_, store_, settings_, *workspace, store_.mode() == LaneStore::AppMode::chat, launchPreset_,
            [this] { dismissNewSession(); }, SessionPresets::shared(), this);
        // Called before the signal, so the view first meets the sheet after appear() has run.
        newSession_->appear();
        emit newSessionChanged();
    } else if (!showNewLane_ && newSession_) {
        // The close can come from the sheet's own dismiss callback, with its code still on the
        // stack, so the deletion waits for the event loop. The pointer is cleared at once, which
        // lets a new sheet be made meanwhile.
        newSession_->deleteLater();
        newSession_ = nullptr;
        emit newSessionChanged();
    }
}

// Forgets the preset and the insertion before closing, so the next sheet does not start with them.
// setShowNewLane(false) alone leaves both in place.
void MainWindowState::dismissNewSession() {
    launchPreset_.reset();
    store_.clearSessionInsertion();
    setShowNewLane(false);
}

void MainWindowState::dismissDelegate() {
    if (!delegatePrefill_.isValid()) return;
    delegatePrefill_ = QVariant();
    emit modalsChanged();
}

void MainWindowState::setDelegations(DelegationStore* delegations) {
    if (delegations_ == delegations) return;
    delegations_ = delegations;
    commandBar_->setDelegations(delegations);
    emit delegationsChanged();
}

// Defined here because the header only forward-declares AgentStore, and turning the guarded
// pointer into these types needs the complete class.
AgentStore* MainWindowState::agents() const { return agents_; }
QObject* MainWindowState::agentsObject() const { return agents_; }

void MainWindowState::setAgents(AgentStore* agents) {
    if (agents_ == agents) return;
    agents_ = agents;
    commandBar_->setAgents(agents);
    emit agentsChanged();
}

void MainWindowState::setInbox(InboxStore* inbox) {
    if (inbox_ == inbox) return;
    // Cuts the old inbox's connections to this object, so its later changes no longer refresh the
    // palette's counts.
    if (inbox_) disconnect(inbox_, nullptr, this, nullptr);
    inbox_ = inbox;
    // The palette's Inbox row counts what the inbox lists.
    const auto followCounts = [this] {
        // Reads the member rather than a captured pointer, so passing null to setInbox() brings
        // both counts back to 0.
        commandBar_->sources().inboxNeedsYou = inbox_ ? inbox_->needsYouCount() : 0;
        commandBar_->sources().inboxItems = inbox_ ? inbox_->count() : 0;
    };
    followCounts();
    if (inbox) connect(inbox, &InboxStore::itemsChanged, this, followCounts);
    emit inboxChanged();
}

void MainWindowState::setRoutines(QObject* routines) {
    if (routines_ == routines) return;
    routines_ = routines;
    emit routinesChanged();
}

// Fills the prefill from the first source that fits. A string that names no lane is not an error:
// it falls through to the selected workspace. Ignored while the onboarding is up.
void MainWindowState::requestDelegate(const QVariant& object) {
    if (onboarding_) return;
    DelegatePrefill prefill;
    if (object.metaType() == QMetaType::fromType<DelegatePrefill>()) {
        prefill = object.value<DelegatePrefill>();
    } else if (Lane* lane =
                   object.metaType() == QMetaType::fromType<QString>() ? store_.lane(object.toString()) : nullptr) {
        prefill.workspace = lane->workspace();
        prefill.sourceLaneId = lane->id();
        if (const std::shared_ptr<ThreadState> chat = lane->thread()) {
            const QList<ThreadState::Item>& items = chat->items();
            // Walks from the newest item back and stops at the first user message with visible
            // text: after "Fix the tests" and then a message of spaces, the goal is "Fix the
            // tests".
            for (auto item = items.crbegin(); item != items.crend(); ++item)
                if (item->kind == ThreadState::Item::user && !item->text.trimmed().isEmpty()) {
                    prefill.goal = item->text.trimmed();
                    break;
                }
        }
    } else if (const std::optional<WorkspaceInfo> workspace = selectedWorkspace()) {
        prefill.workspace = *workspace;
    } else {
        // With no workspace to delegate in, the folder panel is asked for instead; the request is
        // not kept, so it must be made again afterwards.
        CommandBus::shared().post(QLatin1String(CommandBus::openWorkspace));
        return;
    }
    showCommandBar_ = false;
    // Even a prefill with no goal makes a valid QVariant, and that validity is what showDelegate()
    // reports.
    delegatePrefill_ = QVariant::fromValue(prefill);
    emit modalsChanged();
}

void MainWindowState::dismissNewAgent() {
    if (!showNewAgent_) return;
    showNewAgent_ = false;
    emit modalsChanged();
}

void MainWindowState::addWorkspace(const QUrl& folder) { openFolder(dialogPath(folder)); }

QUrl MainWindowState::panelFolder() const { return panelStartFolder(); }

void MainWindowState::openFolder(const QString& path) {
    if (path.isEmpty()) return;
    // The reply can come after this object is gone; the guarded pointer is then null and the
    // callback returns.
    QPointer<MainWindowState> self(this);
    client_.openWorkspace(path, [self](std::optional<WorkspaceInfo> workspace) {
        if (!self || !workspace) return;
        // Uses the path the core reports, which need not be spelled like the one passed in.
        self->settings_.noteRecentFolder(workspace->path);
        self->store_.setSelectedWorkspaceId(workspace->id);
        self->store_.expandWorkspace(workspace->id);
        // Asked for last, after the selection and the expansion have changed.
        self->store_.scheduleSave();
    });
}

void MainWindowState::chooseMode(const QString& mode) {
    const std::optional<LaneStore::AppMode> chosen = LaneStore::modeFromName(mode);
    if (!chosen) return;
    store_.setMode(*chosen);
    // An open page outranks the mode in page(), so without this the mode would change behind it.
    // Choosing the current mode again also closes the pages.
    settings_.closePages();
    store_.scheduleSave();
}

void MainWindowState::chooseGridLayout(const QString& layout) {
    if (const auto chosen = LaneStore::gridLayoutFromName(layout)) store_.setGridLayout(*chosen);
}

void MainWindowState::toggleAppearance(bool dark) {
    settings_.setAppearance(dark ? QStringLiteral("light") : QStringLiteral("dark"));
}

QVariantMap MainWindowState::creationControl() const {
    const LaneStore::AppMode mode = store_.mode();
    if (mode == LaneStore::AppMode::agent)
        return {{QStringLiteral("kind"), QStringLiteral("newAgent")},
                {QStringLiteral("symbol"), QStringLiteral("person.badge.plus")},
                {QStringLiteral("help"), QStringLiteral("New agent (Ctrl+Alt+N)")}};
    // A pane needs a workspace, so Code mode without one falls through to the New-session control
    // below.
    if (mode == LaneStore::AppMode::code && hasSelectedWorkspace())
        return {{QStringLiteral("kind"), QStringLiteral("newPane")},
                {QStringLiteral("symbol"), QStringLiteral("plus")},
                {QStringLiteral("help"), QStringLiteral("New pane")}};
    const bool chat = mode == LaneStore::AppMode::chat;
    return {{QStringLiteral("kind"), QStringLiteral("newSession")},
            {QStringLiteral("symbol"), chat ? QStringLiteral("plus.bubble") : QStringLiteral("plus.square.on.square")},
            {QStringLiteral("help"),
             chat ? QStringLiteral("New thread (Ctrl+N)") : QStringLiteral("New session (Ctrl+N)")}};
}

QString MainWindowState::windowTitle() const { return DockBadge::windowTitle(DockBadge::shared().count()); }

QVariantList MainWindowState::layoutChoices() {
    struct Choice {
        LaneStore::GridLayout layout;
        const char* title;
        const char* detail;
        const char* symbol;
    };
    static constexpr Choice choices[] = {
        {LaneStore::GridLayout::auto_, "Grid", "Even cells, wraps into rows", "square.grid.2x2"},
        {LaneStore::GridLayout::focusLeft, "Focus left", "Focused card large, the rest stacked right",
         "rectangle.lefthalf.inset.filled"},
        {LaneStore::GridLayout::focusRight, "Focus right", "Focused card large, the rest stacked left",
         "rectangle.righthalf.inset.filled"},
        {LaneStore::GridLayout::columns, "Columns", "One row, side by side", "rectangle.split.3x1"},
        {LaneStore::GridLayout::rows, "Rows", "One column, stacked", "rectangle.split.1x2"},
    };
    QVariantList list;
    for (const Choice& choice : choices)
        list.append(QVariantMap{{QStringLiteral("id"), QUuid::createUuid().toString(QUuid::WithoutBraces)},
                                {QStringLiteral("layout"), LaneStore::gridLayoutName(choice.layout)},
                                {QStringLiteral("title"), QString::fromUtf8(choice.title)},
                                {QStringLiteral("detail"), QString::fromUtf8(choice.detail)},
                                {QStringLiteral("symbol"), QString::fromUtf8(choice.symbol)}});
    return list;
}

void MainWindowState::openNewPaneMenu(DropdownController* dropdown, const QRectF& anchor) {
    const std::optional<WorkspaceInfo> workspace = selectedWorkspace();
    if (!workspace) return;
    Lane* pane = store_.focusedCodePane(*workspace);
    // Without a focused code pane the menu gets the workspace's own folder and an empty pane id.
    store_.openNewPaneMenu(dropdown, anchor, workspace->id, pane ? pane->cwd() : workspace->path,
                           pane ? pane->id() : QString(), settings_.defaultMode(), QVariant());
}

void MainWindowState::showError(const QString& title, const QString& body) {
    toasts_->show(ToastCenter::Toast::make(title, body, ToastCenter::Toast::Kind::error));
}

// Said once, when the preferences stop being written; again only after a write worked meanwhile.
void MainWindowState::showSaveFailure() {
    const QString reason = UserDefaults::WriteFailure::shared().reason();
    if (reason.isEmpty()) {
        saveFailureShown_ = false;
        return;
    }
    // Sets the flag and tests its old value in one step. Two failures in a row give one toast;
    // failure, empty reason, failure gives two.
    if (std::exchange(saveFailureShown_, true)) return;
    showError(QStringLiteral("Settings cannot be saved"), reason);
}

void MainWindowState::showCoreError() {
    const std::optional<QString> error = client_.lastError();
    if (!error || error->isEmpty()) return;
    showError(QStringLiteral("Engine error"), *error);
    // Marks the error as handled. Should this signal lastErrorChanged again, the nested call finds
    // no error and returns at the test above.
    client_.setLastError(std::nullopt);
}
