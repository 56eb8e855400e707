// The main window's side of the command bus: menu commands, the palette, the top bar and the
// local API post names, and each is turned here into the window's own state or a call on the
// stores. A message whose guard fails, or whose object has the wrong type, is dropped quietly.

#include "coreclient/CoreClient.h"
#include "design/DropdownController.h"
#include "engines/ApprovalModeKey.h"
#include "engines/EngineBinaryName.h"
#include "foundation/AppSettings.h"
#include "foundation/CommandBus.h"
#include "lanes/Lane.h"
#include "lanes/LaneStore.h"
#include "window/CommandBar.h"
#include "window/MainWindowState.h"

namespace {

// Posted by the local API after it focused a session's lane.
constexpr const char* localAPIFocus = "qv.localAPIFocus";

bool is(const QString& name, const char* busName) { return name == QLatin1String(busName); }

// The match is exact and nothing is converted: a QVariant with the string "1" fails holds<int>
// although toInt would read it, and an empty QVariant fails too.
template <typename T>
bool holds(const QVariant& object) {
    return object.metaType() == QMetaType::fromType<T>();
}

}  // namespace

// Sheets and quitting are settled here. Any other name goes to both helpers in turn; they test for
// different names, so at most one of them acts on a message.
void MainWindowState::observe(const QString& name, const QVariant& object) {
    if (is(name, CommandBus::launchPreset)) {
        if (onboarding_ || !holds<SessionPreset>(object)) return;
        if (!hasSelectedWorkspace()) {
            showError(QStringLiteral("Open a folder first"),
                      QStringLiteral("Choose a workspace before launching a preset"));
            return;
        }
        launchPreset_ = object.value<SessionPreset>();
        showCommandBar_ = false;
        showNewLane_ = true;
        emit modalsChanged();
    } else if (is(name, CommandBus::quit)) {
        emit quitRequested();
    } else if (is(name, CommandBus::newAgent)) {
        if (onboarding_) return;
        showCommandBar_ = false;
        showNewAgent_ = true;
        emit modalsChanged();
    } else {
        observeFocusCommand(name, object);
        observeCreationCommand(name, object);
    }
}

void MainWindowState::observeFocusCommand(const QString& name, const QVariant& object) {
    const bool codeMode = store_.mode() == LaneStore::AppMode::code;
    // A name missing from this list counts as no page, so a new page must be added here, or
    // moveFocus and toggleMaximize would act on lanes while it is open.
    const bool noPage = page() != QLatin1String("settings") && page() != QLatin1String("usage") &&
                        page() != QLatin1String("inbox") && page() != QLatin1String("delegations") &&
                        page() != QLatin1String("prompts");
    const bool noSheet = !showNewLane_ && !showNewAgent_ && !showDelegate();
    if (is(name, localAPIFocus)) {
        clearForLocalAPI();
    } else if (is(name, CommandBus::commandBar)) {
        if (!onboarding_ && noSheet) setShowCommandBar(!showCommandBar_);
    } else if (is(name, CommandBus::cycleLane)) {
        // The step defaults to 1, so a post without a payload moves forward; the menu's
        // "previousLane" sends -1.
        cycleLane(holds<int>(object) ? object.toInt() : 1);
    } else if (is(name, CommandBus::moveFocus)) {
        if (codeMode && noPage && holds<LaneStore::FocusDirection>(object))
            store_.moveFocus(object.value<LaneStore::FocusDirection>());
    } else if (is(name, CommandBus::cycleTab)) {
        if (codeMode && holds<int>(object)) store_.cycleTab(object.toInt());
    } else if (is(name, CommandBus::toggleMaximize)) {
        if (showCommandBar_ || !noSheet || !codeMode || !noPage || onboarding_) return;
        // The store gives only an id, so the lane itself is looked up. The return ends the search
        // at the first match; with no focus or no match nothing is toggled.
        if (const std::optional<QString> focused = store_.focusedLaneId())
            for (Lane* lane : store_.allLanes())
                if (lane->id() == *focused) return store_.toggleExpanded(*lane);
    } else if (is(name, CommandBus::showUsage)) {
        togglePage("showUsage");
    } else if (is(name, CommandBus::showInbox)) {
        if (!onboarding_) togglePage("showInbox");
    } else if (is(name, CommandBus::showDelegations)) {
        if (!onboarding_) togglePage("showDelegations");
    } else if (is(name, CommandBus::delegate)) {
        if (!onboarding_) requestDelegate(object);
    }
}

// The order of the guards matters: switching mode works even during onboarding, opening a
// workspace and asking for a new lane need no selected workspace, and whatever follows does.
void MainWindowState::observeCreationCommand(const QString& name, const QVariant& object) {
    if (is(name, CommandBus::setMode)) {
        if (!holds<LaneStore::AppMode>(object)) return;
        store_.setMode(object.value<LaneStore::AppMode>());
        settings_.closePages();
        store_.scheduleSave();
        return;
    }
    if (onboarding_) return;
    if (is(name, CommandBus::openWorkspace)) {
        emit workspaceChooserRequested();
        return;
    }
    if (is(name, CommandBus::newLane)) {
        // Placed before the workspace check because newLaneForMode answers a missing workspace by
        // asking for one, where the check below would drop the command.
        newLaneForMode();
        return;
    }
    const std::optional<WorkspaceInfo> ws = selectedWorkspace();
    if (!ws) return;
    if (is(name, CommandBus::paneAgain)) {
        settings_.closePages();
        store_.openPaneAgain(*ws, paneFolder(*ws), approvalModeFromStorageKey(settings_.defaultMode()));
    } else if (is(name, CommandBus::newTerminal)) {
        store_.newTerminalLane(*ws, std::nullopt, paneFolder(*ws), std::nullopt);
    } else if (is(name, CommandBus::newFiles)) {
        store_.newFilesLane(*ws, paneFolder(*ws), std::nullopt);
    } else if (is(name, CommandBus::newBrowser)) {
        store_.newBrowserLane(*ws, LaneStore::devServerAddress, std::nullopt);
    } else if (is(name, CommandBus::newTab)) {
        if (Lane* pane = store_.focusedCodePane(*ws))
            store_.newTab(*pane);
        else
            store_.newTerminalLane(*ws, std::nullopt, std::nullopt, std::nullopt);
    }
}

// New lanes start where the user is working: in the focused pane's folder, or in the workspace's
// own when no pane has the focus.
QString MainWindowState::paneFolder(const WorkspaceInfo& workspace) const {
    const Lane* pane = store_.focusedCodePane(workspace);
    return pane ? pane->cwd() : workspace.path;
}

void MainWindowState::cycleLane(int step) {
    QList<Lane*> candidates;
    switch (store_.mode()) {
        case LaneStore::AppMode::code: candidates = store_.terminalLanes(store_.selectedWorkspaceId()); break;
        case LaneStore::AppMode::chat:
            for (Lane* lane : store_.threadLanes(store_.selectedWorkspaceId()))
                if (!lane->agentId && !lane->archived()) candidates.append(lane);
            break;
        // Agent lanes are picked from allLanes with no workspace filter, while the other two modes
        // ask for the selected workspace's lanes.
        case LaneStore::AppMode::agent:
            for (Lane* lane : store_.allLanes())
                if (lane->agentId && !lane->archived()) candidates.append(lane);
            break;
    }
    const int count = int(candidates.size());
    if (count == 0) return;
    // Stays -1 as well when the focused lane is not a candidate, such as an archived chat, which
    // is then treated as no focus.
    int current = -1;
    if (const std::optional<QString> focused = store_.focusedLaneId())
        for (int i = 0; i < count && current < 0; ++i)
            if (candidates[i]->id() == *focused) current = i;
    // With nothing focused, forward starts before the first lane and backward after the
    // last, so "Previous lane" lands on the last one.
    if (current < 0) current = step < 0 ? count : -1;
    // The remainder takes the sign of the dividend in C++, hence the correction below. With 3
    // lanes, a step of 1 from index 2 gives 3 % 3 = 0, and a step of -1 from index 0 gives -1,
    // which becomes 2.
    int target = (current + step) % count;
    if (target < 0) target += count;
    Lane* lane = candidates[target];
    store_.focus(*lane, LaneStore::FocusSource::keyboard);
    // A maximised card follows the focus.
    if (store_.mode() == LaneStore::AppMode::code && store_.expandedLaneId() && store_.expandedLaneId() != lane->id())
        store_.toggleExpanded(*lane);
}

void MainWindowState::newLaneForMode() {
    const std::optional<WorkspaceInfo> ws = selectedWorkspace();
    if (!ws) {
        // Comes back to observe as openWorkspace, which requests the folder chooser; nothing here
        // remembers that a lane was wanted.
        CommandBus::shared().post(QLatin1String(CommandBus::openWorkspace));
        return;
    }
    switch (store_.mode()) {
        case LaneStore::AppMode::chat:
            settings_.closePages();
            store_.newBlankChat(*ws, engineFromBinaryName(settings_.defaultEngine()),
                                approvalModeFromStorageKey(settings_.defaultMode()), std::nullopt, std::nullopt,
                                std::nullopt, true);
            break;
        case LaneStore::AppMode::code: setShowNewLane(true); break;
        case LaneStore::AppMode::agent: CommandBus::shared().post(QLatin1String(CommandBus::newAgent)); break;
    }
}

// Shows the new-lane sheet whatever the mode, where newLaneForMode would start a chat or ask for
// an agent.
void MainWindowState::openNewSession() {
    if (!selectedWorkspace()) {
        CommandBus::shared().post(QLatin1String(CommandBus::openWorkspace));
        return;
    }
    setShowNewLane(true);
}

// The flag is read before closePages, which may clear it: read afterwards, an open page would look
// closed and open again instead of going away. It must name a declared property of the settings,
// as Qt quietly creates a dynamic one for an unknown name.
void MainWindowState::togglePage(const char* flag) {
    const bool shown = settings_.property(flag).toBool();
    settings_.closePages();
    settings_.setProperty(flag, !shown);
}

// Clears pages, dropdown, command bar and sheets away so that the lane the local API has focused
// can be seen, and asks for the window to be raised only after that state is announced.
void MainWindowState::clearForLocalAPI() {
    settings_.closePages();
    if (DropdownController* dropdown = commandBar_->dropdown()) dropdown->close();
    showCommandBar_ = false;
    showNewLane_ = false;
    showNewAgent_ = false;
    delegatePrefill_ = QVariant();
    emit modalsChanged();
    emit raiseRequested();
}
