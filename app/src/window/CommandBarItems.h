#pragma once

#include <QList>
#include <QPointer>
#include <QRectF>
#include <QString>
#include <functional>

#include "design/DropdownController.h"
#include "design/DropdownItem.h"
#include "sessionrecords/SessionPreset.h"
#include "window/CommandBarItem.h"

class AgentStore;
class AppSettings;
class CoreClient;
class DelegationStore;
class Lane;
class LaneStore;
class PromptStore;

// What the palette offers, built afresh from the stores each time it is asked: every lane,
// agent and workspace, then the actions, several only for the focused lane or one mode.
// The rows act only through the stores and the command bus, never on the window.
class CommandBarItems {
public:
    // The stores the rows read and call. Those still to come are null or empty until the
    // application has them.
    struct Sources {
        CoreClient* client = nullptr;
        LaneStore* store = nullptr;
        AppSettings* settings = nullptr;
        AgentStore* agents = nullptr;
        PromptStore* prompts = nullptr;
        DelegationStore* delegations = nullptr;
        QList<SessionPreset> presets;
        int inboxNeedsYou = 0;
        int inboxItems = 0;
        // The window's menu, opened by the new-pane and worktree rows under `searchFrame`.
        QPointer<DropdownController> dropdown;
        QRectF searchFrame;
        // Opens the window's New-session sheet, in every mode.
        std::function<void()> newSession;
    };

    explicit CommandBarItems(Sources sources) : s_(std::move(sources)) {}

    // Lanes, agents, workspaces, then the actions, in their fixed order.
    QList<CommandBarItem> allItems() const;
    // The new-pane menu's entries that carry a palette title, for the selected workspace.
    QList<CommandBarItem> paneItems() const;
    // Merge, push and discard for a chat that works in a worktree.
    QList<CommandBarItem> worktreeItems(Lane& lane) const;

    static QString inboxSubtitle(int needsYou, int items);
    static QString delegationsSubtitle(int active);

private:
    void appendEntities(QList<CommandBarItem>& items) const;
    void appendFixedActions(QList<CommandBarItem>& items) const;
    void appendPrompts(QList<CommandBarItem>& items, Lane* focused) const;
    void appendLayoutsAndFocus(QList<CommandBarItem>& items) const;
    void appendCodeModeActions(QList<CommandBarItem>& items, Lane* focused) const;
    void appendFocusedLaneActions(QList<CommandBarItem>& items, Lane& focused) const;
    void appendUnarchive(QList<CommandBarItem>& items) const;
    Lane* focusedLane() const;
    void openMenu(const QString& header, qreal width, QList<DropdownItem> entries) const;

    Sources s_;
};
