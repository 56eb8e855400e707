/*
 * Supplies the texts of a chat's top row and builds its menu as a list of rows paired with
 * actions. The view receives only the rows and hands back an index, and choose rebuilds the same
 * list to find the action, so rows and actions come from one source. Nearly everything is read
 * live from the lane, the stores and the thread state; only whether a user message exists and the
 * session id are cached, to tell when new transcript items change the menu. setState moves the
 * connections and that cache to a new thread state.
 */
#include "chatpane/ChatHeader.h"

#include <QClipboard>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QUrl>
#include <algorithm>

#include "agents/AgentStore.h"
#include "bridge/CoreProxies.h"
#include "chatpane/ComposerPills.h"
#include "chatpane/TranscriptExport.h"
#include "chatstate/ThreadState.h"
#include "design/MenuRows.h"
#include "engines/EngineBinaryName.h"
#include "engines/EngineModelLabel.h"
#include "engines/EngineSymbol.h"
#include "foundation/CommandBus.h"
#include "lanes/Lane.h"
#include "lanes/LaneStore.h"

namespace {

// Takes the entry by value, so the caller's map stays as it was. choose tests the same "disabled"
// key, which means the flag blocks the action as well as marking the row.
QVariantMap disabled(QVariantMap entry, const QString& help) {
    entry.insert(QStringLiteral("disabled"), true);
    entry.insert(QStringLiteral("help"), help);
    return entry;
}

}  // namespace

ChatHeader::ChatHeader(Lane& lane, LaneStore& store, AgentStore& agents, QObject* parent)
    : QObject(parent), lane_(lane), store_(store), agents_(agents) {
    connect(&lane_, &Lane::changed, this, &ChatHeader::changed);
    connect(&lane_, &Lane::titleChanged, this, &ChatHeader::changed);
    connect(&lane_, &Lane::worktreePathChanged, this, &ChatHeader::changed);
    connect(&store_, &LaneStore::lanesChanged, this, &ChatHeader::changed);
    // The mode matters because the menu offers "Archive chat" in chat mode only.
    connect(&store_, &LaneStore::modeChanged, this, &ChatHeader::changed);
    connect(&agents_, &AgentStore::agentsChanged, this, &ChatHeader::changed);
}

void ChatHeader::setState(ThreadState* state) {
    for (const QMetaObject::Connection& connection : stateConnections_) disconnect(connection);
    stateConnections_.clear();
    state_ = state;
    // Reset before the null check, so a header without a state does not keep the previous chat's
    // answer and offer its hand-off rows.
    sent_ = false;
    if (state_) {
        for (auto signal : {&ThreadState::processChanged, &ThreadState::currentModelChanged})
            stateConnections_.append(connect(state_, signal, this, &ChatHeader::changed));
        // The menu shows of the transcript only whether something was sent (the hand-off
        // entries wait for it) and the session id the engine reported meanwhile: new items
        // look at both, streamed text never rebuilds the menu.
        const TranscriptModel* items = state_->transcript();
        for (auto signal : {&QAbstractItemModel::rowsInserted, &QAbstractItemModel::rowsRemoved})
            stateConnections_.append(connect(items, signal, this, &ChatHeader::followTranscript));
        stateConnections_.append(connect(items, &QAbstractItemModel::modelReset, this, &ChatHeader::followTranscript));
        sent_ = hasUserMessage();
    }
    // Stored as the baseline for followTranscript. Without it the first new item would be compared
    // with the previous chat's session id.
    session_ = sessionId();
    emit changed();
}

bool ChatHeader::hasUserMessage() const {
    return state_ && std::any_of(state_->items().begin(), state_->items().end(),
                                 [](const ThreadState::Item& item) { return item.kind == ThreadState::Item::user; });
}

void ChatHeader::followTranscript() {
    const bool sent = hasUserMessage();
    std::optional<QString> session = sessionId();
    // Once a user message is there and the session id is known, further items normally end here,
    // so a long chat does not rebuild its menu with each new row.
    if (sent == sent_ && session == session_) return;
    sent_ = sent;
    session_ = std::move(session);
    emit changed();
}

std::optional<Agent> ChatHeader::face() const {
    if (!lane_.agentId) return std::nullopt;
    // The lane holds only an id. If no agent in the store carries it any more, the result is empty
    // and the header shows no agent.
    for (const Agent& agent : agents_.agents())
        if (agent.id == *lane_.agentId) return agent;
    return std::nullopt;
}

QString ChatHeader::title() const { return lane_.title(); }

QString ChatHeader::workspaceName() const { return lane_.workspace().name; }

QString ChatHeader::branch() const { return lane_.branch().value_or(QString()); }

bool ChatHeader::merged() const { return lane_.worktreeMerged(); }

QString ChatHeader::processBadge() const {
    if (!state_) return {};
    switch (state_->process().kind) {
        case ThreadState::ProcessState::dormant: return QStringLiteral("Idle");
        case ThreadState::ProcessState::starting: return QStringLiteral("Starting…");
        // Other process states need no badge, and the empty text stands for that.
        default: return {};
    }
}

QString ChatHeader::engineSymbol() const { return ::engineSymbol(lane_.engine()); }

QString ChatHeader::engineLine() const {
    QStringList parts{displayName(lane_.engine())};
    // The model the running state reports wins over the one set on the lane, which serves as
    // fallback while there is no state or it has reported none.
    const std::optional<QString> model = state_ && state_->currentModel() ? state_->currentModel() : lane_.model();
    if (model) parts.append(engineModelLabel(lane_.engine(), model));
    if (const std::optional<QString> effort = lane_.effort())
        parts.append(ComposerPills::effortLabel(*effort) + QStringLiteral(" effort"));
    return parts.join(QStringLiteral(" \u00B7 "));
}

Lane* ChatHeader::handoffSource() const {
    if (!lane_.handoffFrom) return nullptr;
    // Looked up by id on each call instead of keeping a pointer, so a source chat that has left
    // the store yields null and the link disappears.
    for (Lane* lane : store_.allLanes())
        if (lane->id() == *lane_.handoffFrom) return lane;
    return nullptr;
}

QString ChatHeader::handoffTitle() const {
    const Lane* source = handoffSource();
    return source ? source->title() : QString();
}

QString ChatHeader::handoffSymbol() const {
    const Lane* source = handoffSource();
    return source ? ::engineSymbol(source->engine()) : QString();
}

void ChatHeader::openHandoffSource() {
    // The source is searched for again at the click, as it may have been closed since the row was
    // drawn.
    if (Lane* source = handoffSource()) store_.focus(*source, LaneStore::FocusSource::pointer);
}

void ChatHeader::commitTitle(const QString& draft) {
    // Blanks around the title alone do not cause a rename: with the title "Plan", the draft " Plan
    // " is ignored. A draft that does differ is passed on as typed, not trimmed.
    if (draft.trimmed() != lane_.title()) store_.rename(lane_, draft);
}

std::optional<QString> ChatHeader::sessionId() const {
    if (!state_) return std::nullopt;
    // The live thread's id comes first, because the engine may report one after the start. The id
    // in the configuration covers a state that has no thread yet or whose thread has not reported
    // one.
    if (const std::shared_ptr<AgentThread> thread = state_->thread())
        if (const std::optional<QString> resume = thread->resumeId()) return resume;
    return state_->config().resumeId;
}

QList<ChatHeader::Entry> ChatHeader::handoffEntries() const {
    const QList<Engine> targets = store_.handoffTargets(lane_);
    // With no other engine to offer, a single disabled row explains why. The divider follows in
    // both cases, so the caller can append its next rows without checking.
    if (targets.isEmpty())
        return {{disabled(MenuRows::entry(QStringLiteral("Hand off"), QStringLiteral("arrow.turn.up.right")),
                          QStringLiteral("Install a second chat engine to review or continue this chat elsewhere. "
                                         "See Settings \u2192 Engines.")),
                 {}},
                {MenuRows::divider(), {}}};
    const bool sent = sent_;
    QList<Entry> entries;
    // Each kind gets a section heading and one row per target: two targets give two headings, four
    // rows and the closing divider, seven entries in all.
    for (const auto& [title, kind] : {std::pair{QStringLiteral("Review with"), Handoff::Kind::review},
                                      std::pair{QStringLiteral("Continue in"), Handoff::Kind::continue_}}) {
        entries.append({MenuRows::section(title), {}});
        for (const Engine& target : targets) {
            QVariantMap entry = MenuRows::entry(displayName(target), ::engineSymbol(target));
            // The rows stay visible but disabled until a message is sent. sent_ is the cached
            // flag, so it has to be current before changed makes the view read the menu.
            if (!sent)
                entry = disabled(entry, QStringLiteral("Send a message first; there is nothing to hand off yet."));
            // The target and kind are captured by copy, since the action runs after this loop and
            // its list are gone.
            entries.append({entry, [this, target, kind] { store_.handoff(lane_, target, kind); }});
        }
    }
    entries.append({MenuRows::divider(), {}});
    return entries;
}

QList<ChatHeader::Entry> ChatHeader::entries() const {
    // The order of these first rows matters: the "save" mark below is set through index 2. A row
    // inserted ahead of "Save as Markdown…" has to move that index too.
    QList<Entry> entries{
        {MenuRows::entry(QStringLiteral("Rename"), QStringLiteral("pencil")),
         [this] {
             // The pane sets this hook after construction, so it can still be empty.
             if (startRenaming) startRenaming();
         }},
        {MenuRows::entry(QStringLiteral("Copy as Markdown"), QStringLiteral("doc.on.doc")),
         [this] { TranscriptExport::copy(lane_); }},
        {MenuRows::entry(QStringLiteral("Save as Markdown…"), QStringLiteral("square.and.arrow.down")), {}},
        {MenuRows::divider(), {}},
    };
    // The save panel is the view's: its row carries no action here.
    entries[2].row.insert(QStringLiteral("save"), true);
    // The row exists only for a chat with a worktree. The path is copied into the action, so it
    // opens the folder the row was built for.
    if (const std::optional<QString> worktree = lane_.worktreePath())
        entries.append({MenuRows::entry(QStringLiteral("Show in Files"), QStringLiteral("folder")),
                        [path = *worktree] { QDesktopServices::openUrl(QUrl::fromLocalFile(path)); }});
    // A login shell in the chat's folder.
    entries.append({MenuRows::entry(QStringLiteral("Open terminal here"), QStringLiteral("terminal")),
                    [this] { store_.newTerminalLane(lane_.workspace(), std::nullopt, lane_.cwd(), std::nullopt); }});
    if (const std::optional<QString> session = sessionId()) {
        QVariantMap entry = MenuRows::entry(QStringLiteral("Copy session ID"), QStringLiteral("doc.on.doc"));
        entry.insert(QStringLiteral("detail"), *session);
        entries.append({entry, [id = *session] {
                            QGuiApplication::clipboard()->clear();
                            QGuiApplication::clipboard()->setText(id);
                        }});
    }
    entries.append({MenuRows::divider(), {}});

    QVariantMap delegate = MenuRows::entry(QStringLiteral("Delegate…"), QStringLiteral("paperplane"));
    // Three lines: beside the key hint, the menu's 260 points leave the detail about 114.
    delegate.insert(QStringLiteral("detail"),
                    QStringLiteral("Brief a worker in a\nworktree, review with\nanother engine"));
    delegate.insert(QStringLiteral("shortcut"), QStringLiteral("Ctrl+Shift+D"));
    // Without a git root the row stays in place, disabled and with the reason as its help text.
    if (!lane_.workspace().gitRoot)
        delegate =
            disabled(delegate, QStringLiteral("Delegation works in a worktree; this folder is no git repository"));
    // Only posts the command with the lane's id; whoever listens on the bus opens the delegation.
    entries.append({delegate, [this] { CommandBus::shared().post(QLatin1String(CommandBus::delegate), lane_.id()); }});
    entries += handoffEntries();

    entries.append(
        {MenuRows::entry(lane_.pinned() ? QStringLiteral("Unpin") : QStringLiteral("Pin"), QStringLiteral("pin")),
         [this] {
             // The new value is worked out when the action runs, not when the row was labelled.
             // The store's signal is emitted from here so that its listeners, this header among
             // them, follow the pin, and the save is requested separately.
             lane_.setPinned(!lane_.pinned());
             emit store_.lanesChanged();
             store_.scheduleSave();
         }});
    // Chats that belong to an agent or are already archived get no such row. These conditions
    // shift the index of the rows below, which is why menuItems and choose must both go through
    // this method.
    if (store_.mode() == LaneStore::AppMode::chat && !lane_.agentId && !lane_.archived())
        entries.append({MenuRows::entry(QStringLiteral("Archive chat"), QStringLiteral("archivebox")),
                        [this] { store_.archive(lane_); }});
    // Only asks for the confirmation; the chat is removed by the pane once the user agrees.
    entries.append({MenuRows::entry(QStringLiteral("Close chat"), QStringLiteral("xmark")), [this] {
                        if (confirmClose) confirmClose();
                    }});
    return entries;
}

QVariantList ChatHeader::menuItems() const {
    QVariantList rows;
    for (const Entry& entry : entries()) rows.append(entry.row);
    return rows;
}

void ChatHeader::choose(int index) {
    const QList<Entry> all = entries();
    // The index comes from the view, whose rows may be older than this list, so it is checked
    // against the list just built.
    if (index < 0 || index >= all.size() || all[index].row.value(QStringLiteral("disabled")).toBool()) return;
    // Headings, dividers and the save row have no action. The local list keeps the chosen action
    // alive while it runs, even if it makes the header rebuild its menu.
    if (all[index].action) all[index].action();
}
