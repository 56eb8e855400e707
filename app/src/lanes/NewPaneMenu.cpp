// The menu through which the user adds a pane to a workspace. The store builds the entries
// and their actions; the window's dropdown shows them. Each action holds the store weakly.
#include <QDir>
#include <QFileInfo>
#include <QUuid>

#include "coreclient/CoreClient.h"
#include "design/DropdownItem.h"
#include "engines/ApprovalModeKey.h"
#include "engines/EngineBinaryName.h"
#include "engines/EngineInstallHint.h"
#include "engines/EngineSymbol.h"
#include "engines/EngineTables.h"
#include "engines/SignInHint.h"
#include "foundation/CommandBus.h"
#include "lanes/Lane.h"
#include "lanes/LaneStore.h"
#include "markdown/InlineMarkdown.h"

namespace {

// Builds the rows of the menu that adds a pane and wires each to a store method or a command.
// openNewPaneMenu turns the caller's ids and loose values into a workspace, a mode and a slot,
// then gives the dropdown a first list of rows together with the function that can build it again.
// newPaneItems does the building and reads engines, sign-in state and settings afresh on each
// call. Actions run later, so they carry copies and ids instead of pointers to lanes.
constexpr const char* delegateNotice = "qv.delegate";

// The common start of every row: muted status and an action that does nothing. Rows that never set
// an action, such as dividers or an engine that is not installed, keep this empty one and can
// still be called.
DropdownItem entry(const QString& id, const QString& title) {
    DropdownItem item;
    item.id = id;
    item.title = title;
    item.statusTone = DropdownItem::StatusTone::Muted;
    item.action = [] {};
    return item;
}

// The random id keeps several dividers in one list apart. It changes with each build, so nothing
// can refer to a divider by id.
DropdownItem divider() {
    DropdownItem item = entry(QUuid::createUuid().toString(QUuid::WithoutBraces), QString());
    item.divider = true;
    return item;
}

// A heading also gets a random id, because its title is only for display.
DropdownItem section(const QString& title) {
    DropdownItem item = entry(QUuid::createUuid().toString(QUuid::WithoutBraces), title);
    item.section = true;
    return item;
}

QString targetName(AppSettings::PaneTarget target) {
    return target == AppSettings::PaneTarget::chat ? QStringLiteral("chat") : QStringLiteral("terminal");
}

}  // namespace

// The workspace's own folder shows the workspace name, and another folder its last part. The path
// is cleaned first because a trailing slash would leave no file name: /repo/src/ gives "src".
QString LaneStore::newPaneHeader(const WorkspaceInfo& workspace, const QString& cwd) const {
    QString header = cwd == workspace.path ? workspace.name : QFileInfo(QDir::cleanPath(cwd)).fileName();
    // The setting can be on while this workspace is no git repository, so both are checked.
    if (newPaneInWorktree_ && workspace.gitRoot) header += QStringLiteral(" \u00b7 new worktree");
    return header;
}

// The actions capture by value, which copies the workspace and folder behind these references, so
// they stay usable after this call returns. The anchor lane may be null; then there is no tab row.
QList<DropdownItem> LaneStore::newPaneItems(const WorkspaceInfo& workspace, const QString& cwd, Lane* anchorLane,
                                            ApprovalMode chatMode, std::optional<int> insertAt) {
    const bool git = workspace.gitRoot.has_value();
    const QPointer<LaneStore> store(this);
    // Runs `work` with the store, unless it has gone.
    const auto withStore = [store](auto work) {
        // The work receives the store as an argument, so the row actions need no unguarded pointer
        // to it.
        return [store, work] {
            if (store) work(*store);
        };
    };
    QList<DropdownItem> items;

    DropdownItem worktree = entry(QStringLiteral("worktree"), QStringLiteral("Own worktree"));
    worktree.symbol = QStringLiteral("arrow.triangle.branch");
    worktree.disabled = !git;
    worktree.help = git ? QStringLiteral("Engine panes open on their own qv/ branch under .qv/worktrees")
                        : QStringLiteral("Not a git repository");
    // Without git the switch shows off, whatever the stored setting says; the setting itself is
    // not changed.
    worktree.toggle = DropdownItem::Toggle{git && newPaneInWorktree_, [store](bool on) {
                                               if (store) store->setNewPaneInWorktree(on);
                                           }};
    worktree.palette = QStringLiteral("Toggle: new panes in own worktree");
    items << worktree << divider();

    // This row exists only when a last pane is remembered. It reopens the remembered engine and
    // target, not the preferred target that the engine rows use.
    if (const std::optional<AppSettings::LastPane> again = paneAgain()) {
        const Engine engine = engineFromBinaryName(again->engine);
        DropdownItem row = entry(QStringLiteral("again"), displayName(engine) + QStringLiteral(" again"));
        row.symbol = engineSymbol(engine);
        row.shortcut = QStringLiteral("Ctrl+T");
        row.status =
            again->target == AppSettings::PaneTarget::chat ? QStringLiteral("Chat") : QStringLiteral("Terminal");
        row.palette = row.title;
        row.action = withStore([=, target = again->target](LaneStore& s) {
            s.openEnginePane(workspace, engine, target, cwd, chatMode, insertAt);
        });
        items << row;
    }

    DropdownItem terminal = entry(QStringLiteral("terminal"), QStringLiteral("Terminal"));
    terminal.symbol = QStringLiteral("terminal");
    terminal.shortcut = QStringLiteral("Ctrl+Shift+T");
    terminal.palette = QStringLiteral("New terminal");
    terminal.action = withStore([=](LaneStore& s) { s.newTerminalLane(workspace, std::nullopt, cwd, insertAt); });
    DropdownItem files = entry(QStringLiteral("files"), QStringLiteral("Files"));
    files.symbol = QStringLiteral("folder");
    files.shortcut = QStringLiteral("Ctrl+Shift+F");
    files.palette = QStringLiteral("New Files pane");
    files.action = withStore([=](LaneStore& s) { s.newFilesLane(workspace, cwd, insertAt); });
    DropdownItem browser = entry(QStringLiteral("browser"), QStringLiteral("Browser"));
    browser.symbol = QStringLiteral("globe");
    browser.shortcut = QStringLiteral("Ctrl+Shift+B");
    browser.palette = QStringLiteral("New Browser pane");
    browser.action = withStore([=](LaneStore& s) { s.newBrowserLane(workspace, devServerAddress, insertAt); });
    items << terminal << files << browser << divider() << section(QStringLiteral("Agents"));

    // Engines that are not installed get a row too, so the user learns how to install them.
    for (const Engine& engine : knownEngines()) {
        DropdownItem row = entry(QStringLiteral("engine:") + binaryName(engine), displayName(engine));
        row.symbol = engineSymbol(engine);
        // A local copy, so the iterator found in it stays valid for the rest of this pass. Without
        // a client the list is empty and every engine takes the branch below.
        const QList<EngineInfo> engines = client_ ? client_->engines() : QList<EngineInfo>();
        const auto info = std::find_if(engines.begin(), engines.end(),
                                       [&](const EngineInfo& candidate) { return candidate.engine == engine; });
        if (info == engines.end()) {
            row.disabled = true;
            row.help = QStringLiteral("Install: ") + installHint(engine);
            row.status = QStringLiteral("not installed");
            items << row;
            // Leaving here also protects the code further down, which uses the client without
            // checking it: an engine can only be found when there is one.
            continue;
        }
        // An engine without a thread protocol can run only in a terminal, so it gets no chat pill.
        const bool chats = info->threadProtocol != LaneProtocol::none;
        // Makes the action for one target; the pills and the row itself share it, so they differ
        // in nothing but the target.
        const auto open = [=](AppSettings::PaneTarget target) {
            return withStore(
                [=](LaneStore& s) { s.openEnginePane(workspace, engine, target, cwd, chatMode, insertAt); });
        };
        row.palette = QStringLiteral("New ") + displayName(engine);
        row.trailing.append(DropdownItem::Trailing{QStringLiteral("Terminal"), QStringLiteral("terminal"),
                                                   open(AppSettings::PaneTarget::terminal)});
        if (chats)
            row.trailing.append(DropdownItem::Trailing{QStringLiteral("Chat"),
                                                       QStringLiteral("bubble.left.and.text.bubble.right"),
                                                       open(AppSettings::PaneTarget::chat)});
        const AppSettings::PaneTarget preferred = AppSettings::paneTarget(binaryName(engine));
        const auto auth = client_->auth().constFind(binaryName(engine));
        // No sign-in record counts as nothing to report. A signed-out engine is marked but not
        // disabled: its row and pills still open a pane.
        if (auth != client_->auth().cend() && auth->is<AuthStatus::signedOut>()) {
            // The help box draws plain text: the commands without their code marks.
            row.help = QStringLiteral("Not signed in: ") + InlineMarkdown::plainText(loginHint(engine));
            row.status = QStringLiteral("not signed in");
        } else {
            // The status now holds plain information, the label of the first model if there is
            // one, so it is drawn fainter than a warning.
            row.statusTone = DropdownItem::StatusTone::Faint;
            if (chats)
                row.help = QStringLiteral("Opens a ") + targetName(preferred) +
                           QStringLiteral(" \u2014 the pills pick either");
            if (!engineModels(engine).isEmpty()) row.status = engineModels(engine).first().label;
        }
        // A stored preference for chat gives way to the terminal when the engine has no chat. The
        // help above names the preferred target only for engines with chat, so it agrees with this
        // choice.
        row.action = open(chats && preferred == AppSettings::PaneTarget::chat ? AppSettings::PaneTarget::chat
                                                                              : AppSettings::PaneTarget::terminal);
        items << row;
    }
    items << divider();

    DropdownItem delegate = entry(QStringLiteral("delegate"), QStringLiteral("Delegate\u2026"));
    delegate.detail =
        git ? QStringLiteral("Brief a worker engine, review with another") : QStringLiteral("Needs a git repository");
    delegate.symbol = QStringLiteral("paperplane");
    delegate.shortcut = QStringLiteral("Ctrl+Shift+D");
    delegate.disabled = !git;
    if (!git) delegate.help = QStringLiteral("Delegation works in a worktree; open a git repository");
    // The store is not used here. The row only posts the command, and whoever listens for it opens
    // the delegation.
    delegate.action = withStore([](LaneStore&) { CommandBus::shared().post(QLatin1String(delegateNotice)); });
    items << delegate << divider();

    if (anchorLane) {
        DropdownItem tab = entry(QStringLiteral("tab"), QStringLiteral("New tab in this card"));
        tab.symbol = QStringLiteral("rectangle.on.rectangle");
        tab.shortcut = QStringLiteral("Ctrl+Alt+T");
        tab.palette = QStringLiteral("New tab in this card");
        // Keeps the id and looks the lane up when the row is chosen; if it was closed while the
        // menu was open, nothing happens.
        tab.action = withStore([anchorId = anchorLane->id()](LaneStore& s) {
            if (Lane* anchor = s.lane(anchorId)) s.newTab(*anchor);
        });
        items << tab;
    }
    DropdownItem session = entry(QStringLiteral("session"), QStringLiteral("New session\u2026"));
    session.symbol = QStringLiteral("plus.square.on.square");
    session.shortcut = QStringLiteral("Ctrl+N");
    // A missing slot travels as an invalid QVariant, which keeps it distinct from slot 0.
    session.action = withStore([insertAt](LaneStore&) {
        CommandBus::shared().post(QLatin1String(CommandBus::newLane), insertAt ? QVariant(*insertAt) : QVariant());
    });
    items << session;
    return items;
}

// Opens nothing when the dropdown or client is missing or the workspace id is unknown.
void LaneStore::openNewPaneMenu(DropdownController* dropdown, const QRectF& anchor, const QString& workspaceId,
                                const QString& cwd, const QString& anchorLaneId, const QString& chatMode,
                                const QVariant& insertAt) {
    if (!dropdown || !client_) return;
    const QList<WorkspaceInfo>& workspaces = client_->workspaces();
    const auto workspace = std::find_if(workspaces.begin(), workspaces.end(),
                                        [&](const WorkspaceInfo& candidate) { return candidate.id == workspaceId; });
    if (workspace == workspaces.end()) return;
    // An invalid or null value means no given position, while 0 is a real slot. A value that does
    // not convert to a number also becomes 0.
    const std::optional<int> slot =
        insertAt.isValid() && !insertAt.isNull() ? std::optional<int>(insertAt.toInt()) : std::nullopt;
    const ApprovalMode mode = approvalModeFromStorageKey(chatMode);
    // Holds a copy of the workspace, since the client's list may change while the menu is open.
    // The anchor lane is looked up on each build, so a rebuilt menu drops the tab row once that
    // lane is closed; without a store the list is empty.
    const auto build = [store = QPointer<LaneStore>(this), info = *workspace, cwd, anchorLaneId, mode, slot] {
        if (!store) return QList<DropdownItem>();
        return store->newPaneItems(info, cwd, store->lane(anchorLaneId), mode, slot);
    };
    // The first rows come from calling build here, and the function itself goes along for later
    // rebuilds. The header is worked out once in this call and is not part of build.
    dropdown->open(anchor, build(), DropdownController::kMaxWidth, newPaneHeader(*workspace, cwd),
                   dropdown->newSource(), build, {}, 1);
}
