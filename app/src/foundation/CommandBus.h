#pragma once

#include <QObject>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

class QJSEngine;
class QQmlEngine;

// The app-wide command bus: any part of the application posts a named
// notification with one value, observers receive it on the main thread. Names
// keep the "qv." prefix.
class CommandBus : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
public:
    // The names of the bus. Unless a comment names an object, a message carries none;
    // an observer that needs an object ignores a message whose object is of another type.
    static constexpr const char* openWorkspace = "qv.openWorkspace";
    // Object: the slot number at which a new session goes, or none.
    static constexpr const char* newLane = "qv.newLane";
    static constexpr const char* paneAgain = "qv.paneAgain";
    static constexpr const char* newTerminal = "qv.newTerminal";
    static constexpr const char* newTab = "qv.newTab";
    static constexpr const char* newFiles = "qv.newFiles";
    static constexpr const char* newBrowser = "qv.newBrowser";
    static constexpr const char* newAgent = "qv.newAgent";
    static constexpr const char* commandBar = "qv.commandBar";
    static constexpr const char* focusSidebarSearch = "qv.focusSidebarSearch";
    static constexpr const char* showUsage = "qv.showUsage";
    static constexpr const char* toggleMaximize = "qv.toggleMaximize";
    // Object: the step, +1 or -1 (anything else counts as +1).
    static constexpr const char* cycleLane = "qv.cycleLane";
    // Object: a LaneStore::FocusDirection.
    static constexpr const char* moveFocus = "qv.moveFocus";
    // Object: the step.
    static constexpr const char* cycleTab = "qv.cycleTab";
    static constexpr const char* laneStateChanged = "qv.laneStateChanged";
    // Object: a LaneStore::AppMode.
    static constexpr const char* setMode = "qv.setMode";
    // Object: the chat's ThreadState id.
    static constexpr const char* threadTurnCompleted = "qv.threadTurnCompleted";
    // Object: the chat's ThreadState id.
    static constexpr const char* threadNeedsYou = "qv.threadNeedsYou";
    // Object: a ToastCenter::Toast.
    static constexpr const char* toast = "qv.toast";
    // Object: the lane's id.
    static constexpr const char* renameLane = "qv.renameLane";
    // Object: {"laneId", "text"}: the chat's transcript shows the message holding the text.
    static constexpr const char* revealMessage = "qv.revealMessage";
    // Names of the same bus that the inbox, the delegations and the session presets own.
    static constexpr const char* showInbox = "qv.showInbox";
    static constexpr const char* showDelegations = "qv.showDelegations";
    static constexpr const char* delegate = "qv.delegate";
    // Object: the merged worktree's path.
    static constexpr const char* worktreeMerged = "qv.worktreeMerged";
    // Object: the closed lane's id.
    static constexpr const char* laneRemoved = "qv.laneRemoved";
    // Object: the SessionPreset the New-session sheet opens prefilled with.
    static constexpr const char* launchPreset = "qv.launchPreset";
    // The application ends the way the window's close button ends it.
    static constexpr const char* quit = "qv.quit";

    static CommandBus& shared();
    static CommandBus* create(QQmlEngine*, QJSEngine*);

    Q_INVOKABLE void post(const QString& name, const QVariant& object = {});

signals:
    void posted(const QString& name, const QVariant& object);

private:
    explicit CommandBus(QObject* parent = nullptr);
};
