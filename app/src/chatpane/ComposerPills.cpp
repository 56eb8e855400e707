/*
 * Turns a chat's thread state, its lane and the engine list into five pills for a control bar, and
 * carries menu choices back. A change signal ends in refresh, which has a const builder make the
 * pill, flattens it to a map, and stores and announces it only if the map differs from the last
 * one. choose goes the other way: it finds the stored pill by name and runs the chosen item's
 * action on the lane, store, client or thread state. The builders dereference state_, so setState
 * must have run before any of them.
 */
#include "chatpane/ComposerPills.h"

#include <algorithm>

#include "chatstate/OptionalVariant.h"
#include "design/MenuRows.h"
#include "engines/ApprovalModeKey.h"
#include "engines/EngineBinaryName.h"
#include "engines/EngineModelLabel.h"
#include "engines/EngineSymbol.h"
#include "engines/EngineTables.h"

namespace {

struct ModeRow {
    ApprovalMode mode;
    const char* detail;
    bool danger;
};

// The menu keeps this order. permissionsPill takes the closed pill's label from the row of the
// current mode, so a mode without a row would leave that label empty.
constexpr ModeRow kModes[] = {
    {ApprovalMode::supervised, "Ask before every tool call", false},
    {ApprovalMode::acceptEdits, "Edits go through, commands ask", false},
    {ApprovalMode::auto_, "Only dangerous actions ask", false},
    {ApprovalMode::fullAccess, "Never asks. Use in a worktree.", true},
};

bool hasUserMessage(const ThreadState& state) {
    return std::any_of(state.items().begin(), state.items().end(),
                       [](const ThreadState::Item& item) { return item.kind == ThreadState::Item::user; });
}

}  // namespace

ComposerPills::ComposerPills(std::shared_ptr<ThreadState> state, Lane& lane, LaneStore& store, CoreClient& client,
                             QObject* parent)
    : QObject(parent), lane_(lane), store_(store), client_(client) {
    connect(&lane, &Lane::wantsWorktreeChanged, this, [this] { refresh(workingDirectory); });
    connect(&lane, &Lane::worktreePathChanged, this, [this] { refresh(workingDirectory); });
    connect(&client, &CoreClient::enginesChanged, this, [this] { refresh(engine); });
    setState(std::move(state));
}

void ComposerPills::setState(std::shared_ptr<ThreadState> state) {
    // The handles are kept so that only the connections to the previous state go; those to the
    // lane and the client stay. Otherwise an old state still held elsewhere would keep triggering
    // refreshes.
    for (const QMetaObject::Connection& connection : std::as_const(stateConnections_)) disconnect(connection);
    stateConnections_.clear();
    // Must not be null: the connects below and all builders dereference it. Menu actions capture
    // this and read state_ when they run, so a stored action works on the new state.
    state_ = std::move(state);
    // Of the transcript only whether it holds a user message shows, in one pill.
    stateConnections_.append(
        connect(state_.get(), &ThreadState::itemsChanged, this, [this] { refresh(workingDirectory); }));
    // The list only compiles for signals of one and the same type, here without arguments; a
    // signal with another signature needs its own connect.
    for (auto signal :
         {&ThreadState::sendingChanged, &ThreadState::statusChanged, &ThreadState::modeChanged,
          &ThreadState::sessionModelsChanged, &ThreadState::currentModelChanged, &ThreadState::changingModelChanged,
          &ThreadState::selectedModelChanged, &ThreadState::awaitingFirstEngineTurnChanged})
        stateConnections_.append(connect(state_.get(), signal, this, &ComposerPills::refreshAll));
    stateConnections_.append(
        connect(state_.get(), &ThreadState::selectedModelChanged, this, &ComposerPills::keepSelectedModel));
    refreshAll();
}

void ComposerPills::setMovingToWorktree(bool moving) {
    if (movingToWorktree_ == moving) return;
    movingToWorktree_ = moving;
    refresh(engine);
}

void ComposerPills::keepSelectedModel() {
    // Without reported models or a selection the lane is left alone, so a cleared selection does
    // not erase the model kept there.
    if (!state_->sessionModels() || !state_->selectedModel()) return;
    lane_.setModel(state_->selectedModel());
    store_.saveNow();
    refresh(model);
}

std::optional<ComposerPills::Pill> ComposerPills::build(Which which) const {
    switch (which) {
        case engine: return enginePill();
        case workingDirectory: return workingDirectoryPill();
        case model: return modelPill();
        case effort: return effortPill();
        case permissions: return permissionsPill();
        case pillCount: break;
    }
    return std::nullopt;
}

void ComposerPills::refresh(Which which) {
    std::optional<Pill> built = build(which);
    // Compared without ids and published with them. On a match the whole old entry stays, so the
    // ids the view holds still belong to the pill that choose acts on.
    QVariantMap look = value(built, false);
    Shown& shown = shown_[which];
    // A hidden pill's map still has one key, so an empty look means that nothing was published
    // yet. A chat without effort options thus publishes shown as false once and then stays silent.
    if (!shown.look.isEmpty() && look == shown.look) return;
    // All three fields are stored before the signal, because a binding reads the getter as soon as
    // it is notified.
    shown.value = value(built, true);
    shown.pill = std::move(built);
    shown.look = std::move(look);
    // Indexed by Which, so the order must match the enum: effort is 3 and finds effortChanged.
    static constexpr void (ComposerPills::* notifiers[])() = {
        &ComposerPills::engineChanged, &ComposerPills::workingDirectoryChanged, &ComposerPills::modelChanged,
        &ComposerPills::effortChanged, &ComposerPills::permissionsChanged};
    emit(this->*notifiers[which])();
}

void ComposerPills::refreshAll() {
    for (Which which : {engine, workingDirectory, model, effort, permissions}) refresh(which);
}

std::optional<ComposerPills::Pill> ComposerPills::enginePill() const {
    const Engine current = lane_.engine();
    Pill pill;
    pill.label = {engineSymbol(current), displayName(current), true, true, false};
    pill.disabled = state_->sending() || movingToWorktree_;
    pill.menuWidth = 240;
    pill.header = QStringLiteral("Engine");
    pill.tooltip =
        QStringLiteral("Switch engine and carry recent conversation context. A running response is stopped first.");
    pill.accessibilityLabel = QStringLiteral("Switch chat engine");
    for (const EngineInfo& info : client_.engines()) {
        // Engines that run only as terminal programs cannot hold a chat.
        if (info.threadProtocol == LaneProtocol::none) continue;
        const Engine engine = info.engine;
        DropdownItem item = MenuRows::item(displayName(engine), [this, engine] {
            // Compared when picked, not when built, so choosing the engine in use does not restart
            // the chat.
            if (engine != lane_.engine()) store_.restartThread(lane_, engine, std::nullopt, std::nullopt, std::nullopt);
        });
        item.symbol = engineSymbol(engine);
        item.checked = engine == current;
        pill.items.append(item);
    }
    return pill;
}

std::optional<ComposerPills::Pill> ComposerPills::workingDirectoryPill() const {
    // Hidden once there is nothing left to choose: a user message exists, the lane has its
    // worktree, or the workspace has no git root.
    if (hasUserMessage(*state_) || lane_.worktreePath() || !lane_.workspace().gitRoot) return std::nullopt;
    const bool own = lane_.wantsWorktree();
    Pill pill;
    pill.label = own ? ComposerPill{QStringLiteral("arrow.triangle.branch"), QStringLiteral("Own worktree"), true}
                     : ComposerPill{QStringLiteral("folder"), QStringLiteral("Shared checkout"), true};
    pill.menuWidth = 300;
    pill.header = QStringLiteral("Working directory");
    pill.tooltip = QStringLiteral("Where this chat works. Decided with the first message.");
    const auto choice = [this](bool wants) { return [this, wants] { lane_.setWantsWorktree(wants); }; };
    DropdownItem shared = MenuRows::item(QStringLiteral("Shared checkout"), choice(false));
    shared.detail = QStringLiteral("Work on the current branch");
    shared.symbol = QStringLiteral("folder");
    shared.checked = !own;
    DropdownItem worktree = MenuRows::item(QStringLiteral("Own worktree"), choice(true));
    worktree.detail = QStringLiteral("Branch named from your first message, under .qv/worktrees");
    worktree.symbol = QStringLiteral("arrow.triangle.branch");
    worktree.checked = own;
    pill.items = {shared, worktree};
    return pill;
}

// Three cases, tried in order. Models reported by the session give a menu that switches through
// the client. Failing that, a built-in table for the engine gives a menu that restarts the thread.
// With neither, a plain label shows while the first engine turn is awaited, and no pill after
// that.
std::optional<ComposerPills::Pill> ComposerPills::modelPill() const {
    const Engine engine = lane_.engine();
    Pill pill;
    pill.menuWidth = 240;
    pill.header = QStringLiteral("Model");

    if (const std::optional<QList<SessionModel>> reported = state_->sessionModels()) {
        // The selected model wins over the current one: with A selected and B current, A is
        // checked. With neither, no item is.
        const std::optional<QString> chosen =
            state_->selectedModel() ? state_->selectedModel() : state_->currentModel();
        for (const SessionModel& model : *reported) {
            const QString id = model.id;
            DropdownItem item = MenuRows::item(model.name, [this, id] { client_.setModel(state_, id); });
            item.checked = chosen && *chosen == id;
            pill.items.append(item);
        }
        pill.label = {QStringLiteral("brain"), state_->modelDisplay(), true};
        // An empty report still counts as a report: the pill shows but is disabled, and the
        // built-in table is not consulted.
        pill.disabled = state_->changingModel() || reported->isEmpty();
        pill.tooltip = state_->changingModel() ? QStringLiteral("Waiting for the agent to confirm the model")
                                               : QStringLiteral("Models reported by this agent");
        return pill;
    }

    const QList<EngineModelRow>& builtIn = engineModels(engine);
    if (!builtIn.isEmpty()) {
        // The outer optional says whether a model is passed at all, the Choice inside it which
        // one. The Default item therefore passes a default-constructed Choice, which is not the
        // same as the nullopt given for the arguments this menu does not set.
        const auto restart = [this](std::optional<LaneStore::Choice> model) {
            return [this, model] { store_.restartThread(lane_, std::nullopt, model, std::nullopt, std::nullopt); };
        };
        DropdownItem standard = MenuRows::item(QStringLiteral("Default"), restart(LaneStore::Choice()));
        standard.detail = QStringLiteral("Whatever the CLI is set to");
        standard.checked = !lane_.model();
        // The divider takes up an index too: Default is 0, the divider 1 and the first model 2,
        // and choose counts the same way.
        pill.items = {standard, MenuRows::dividerItem()};
        for (const EngineModelRow& row : builtIn) {
            DropdownItem item = MenuRows::item(row.label, restart(LaneStore::Choice(row.id)));
            item.detail = row.detail;
            item.checked = lane_.model() == row.id;
            pill.items.append(item);
        }
        pill.label = {
            QStringLiteral("cpu"),
            state_->awaitingFirstEngineTurn() ? state_->modelDisplay() : engineModelLabel(engine, lane_.model()), true};
        pill.disabled = state_->status().kind == ThreadState::Status::running;
        pill.tooltip = QStringLiteral("Model for this chat. Switching restarts the engine and keeps the conversation.");
        return pill;
    }

    if (!state_->awaitingFirstEngineTurn()) return std::nullopt;
    pill.label = {QStringLiteral("brain"), state_->modelDisplay()};
    // Takes back the menu settings made at the top, since this pill is only a label and its items
    // stay empty.
    pill.hasMenu = false;
    pill.menuWidth = 0;
    pill.header.clear();
    return pill;
}

std::optional<ComposerPills::Pill> ComposerPills::effortPill() const {
    const QList<ThreadState::EffortOption> options = state_->effortOptions();
    if (options.isEmpty()) return std::nullopt;
    const auto restart = [this](std::optional<LaneStore::Choice> effort) {
        return [this, effort] { store_.restartThread(lane_, std::nullopt, std::nullopt, effort, std::nullopt); };
    };
    Pill pill;
    const QString defaultLabel = state_->defaultEffortLabel();
    DropdownItem standard = MenuRows::item(defaultLabel, restart(LaneStore::Choice()));
    standard.checked = !lane_.effort();
    pill.items = {standard, MenuRows::dividerItem()};
    for (const ThreadState::EffortOption& option : options) {
        DropdownItem item = MenuRows::item(option.label, restart(LaneStore::Choice(option.id)));
        item.checked = lane_.effort() == option.id;
        pill.items.append(item);
    }
    // The text comes from the lane's effort, not from the matching option, so an effort missing
    // from the options still gets a label.
    pill.label = {QStringLiteral("brain"), lane_.effort() ? effortLabel(*lane_.effort()) : defaultLabel, true};
    pill.disabled = state_->status().kind == ThreadState::Status::running;
    pill.menuWidth = 200;
    pill.header = QStringLiteral("Reasoning effort");
    pill.tooltip = QStringLiteral("How hard the model thinks before it acts.");
    return pill;
}

ComposerPills::Pill ComposerPills::permissionsPill() const {
    Pill pill;
    const ApprovalMode current = state_->mode();
    for (const ModeRow& row : kModes) {
        const ApprovalMode mode = row.mode;
        // The mode goes straight into the thread state without a restart, and modeChanged then
        // rebuilds the pills. The save is only scheduled, unlike the immediate one in
        // keepSelectedModel.
        DropdownItem item = MenuRows::item(approvalModeTitle(row.mode), [this, mode] {
            state_->setMode(mode);
            store_.scheduleSave();
        });
        item.detail = QString::fromLatin1(row.detail);
        item.danger = row.danger;
        item.checked = mode == current;
        pill.items.append(item);
        if (mode == current) pill.label = {std::nullopt, item.title, true, false, row.danger};
    }
    pill.menuWidth = 280;
    pill.header = QStringLiteral("Permissions");
    return pill;
}

QString ComposerPills::effortLabel(const QString& effort) {
    if (effort == QLatin1String("xhigh")) return QStringLiteral("Extra high");
    // Splitting keeps empty parts, so repeated spaces survive the join, and the check below keeps
    // word[0] from being read on an empty part. "VERY high" becomes "Very High".
    QStringList words = effort.split(QLatin1Char(' '));
    for (QString& word : words) {
        word = word.toLower();
        if (!word.isEmpty()) word[0] = word[0].toUpper();
    }
    return words.join(QLatin1Char(' '));
}

void ComposerPills::choose(const QString& name, int index) {
    // In the order of Which, because the position found here is the index into shown_: "effort" is
    // at 3. An unknown name is ignored.
    static const char* const names[] = {"engine", "workingDirectory", "model", "effort", "permissions"};
    const auto found = std::find_if(std::begin(names), std::end(names),
                                    [&](const char* known) { return name == QLatin1String(known); });
    if (found == std::end(names)) return;
    // A copy: the action may change the chat, and so the pills shown.
    const std::optional<Pill> current = shown_[found - std::begin(names)].pill;
    // The name and index come from the view, which may lag behind the chat, so a hidden or
    // disabled pill or an index outside the menu does nothing.
    if (!current || current->disabled || index < 0 || index >= current->items.size()) return;
    const DropdownItem& item = current->items.at(index);
    if (item.enabled() && item.action) item.action();
}

// Makes the flat form the view reads. Actions are not part of it; the view sends an index to
// choose instead. Without ids, two builds of an unchanged pill compare equal; with them, refresh
// would publish every time.
QVariantMap ComposerPills::value(const std::optional<Pill>& pill, bool withIds) {
    if (!pill) return {{QStringLiteral("shown"), false}};
    QVariantList items;
    for (const DropdownItem& item : pill->items) {
        QVariantMap row{
            {QStringLiteral("title"), item.title},
            {QStringLiteral("detail"), optionalText(item.detail)},
            {QStringLiteral("symbol"), optionalText(item.symbol)},
            {QStringLiteral("checked"), item.checked},
            {QStringLiteral("danger"), item.danger},
            {QStringLiteral("divider"), item.divider},
        };
        if (withIds) row.insert(QStringLiteral("id"), item.id);
        items.append(row);
    }
    return {
        {QStringLiteral("shown"), true},
        {QStringLiteral("icon"), optionalText(pill->label.icon)},
        {QStringLiteral("text"), pill->label.text},
        {QStringLiteral("chevron"), pill->label.chevron},
        {QStringLiteral("active"), pill->label.active},
        {QStringLiteral("danger"), pill->label.danger},
        {QStringLiteral("disabled"), pill->disabled},
        {QStringLiteral("hasMenu"), pill->hasMenu},
        {QStringLiteral("menuWidth"), pill->menuWidth},
        {QStringLiteral("header"), pill->header},
        {QStringLiteral("tooltip"), optionalText(pill->tooltip)},
        {QStringLiteral("accessibilityLabel"), optionalText(pill->accessibilityLabel)},
        {QStringLiteral("items"), items},
    };
}
