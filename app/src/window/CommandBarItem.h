#pragma once

#include <QString>
#include <functional>
#include <optional>

// One row of the command palette: a lane, an agent, a workspace or an action to jump to or
// run. `run` holds copies of what it acts on, so a row run after the list was rebuilt still
// acts on what it showed.
struct CommandBarItem {
    // The section a row is listed under; the names are the section headers.
    enum class Group { lanes, agents, workspaces, actions };

    QString id;
    Group group = Group::actions;
    QString title;
    std::optional<QString> subtitle;
    QString symbol;
    // A label only: the keys themselves belong to the menu commands and the lane grid.
    std::optional<QString> shortcut;
    std::function<void()> run;

    static QString groupName(Group group);
};
