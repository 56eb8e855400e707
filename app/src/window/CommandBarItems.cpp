/*
 * Builds the palette's rows from the stores, before any filtering by the query. Lanes, agents and
 * workspaces come first, then the actions, some of them only in a certain mode, for a focused lane
 * or when a store is present. Texts are read while the list is built, but the run functions fire
 * later, so things that may vanish meanwhile, such as a lane, are held by id or guarded pointer
 * and checked again. Rows that need a further choice open a dropdown menu, and a few put their
 * work off until the palette has closed.
 */
#include "window/CommandBarItems.h"

#include <QCoreApplication>
#include <QTimer>

#include "agents/AgentStore.h"
#include "chatpane/TranscriptExport.h"
#include "chatstate/ThreadState.h"
#include "coreclient/CoreClient.h"
#include "delegation/DelegationStore.h"
#include "design/DropdownController.h"
#include "engines/ApprovalModeKey.h"
#include "engines/EngineBinaryName.h"
#include "engines/EngineSymbol.h"
#include "foundation/AppSettings.h"
#include "foundation/CommandBus.h"
#include "foundation/HomePath.h"
#include "lanes/Lane.h"
#include "lanes/LaneStore.h"
#include "sessionrecords/LayoutRecord.h"
#include "sessions/ComposerInsertion.h"
#include "sessions/PromptStore.h"
#include "window/MainWindowState.h"

namespace {

using Group = CommandBarItem::Group;

// Makes a row of the Actions group. The prefix turns "quit" into "a:quit", which keeps action ids
// apart from those starting with "lane:", "agent:" or "ws:". CommandBar compares rows by id, so an
// id should stay the same from one rebuild to the next.
CommandBarItem action(const QString& id, const QString& title, std::optional<QString> subtitle, const QString& symbol,
                      std::optional<QString> shortcut, std::function<void()> run) {
    return {QStringLiteral("a:") + id, Group::actions, title, std::move(subtitle), symbol,
            std::move(shortcut),       std::move(run)};
}

// Without an object, an invalid QVariant goes along with the message.
void post(const char* name, const QVariant& object = {}) { CommandBus::shared().post(QLatin1String(name), object); }

// Work that needs the palette gone first waits for the next turn of the main loop.
void afterClosing(std::function<void()> work) { QTimer::singleShot(0, qApp, std::move(work)); }

// Workspace "app" on branch "fix" reads "app › fix", and an archived lane there reads "Archived ·
// app › fix". Without a branch the workspace name stands alone.
QString laneSubtitle(const Lane& lane) {
    QString text = lane.workspace().name;
    if (lane.branch()) text += QStringLiteral(" › ") + *lane.branch();
    return lane.archived() ? QStringLiteral("Archived · ") + text : text;
}

// Decides whether a chat has anything to hand to another engine. A lane without a thread counts as
// having no message. The local shared pointer keeps the thread alive during the loop, which stops
// at the first user item.
bool hasUserMessage(const Lane& lane) {
    const std::shared_ptr<ThreadState> thread = lane.thread();
    if (!thread) return false;
    for (const ThreadState::Item& item : thread->items())
        if (item.kind == ThreadState::Item::user) return true;
    return false;
}

}  // namespace

QString CommandBarItem::groupName(Group group) {
    switch (group) {
        case Group::lanes: return QStringLiteral("Lanes");
        case Group::agents: return QStringLiteral("Agents");
        case Group::workspaces: return QStringLiteral("Workspaces");
        case Group::actions: return QStringLiteral("Actions");
    }
    // The cases above cover the whole enum and return, so a new group needs its own case. Reaching
    // this line would be undefined behaviour.
    Q_UNREACHABLE();
}

// What needs the user outranks what merely waits: 2 and 5 read "2 need you", 0 and 5 read "5
// waiting", 0 and 0 read "Nothing waiting".
QString CommandBarItems::inboxSubtitle(int needsYou, int items) {
    // The count reads "1 needs you", "2 need you".
    if (needsYou > 0)
        return QString::number(needsYou) + QStringLiteral(" need") + (needsYou == 1 ? QStringLiteral("s") : QString()) +
               QStringLiteral(" you");
    if (items > 0) return QString::number(items) + QStringLiteral(" waiting");
    return QStringLiteral("Nothing waiting");
}

// With nothing running, the subtitle says what the page is about instead of showing a zero.
QString CommandBarItems::delegationsSubtitle(int active) {
    return active > 0 ? QString::number(active) + QStringLiteral(" running")
                      : QStringLiteral("Briefs, verification, reviews");
}

// Resolves the focused id against the current lanes. An id that no lane carries gives null, just
// like no focus at all, so callers need a single null check.
Lane* CommandBarItems::focusedLane() const {
    const std::optional<QString> id = s_.store->focusedLaneId();
    if (!id) return nullptr;
    for (Lane* lane : s_.store->allLanes())
        if (lane->id() == *id) return lane;
    return nullptr;
}

// Runs anew on each rebuild, so mode, focus and counts are those of that moment. The focused lane
// is resolved once and passed to the builders that depend on it, so they agree on which lane they
// mean.
QList<CommandBarItem> CommandBarItems::allItems() const {
    QList<CommandBarItem> items;
    appendEntities(items);
    LaneStore* store = s_.store;
    // Ctrl+N opens the sheet in Code mode only (a blank chat in Chat mode, an agent in Agent
    // mode): elsewhere the row names no key.
    const std::optional<QString> sessionKey =
        store->mode() == LaneStore::AppMode::code ? std::optional(QStringLiteral("Ctrl+N")) : std::nullopt;
    // The function is copied into the row. If the sources hold none, the row posts a bus message
    // instead.
    items.append(action(QStringLiteral("session"), QStringLiteral("New session…"),
                        QStringLiteral("Agents in this workspace"), QStringLiteral("plus.square.on.square"), sessionKey,
                        [newSession = s_.newSession] {
                            // The row opens the New-session sheet in every mode, as it says.
                            if (newSession)
                                newSession();
                            else
                                post(CommandBus::newLane);
                        }));
    // Pausing is offered only where the agents are kept; without them the item would do nothing.
    if (const QPointer<AgentStore> agents = s_.agents) {
        const bool paused = agents->paused();
        items.append(action(QStringLiteral("pauseAgents"),
                            paused ? QStringLiteral("Resume agents") : QStringLiteral("Pause all agents"),
                            QStringLiteral("Questions and scheduled routines"),
                            paused ? QStringLiteral("play.fill") : QStringLiteral("pause.fill"), std::nullopt,
                            [agents] {
                                // Asks the store again, so the row flips the state that holds when
                                // it runs, not the one its label was built from. The guard covers
                                // a store that has gone since.
                                if (agents) agents->setPaused(!agents->paused());
                            }));
    }
    items.append(paneItems());
    appendFixedActions(items);
    Lane* focused = focusedLane();
    appendPrompts(items, focused);
    // The preset is captured by value and travels inside the message, so the row launches what it
    // showed even if the list of presets changes afterwards.
    for (const SessionPreset& preset : s_.presets)
        items.append({QStringLiteral("preset:") + preset.id, Group::actions,
                      QStringLiteral("Launch preset: ") + preset.name, QStringLiteral("Review setup and first prompt"),
                      QStringLiteral("square.stack"), std::nullopt,
                      [preset] { post(CommandBus::launchPreset, QVariant::fromValue(preset)); }});
    appendLayoutsAndFocus(items);
    if (store->mode() == LaneStore::AppMode::code) appendCodeModeActions(items, focused);
    // The builder takes a reference, so the null check has to stay here.
    if (focused) appendFocusedLaneActions(items, *focused);
    if (store->mode() == LaneStore::AppMode::chat) appendUnarchive(items);
    return items;
}

// Appends the rows that lead to something existing. Running one changes the focus or selection in
// a store and leaves the lane, agent or workspace itself as it is.
void CommandBarItems::appendEntities(QList<CommandBarItem>& items) const {
    LaneStore* store = s_.store;
    for (Lane* lane : store->allLanes()) {
        // A lane can be deleted between the build and the run. The guarded pointer then reads null
        // and the row does nothing.
        QPointer<Lane> target(lane);
        items.append({QStringLiteral("lane:") + lane->id(), Group::lanes, lane->title(), laneSubtitle(*lane),
                      lane->symbol(), std::nullopt, [store, target] {
                          if (target) store->focus(*target, LaneStore::FocusSource::pointer);
                      }});
    }
    if (s_.agents) {
        // A guarded copy, because CommandBar can be given another agent store while rows built
        // from this one still exist.
        const QPointer<AgentStore> agents = s_.agents;
        for (const Agent& agent : s_.agents->agents())
            items.append({QStringLiteral("agent:") + agent.id, Group::agents, agent.name, std::nullopt,
                          QStringLiteral("person"), std::nullopt, [store, agents, id = agent.id] {
                              if (agents) agents->setSelectedAgentId(id);
                              // The agent is selected before the mode changes, so Agent mode comes
                              // up with the choice made. If the agent store has gone, the mode
                              // still changes.
                              store->setMode(LaneStore::AppMode::agent);
                          }});
    }
    for (const WorkspaceInfo& workspace : s_.client->workspaces()) {
        // Copied because the function outlives the list being walked. The captured id is looked up
        // by the store when the row runs.
        const QString id = workspace.id;
        items.append({QStringLiteral("ws:") + id, Group::workspaces, workspace.name, homeRelativePath(workspace.path),
                      QStringLiteral("folder"), std::nullopt, [store, id] {
                          store->setSelectedWorkspaceId(id);
                          store->expandWorkspace(id);
                          store->scheduleSave();
                      }});
    }
}

void CommandBarItems::appendFixedActions(QList<CommandBarItem>& items) const {
    LaneStore* store = s_.store;
    AppSettings* settings = s_.settings;
    // Returns a function rather than switching at once: setMode(LaneStore::AppMode::chat) below
    // merely packs the store and the mode, and nothing changes until the row is run.
    const auto setMode = [store](LaneStore::AppMode mode) {
        return [store, mode] {
            store->setMode(mode);
            store->scheduleSave();
        };
    };
    // The flag names a Qt property of the settings, such as "showUsage". It is kept as a bare
    // pointer, which holds because the callers below pass string literals that live as long as the
    // program. Text built at run time would dangle by the time the row runs.
    const auto showPage = [settings](const char* flag) {
        return [settings, flag] {
            // Closing comes first. In the other order, closePages would also act on the page just
            // asked for.
            settings->closePages();
            settings->setProperty(flag, true);
        };
    };
    const bool dark = settings->appearance() == QLatin1String("dark");
    // Read now and copied into the Delegate row, which therefore names the lane focused at build
    // time. With no focus it posts an invalid QVariant. A change of focus rebuilds the rows while
    // the palette is shown.
    const std::optional<QString> focusedId = store->focusedLaneId();
    items.append(action(QStringLiteral("agent"), QStringLiteral("New agent…"), std::nullopt,
                        QStringLiteral("person.badge.plus"), QStringLiteral("Ctrl+Alt+N"),
                        [] { post(CommandBus::newAgent); }));
    items.append(action(QStringLiteral("workspace"), QStringLiteral("Add workspace…"), std::nullopt,
                        QStringLiteral("folder.badge.plus"), QStringLiteral("Ctrl+O"),
                        [] { post(CommandBus::openWorkspace); }));
    items.append(action(QStringLiteral("mode.agent"), QStringLiteral("Switch to Agent mode"), std::nullopt,
                        QStringLiteral("person.2"), QStringLiteral("Ctrl+1"), setMode(LaneStore::AppMode::agent)));
    items.append(action(QStringLiteral("mode.code"), QStringLiteral("Switch to Code mode"), std::nullopt,
                        QStringLiteral("square.grid.2x2"), QStringLiteral("Ctrl+2"),
                        setMode(LaneStore::AppMode::code)));
    items.append(action(QStringLiteral("mode.chat"), QStringLiteral("Switch to Chat mode"), std::nullopt,
                        QStringLiteral("bubble.left.and.bubble.right"), QStringLiteral("Ctrl+3"),
                        setMode(LaneStore::AppMode::chat)));
    items.append(action(QStringLiteral("theme"), QStringLiteral("Toggle appearance"),
                        dark ? QStringLiteral("Switch to light") : QStringLiteral("Switch to dark"),
                        QStringLiteral("circle.lefthalf.filled"), QStringLiteral("Ctrl+Shift+A"), [settings] {
                            // Read again here, since the value above serves the subtitle only.
                            // Anything other than "dark" counts as light and turns dark.
                            const bool isDark = settings->appearance() == QLatin1String("dark");
                            settings->setAppearance(isDark ? QStringLiteral("light") : QStringLiteral("dark"));
                        }));
    items.append(action(QStringLiteral("settings"), QStringLiteral("Settings"), std::nullopt,
                        QStringLiteral("gearshape"), QStringLiteral("Ctrl+,"), showPage("showSettings")));
    items.append(action(QStringLiteral("usage"), QStringLiteral("Usage"), QStringLiteral("Turns, time and tokens"),
                        QStringLiteral("chart.bar"), QStringLiteral("Ctrl+Shift+U"), showPage("showUsage")));
    items.append(action(QStringLiteral("inbox"), QStringLiteral("Inbox"),
                        inboxSubtitle(s_.inboxNeedsYou, s_.inboxItems), QStringLiteral("tray"),
                        QStringLiteral("Ctrl+Shift+I"), showPage("showInbox")));
    // A missing delegation store counts as zero running, which gives the general subtitle. The row
    // is offered either way.
    items.append(action(QStringLiteral("delegations"), QStringLiteral("Delegations"),
                        delegationsSubtitle(s_.delegations ? int(s_.delegations->active().size()) : 0),
                        QStringLiteral("paperplane"), QStringLiteral("Ctrl+Alt+D"), showPage("showDelegations")));
    items.append(action(QStringLiteral("delegate"), QStringLiteral("Delegate…"),
                        QStringLiteral("Brief a worker in a worktree, review with another engine"),
                        QStringLiteral("paperplane.fill"), QStringLiteral("Ctrl+Shift+D"),
                        [focusedId] { post(CommandBus::delegate, focusedId ? QVariant(*focusedId) : QVariant()); }));
    items.append(action(QStringLiteral("prompts"), QStringLiteral("Prompts"), QStringLiteral("Saved instructions"),
                        QStringLiteral("text.quote"), std::nullopt, showPage("showPrompts")));
    // After the palette is gone, so the window closes with nothing in front of it.
    items.append(action(QStringLiteral("quit"), QStringLiteral("Quit Ormiva"), std::nullopt, QStringLiteral("power"),
                        QStringLiteral("Ctrl+Q"), [] { afterClosing([] { post(CommandBus::quit); }); }));
}

// Prompts are inserted into a chat's composer, so without a focused, unarchived chat no rows are
// added. The rows name that chat in their subtitle and stay tied to it by id.
void CommandBarItems::appendPrompts(QList<CommandBarItem>& items, Lane* focused) const {
    if (!s_.prompts || !focused || focused->kind() != Lane::Kind::thread || focused->archived()) return;
    const QString engine = binaryName(focused->engine());
    const QString laneId = focused->id();
    AppSettings* settings = s_.settings;
    for (const SavedPrompt& prompt : s_.prompts->prompts()) {
        // A prompt without an engine fits any chat. One that names an engine is offered only if
        // the name equals the binary name of the focused lane's engine.
        if (prompt.engine && *prompt.engine != engine) continue;
        // Text and lane id are copied because the insertion happens a turn of the main loop after
        // the run, when the prompt list or the focus may be different.
        const QString body = prompt.body;
        items.append({QStringLiteral("prompt:") + prompt.id, Group::actions,
                      QStringLiteral("Insert prompt: ") + prompt.name, focused->title(), QStringLiteral("text.quote"),
                      std::nullopt, [settings, body, laneId] {
                          // The pages close at once, but the insertion waits: CommandBar::activate
                          // runs the row, dismisses the palette and returns, and then the zero
                          // timer fires.
                          settings->closePages();
                          afterClosing([body, laneId] { ComposerInsertion::shared().insert(body, laneId); });
                      }});
    }
}

void CommandBarItems::appendLayoutsAndFocus(QList<CommandBarItem>& items) const {
    LaneStore* store = s_.store;
    AppSettings* settings = s_.settings;
    // The layouts as the top bar's menu lists them.
    for (const QVariant& value : MainWindowState::layoutChoices()) {
        // Each choice is a map with the keys "layout", "title", "detail" and "symbol". The layout
        // name also ends the row's id, so it has to be unique among the choices.
        const QVariantMap choice = value.toMap();
        const std::optional<LaneStore::GridLayout> layout =
            LaneStore::gridLayoutFromName(choice.value(QStringLiteral("layout")).toString());
        items.append(action(QStringLiteral("layout.") + choice.value(QStringLiteral("layout")).toString(),
                            QStringLiteral("Layout: ") + choice.value(QStringLiteral("title")).toString(),
                            choice.value(QStringLiteral("detail")).toString(),
                            choice.value(QStringLiteral("symbol")).toString(), std::nullopt, [store, layout] {
                                store->setMode(LaneStore::AppMode::code);
                                // Empty when the store does not know the name. The row then still
                                // switches to Code mode but leaves the layout alone.
                                if (layout) store->setGridLayout(*layout);
                                store->scheduleSave();
                            }));
    }
    struct Focus {
        LaneStore::FocusDirection direction;
        const char* name;
        const char* title;
        const char* symbol;
        const char* shortcut;
    };
    // One entry for each direction. The name ends the id, so the first row becomes "a:focus.left".
    // The shortcut is display text and binds no key.
    static constexpr Focus moves[] = {
        {LaneStore::FocusDirection::left, "left", "Focus card left", "arrow.left.square", "Alt+Shift+Left"},
        {LaneStore::FocusDirection::right, "right", "Focus card right", "arrow.right.square", "Alt+Shift+Right"},
        {LaneStore::FocusDirection::up, "up", "Focus card above", "arrow.up.square", "Alt+Shift+Up"},
        {LaneStore::FocusDirection::down, "down", "Focus card below", "arrow.down.square", "Alt+Shift+Down"},
    };
    for (const Focus& entry : moves) {
        const LaneStore::FocusDirection direction = entry.direction;
        items.append(action(QStringLiteral("focus.") + QLatin1String(entry.name), QString::fromUtf8(entry.title),
                            QStringLiteral("Nearest card in that direction"), QString::fromUtf8(entry.symbol),
                            QString::fromUtf8(entry.shortcut), [store, settings, direction] {
                                // The cards belong to Code mode, so pages are closed and the mode
                                // is set before the focus moves.
                                settings->closePages();
                                store->setMode(LaneStore::AppMode::code);
                                store->moveFocus(direction);
                            }));
    }
}

// Appends the tab rows, then the row for a pane beside the focused card. The two parts depend on
// different things: the tab rows on the focused lane, the pane row on the selected workspace and
// its focused pane. An early return in the second part keeps the tab rows already appended.
void CommandBarItems::appendCodeModeActions(QList<CommandBarItem>& items, Lane* focused) const {
    LaneStore* store = s_.store;
    AppSettings* settings = s_.settings;
    if (focused) {
        for (const LaneStore::Slot& slot : store->slotsFor(store->selectedWorkspaceId())) {
            // Cycling needs at least two tabs. A card holding just the focused lane gets no rows,
            // while one holding it and another lane gets both.
            if (!slot.lanes.contains(focused) || slot.lanes.size() < 2) continue;
            // Builds the function for one direction: 1 goes to the next tab, -1 to the previous
            // one.
            const auto cycle = [store, settings](int step) {
                return [store, settings, step] {
                    settings->closePages();
                    store->cycleTab(step);
                };
            };
            items.append(action(QStringLiteral("tab.next"), QStringLiteral("Next tab"),
                                QStringLiteral("In the focused card"), QStringLiteral("arrow.right.to.line"),
                                QStringLiteral("Ctrl+Tab"), cycle(1)));
            items.append(action(QStringLiteral("tab.prev"), QStringLiteral("Previous tab"),
                                QStringLiteral("In the focused card"), QStringLiteral("arrow.left.to.line"),
                                QStringLiteral("Ctrl+Shift+Tab"), cycle(-1)));
            // Stops at the first matching card, so the two tab ids occur once at most in the list.
            break;
        }
    }
    const std::optional<QString> selected = store->selectedWorkspaceId();
    // Stays empty when nothing is selected and also when the selected id is not among the client's
    // workspaces.
    std::optional<WorkspaceInfo> workspace;
    for (const WorkspaceInfo& candidate : s_.client->workspaces())
        if (selected && candidate.id == *selected) workspace = candidate;
    if (!workspace) return;
    Lane* pane = store->focusedCodePane(*workspace);
    if (!pane) return;
    const QList<LaneStore::Slot> cards = store->slotsFor(workspace->id);
    // Becomes the index of the first card that holds the pane, and the loop ends as soon as it is
    // set. If it is still -1 afterwards, no card holds the pane and there is no place to insert
    // after.
    qsizetype slotIndex = -1;
    for (qsizetype i = 0; i < cards.size() && slotIndex < 0; ++i)
        if (cards[i].lanes.contains(pane)) slotIndex = i;
    if (slotIndex < 0) return;
    const QString cwd = pane->cwd();
    const QString header = QStringLiteral("after ") + pane->title();
    // A pane in the second card has index 1, so the new one goes in at 2, directly behind it.
    const int insertAt = int(slotIndex) + 1;
    // CommandBar::rebuild makes this object as a temporary, which is gone before a row can run.
    // The function below therefore holds a copy, as capturing `this` would dangle.
    const CommandBarItems self = *this;
    items.append(action(
        QStringLiteral("pane.after"), QStringLiteral("New pane after focused card"), pane->title(),
        QStringLiteral("plus.rectangle.on.rectangle"), std::nullopt, [self, workspace, cwd, header, insertAt] {
            self.s_.settings->closePages();
            // Handed to the dropdown twice: called once for the entries to open with, and as the
            // function itself, which reads the store and the default mode anew on each call.
            const auto entries = [self, workspace, cwd, insertAt] {
                // Unlike the call in paneItems, this one passes a position and no pane. The folder
                // is still that of the focused pane, copied when the row was built.
                return self.s_.store->newPaneItems(
                    *workspace, cwd, nullptr, approvalModeFromStorageKey(self.s_.settings->defaultMode()), insertAt);
            };
            if (!self.s_.dropdown) return;
            self.s_.dropdown->open(self.s_.searchFrame, entries(), 340, header, self.s_.dropdown->newSource(), entries,
                                   {}, 1);
        }));
}

// The rows act on the lane that had focus when the list was built, even if the focus has moved by
// the time one runs. Their subtitle is that lane's title, apart from the worktree rows added at
// the end.
void CommandBarItems::appendFocusedLaneActions(QList<CommandBarItem>& items, Lane& focused) const {
    LaneStore* store = s_.store;
    AppSettings* settings = s_.settings;
    QPointer<Lane> lane(&focused);
    const bool chat = focused.kind() == Lane::Kind::thread;
    const QString title = focused.title();
    // Wraps work on the lane so that the guarded pointer is checked when the row runs. The work
    // itself gets a plain reference and needs no check, and for a deleted lane nothing happens.
    const auto withLane = [lane](std::function<void(Lane&)> work) {
        return [lane, work] {
            if (lane) work(*lane);
        };
    };
    // The same conditions as in ChatPageChoice::candidates, so this row archives a chat that the
    // Chat page could be showing. The way back is in appendUnarchive.
    if (store->mode() == LaneStore::AppMode::chat && chat && !focused.agentId && !focused.archived())
        items.append(action(QStringLiteral("archive"), QStringLiteral("Archive focused chat"), title,
                            QStringLiteral("archivebox"), std::nullopt,
                            withLane([store](Lane& l) { store->archive(l); })));
    items.append(action(QStringLiteral("rename"), chat ? QStringLiteral("Rename chat") : QStringLiteral("Rename lane"),
                        title, QStringLiteral("pencil"), std::nullopt, withLane([store, settings](Lane& l) {
                            settings->closePages();
                            store->expandWorkspace(l.workspace().id);
                            // The message goes out a turn later, when the lane may be gone, so it
                            // carries a copied id rather than the reference.
                            const QString id = l.id();
                            afterClosing([id] { post(CommandBus::renameLane, id); });
                        })));
    if (chat)
        items.append(action(QStringLiteral("markdown"), QStringLiteral("Copy chat as Markdown"), title,
                            QStringLiteral("doc.on.doc"), std::nullopt,
                            withLane([](Lane& l) { TranscriptExport::copy(l); })));
    // Each target engine gets two rows, one for a review and one to continue the work. For an
    // engine whose binary name is "x" their ids are "a:review:x" and "a:continue:x".
    if (chat && hasUserMessage(focused)) {
        for (const Engine& engine : store->handoffTargets(focused)) {
            const QString name = binaryName(engine);
            items.append(action(QStringLiteral("review:") + name, QStringLiteral("Review with ") + displayName(engine),
                                title, engineSymbol(engine), std::nullopt, withLane([store, engine](Lane& l) {
                                    store->handoff(l, engine, Handoff::Kind::review);
                                })));
            items.append(
                action(QStringLiteral("continue:") + name, QStringLiteral("Continue in ") + displayName(engine), title,
                       engineSymbol(engine), std::nullopt,
                       withLane([store, engine](Lane& l) { store->handoff(l, engine, Handoff::Kind::continue_); })));
        }
    }
    items.append(action(QStringLiteral("pin"),
                        focused.pinned() ? QStringLiteral("Unpin focused lane") : QStringLiteral("Pin focused lane"),
                        title, QStringLiteral("pin"), std::nullopt, withLane([store](Lane& l) {
                            l.setPinned(!l.pinned());
                            // Raised from here so that listeners learn of the new pin state.
                            // CommandBar is one of them and rebuilds its rows, which switches the
                            // label between Pin and Unpin.
                            emit store->lanesChanged();
                            store->scheduleSave();
                        })));
    // An empty optional is unequal to any id, so with no lane expanded the row offers to maximize.
    const bool expanded = store->expandedLaneId() == focused.id();
    items.append(action(QStringLiteral("max"),
                        expanded ? QStringLiteral("Back to grid") : QStringLiteral("Maximize focused lane"), title,
                        QStringLiteral("arrow.up.left.and.arrow.down.right"), QStringLiteral("Ctrl+Return"),
                        withLane([store, settings](Lane& l) {
                            settings->closePages();
                            store->setMode(LaneStore::AppMode::code);
                            store->toggleExpanded(l);
                        })));
    items.append(action(QStringLiteral("close"), QStringLiteral("Close focused lane"), title,
                        QStringLiteral("xmark.square"), std::nullopt,
                        withLane([store](Lane& l) { store->remove(l); })));
    items.append(worktreeItems(focused));
}

// Covers archived chats from all workspaces, not just a focused one, and leaves out those
// belonging to an agent, as the archive row does.
void CommandBarItems::appendUnarchive(QList<CommandBarItem>& items) const {
    LaneStore* store = s_.store;
    for (Lane* lane : store->allLanes()) {
        if (!lane->archived() || lane->kind() != Lane::Kind::thread || lane->agentId) continue;
        QPointer<Lane> target(lane);
        // The rows share the title "Unarchive", so the lane id keeps their ids apart and the
        // lane's title in the subtitle tells the user which is which.
        items.append(action(QStringLiteral("unarchive:") + lane->id(), QStringLiteral("Unarchive"), lane->title(),
                            QStringLiteral("arrow.up.bin"), std::nullopt, [store, target] {
                                if (target) store->unarchive(*target);
                            }));
    }
}

// Turns the store's entries for a new pane into palette rows, so both offer the same choices. An
// entry gives no row, one row, or one for each of its trailing choices. Without a selected
// workspace in the client's list the result is empty.
QList<CommandBarItem> CommandBarItems::paneItems() const {
    LaneStore* store = s_.store;
    const std::optional<QString> selected = store->selectedWorkspaceId();
    std::optional<WorkspaceInfo> workspace;
    for (const WorkspaceInfo& candidate : s_.client->workspaces())
        if (selected && candidate.id == *selected) workspace = candidate;
    if (!workspace) return {};
    Lane* pane = store->focusedCodePane(*workspace);
    // The new pane starts in the focused pane's folder, or in the workspace's own folder when no
    // pane is focused.
    const QString cwd = pane ? pane->cwd() : workspace->path;
    const QList<DropdownItem> entries = store->newPaneItems(
        *workspace, cwd, pane, approvalModeFromStorageKey(s_.settings->defaultMode()), std::nullopt);
    QList<CommandBarItem> items;
    for (const DropdownItem& entry : entries) {
        // The palette text is both the row's title and its ticket in: an entry without one is left
        // out, as is a disabled entry.
        if (!entry.enabled() || !entry.palette) continue;
        const QString symbol = entry.symbol.value_or(QStringLiteral("plus"));
        const QString id = QStringLiteral("a:pane:") + entry.id;
        // Tested first, so an entry with both a toggle and trailing choices becomes a single
        // toggle row.
        if (entry.toggle) {
            // Captured along with the setter, so the row sets the opposite of what its subtitle
            // says: shown as On, it calls set(false).
            const bool on = entry.toggle->isOn;
            const std::function<void(bool)> set = entry.toggle->set;
            items.append({id, Group::actions, *entry.palette,
                          on ? QStringLiteral("On · engine panes open on a qv/ branch")
                             : QStringLiteral("Off · engine panes open in the folder"),
                          symbol, std::nullopt, [set, on] { set(!on); }});
        } else if (!entry.trailing.isEmpty()) {
            // Each choice becomes a row of its own, and the entry's main action gets none. An
            // entry with id "x" and palette text "New pane", with a choice "Right", gives the id
            // "a:pane:x:Right" and the title "New pane right". A choice without a symbol takes the
            // entry's.
            for (const DropdownItem::Trailing& choice : entry.trailing)
                items.append({id + u':' + choice.title, Group::actions, *entry.palette + u' ' + choice.title.toLower(),
                              entry.status, choice.symbol.value_or(symbol), std::nullopt, choice.action});
        } else {
            // The entry's shortcut is passed on here alone. The rows made from toggles and
            // trailing choices show none.
            items.append({id, Group::actions, *entry.palette, entry.status, symbol, entry.shortcut, entry.action});
        }
    }
    return items;
}

// Builds the rows for a chat's worktree. Merge and discard do not act directly: they open a menu
// whose entries do the work, so both take a second choice. The push or pull request row acts at
// once.
QList<CommandBarItem> CommandBarItems::worktreeItems(Lane& lane) const {
    // An empty result is fine for the caller, which appends the list as it is.
    if (lane.kind() != Lane::Kind::thread || !lane.worktreePath()) return {};
    LaneStore* store = s_.store;
    QPointer<Lane> target(&lane);
    // The plain word fills the texts when the lane has no branch name.
    const QString branch = lane.branch().value_or(QStringLiteral("worktree"));
    const QString base = store->baseLabel(lane);
    const bool merged = lane.worktreeMerged();
    // Held by the functions below in place of `this`, since they call openMenu after the object
    // that built the rows is gone.
    const CommandBarItems self = *this;
    QList<CommandBarItem> items;
    if (!merged) {
        items.append(action(
            QStringLiteral("wt.merge"), QStringLiteral("Merge worktree…"), branch + QStringLiteral(" into ") + base,
            QStringLiteral("arrow.triangle.merge"), std::nullopt, [self, target, branch, base] {
                // Gives the action for one merge mode. The lane is checked when the menu entry is
                // chosen, not when the menu opens, as it may go away in between.
                const auto merge = [self, target](MergeMode mode) {
                    return [self, target, mode] {
                        if (target) self.s_.store->mergeWorktree(*target, mode, std::nullopt, {});
                    };
                };
                DropdownItem keep;
                // The entries are made when the row runs, so each opening of the menu gets new
                // ids.
                keep.id = newUuidText();
                keep.title = QStringLiteral("Merge (keep history)");
                keep.detail = QStringLiteral("git merge --no-ff, one merge commit on ") + base;
                keep.symbol = QStringLiteral("arrow.triangle.merge");
                keep.statusTone = DropdownItem::StatusTone::Muted;
                keep.action = merge(MergeMode::merge);
                DropdownItem squash;
                squash.id = newUuidText();
                squash.title = QStringLiteral("Squash merge");
                squash.detail = QStringLiteral("One commit on ") + base + QStringLiteral(" with the whole diff");
                squash.symbol = QStringLiteral("rectangle.compress.vertical");
                squash.statusTone = DropdownItem::StatusTone::Muted;
                squash.action = merge(MergeMode::squash);
                self.openMenu(QStringLiteral("Merge ") + branch + QStringLiteral(" into ") + base, 300, {keep, squash});
            }));
    }
    // An answer that is not there yet counts as no, so the row says Push until it arrives.
    // CommandBar rebuilds on ghAvailableChanged, which then corrects the text.
    const bool gh = s_.client->ghAvailable().value_or(false);
    items.append(action(QStringLiteral("wt.pr"), gh ? QStringLiteral("Create PR") : QStringLiteral("Push"),
                        gh ? QStringLiteral("Push ") + branch + QStringLiteral(" and open a pull request")
                           : QStringLiteral("Push ") + branch + QStringLiteral(" to origin"),
                        QStringLiteral("arrow.up.circle"), std::nullopt, [store, target] {
                            // Called for both labels. The flag above changes what the row says,
                            // not what is called here.
                            if (target) store->createPR(*target, {});
                        }));
    // Becomes the menu's header, such as "fix is not merged", so the user sees what is at stake
    // before discarding. It keeps the state from when the rows were built.
    const QString state = branch + (merged ? QStringLiteral(" is merged") : QStringLiteral(" is not merged"));
    const QString workspaceName = lane.workspace().name;
    items.append(action(QStringLiteral("wt.discard"), QStringLiteral("Discard worktree"),
                        merged ? branch + QStringLiteral(" is merged")
                               : QStringLiteral("Throws ") + branch + QStringLiteral(" away"),
                        QStringLiteral("trash"), std::nullopt, [self, target, state, workspaceName] {
                            DropdownItem discard;
                            discard.id = newUuidText();
                            discard.title = QStringLiteral("Discard worktree and branch");
                            discard.danger = true;
                            discard.detail = QStringLiteral("The chat moves back to ") + workspaceName;
                            discard.symbol = QStringLiteral("trash");
                            discard.statusTone = DropdownItem::StatusTone::Muted;
                            // Carries its own guarded pointer, because the lane may be deleted
                            // while the menu stands open.
                            discard.action = [self, target] {
                                if (target) self.s_.store->discardWorktree(*target, {});
                            };
                            DropdownItem keep;
                            keep.id = newUuidText();
                            keep.title = QStringLiteral("Keep it");
                            keep.symbol = QStringLiteral("xmark");
                            keep.statusTone = DropdownItem::StatusTone::Muted;
                            // Does nothing on purpose: this choice leaves the worktree and its
                            // branch as they are.
                            keep.action = [] {};
                            self.openMenu(state, 300, {discard, keep});
                        }));
    return items;
}

// Opens a menu at the search row's frame with a fixed list of entries, whereas the new pane row
// also hands over a function that makes them again. Without a dropdown nothing opens, and the row
// that asked for the menu just closes the palette.
void CommandBarItems::openMenu(const QString& header, qreal width, QList<DropdownItem> entries) const {
    if (!s_.dropdown) return;
    s_.dropdown->open(s_.searchFrame, std::move(entries), width, header, s_.dropdown->newSource(), {}, {}, 1);
}
