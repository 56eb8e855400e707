/*
 * Holds the choices made in the sheet and derives from them, on each read, what can launch and
 * what the view shows. The selection is a set of binary names; launchable narrows it by what the
 * client reports and by the chat or terminal mode, and the previews, titles and start checks build
 * on that. Call appear before showing the sheet, as it sets the defaults and applies the opening
 * preset. Nearly all changes go out through the one changed signal, so a new setter must emit it.
 * A launch happens at most once per sheet.
 */
#include "sessions/NewSessionSheet.h"

#include <algorithm>

#include "coreclient/CoreClient.h"
#include "engines/ApprovalModeKey.h"
#include "engines/EngineBinaryName.h"
#include "engines/EngineSymbol.h"
#include "engines/SignInHint.h"
#include "foundation/AppSettings.h"
#include "foundation/CommandBus.h"
#include "lanes/LaneStore.h"
#include "markdown/InlineMarkdown.h"
#include "sessionrecords/LayoutRecord.h"
#include "sessionrecords/SessionPresets.h"
#include "sessions/WorkspaceDisplayPath.h"

namespace {

// The limit for one engine, not for the whole sheet: two engines at 4 each give 8 seats.
constexpr int maximumSeats = 4;

struct ModeChoice {
    ApprovalMode mode;
    const char* title;
    const char* detail;
    bool danger;
};

// The menu lists the modes in this order. A mode without an entry here would have an empty title
// and no menu row.
const ModeChoice modeChoices[] = {
    {ApprovalMode::supervised, "Supervised", "Ask before every tool call", false},
    {ApprovalMode::acceptEdits, "Accept edits", "Edits go through, commands ask", false},
    {ApprovalMode::auto_, "Auto", "Only dangerous actions ask", false},
    {ApprovalMode::fullAccess, "Full access", "Never asks. Use in a worktree.", true},
};

}  // namespace

// The preset is only stored here; appear applies it over the defaults.
NewSessionSheet::NewSessionSheet(CoreClient& client, LaneStore& store, AppSettings& settings, WorkspaceInfo workspace,
                                 bool asThread, std::optional<SessionPreset> preset, std::function<void()> dismiss,
                                 SessionPresets& presets, QObject* parent)
    : QObject(parent), client_(&client), store_(&store), settings_(settings), workspace_(std::move(workspace)),
      dismiss_(std::move(dismiss)), presets_(presets), initialPreset_(std::move(preset)), asThread_(asThread) {
    // Engine, sign-in and preset changes are all passed on as changed, which makes the view read
    // the derived properties again.
    connect(&client, &CoreClient::enginesChanged, this, &NewSessionSheet::changed);
    connect(&client, &CoreClient::authChanged, this, &NewSessionSheet::changed);
    connect(&presets, &SessionPresets::presetsChanged, this, &NewSessionSheet::changed);
    connect(&presets, &SessionPresets::errorChanged, this, &NewSessionSheet::changed);
    // Ctrl+Return ("Toggle Maximize") starts the sessions while the sheet is shown.
    connect(&CommandBus::shared(), &CommandBus::posted, this, [this](const QString& name) {
        // Goes through start with all its checks, so the shortcut does nothing while the sheet
        // cannot launch.
        if (name == QLatin1String(CommandBus::toggleMaximize)) startLaunchable();
    });
}

// The defaults come first because a preset replaces only part of them: the permission mode and the
// focus set here stay.
void NewSessionSheet::appear() {
    useWorktree_ = settings_.defaultWorktree() && hasGitRoot();
    mode_ = approvalModeFromStorageKey(settings_.defaultMode());
    selected_ = {settings_.defaultEngine()};
    setFocused(Focus::prompt);
    if (initialPreset_) {
        // A preset keeps its engines even when some are not installed; these then show up in
        // unavailable and block the start.
        apply(*initialPreset_);
    } else if (!installed().contains(settings_.defaultEngine())) {
        // The default engine is missing, so the first engine the client reports takes its place;
        // with none reported, the selection stays empty.
        selected_.clear();
        if (client_ && !client_->engines().isEmpty()) selected_.insert(binaryName(client_->engines().first().engine));
    }
    emit changed();
}

void NewSessionSheet::setAsThread(bool asThread) {
    if (asThread_ == asThread) return;
    asThread_ = asThread;
    emit changed();
}

void NewSessionSheet::setMode(ApprovalMode mode) {
    if (mode_ == mode) return;
    mode_ = mode;
    emit changed();
}

void NewSessionSheet::setTask(const QString& task) {
    if (task_ == task) return;
    task_ = task;
    emit changed();
}

void NewSessionSheet::setPresetName(const QString& name) {
    if (presetName_ == name) return;
    presetName_ = name;
    emit changed();
}

QSet<QString> NewSessionSheet::installed() const {
    QSet<QString> names;
    if (client_)
        for (const EngineInfo& info : client_->engines()) names.insert(binaryName(info.engine));
    return names;
}

QSet<QString> NewSessionSheet::chatCapable() const {
    QSet<QString> names;
    if (client_)
        for (const EngineInfo& info : client_->engines())
            if (info.threadProtocol != LaneProtocol::none) names.insert(binaryName(info.engine));
    return names;
}

// Walking knownEngines rather than the set gives a stable order. A selected name that is no known
// engine never gets in, and so counts as unavailable.
QList<Engine> NewSessionSheet::launchable() const {
    const QSet<QString> present = installed();
    const QSet<QString> chats = chatCapable();
    QList<Engine> engines;
    for (const Engine& engine : knownEngines()) {
        const QString name = binaryName(engine);
        if (selected_.contains(name) && present.contains(name) && (!asThread_ || chats.contains(name)))
            engines.append(engine);
    }
    return engines;
}

QStringList NewSessionSheet::unavailable() const {
    // What remains after taking the launchable names away, whatever the cause: not installed, no
    // chat mode or not a known engine.
    QSet<QString> names = selected_;
    for (const Engine& engine : launchable()) names.remove(binaryName(engine));
    QStringList sorted(names.cbegin(), names.cend());
    std::sort(sorted.begin(), sorted.end());
    return sorted;
}

int NewSessionSheet::seatTotal() const {
    int total = 0;
    for (const Engine& engine : launchable()) total += countOf(binaryName(engine));
    return total;
}

// One unavailable engine blocks the whole start, so a selection is never launched in part. A chat
// also needs a prompt that is more than white space, while a terminal may start without one.
bool NewSessionSheet::canStart() const {
    return !launchable().isEmpty() && unavailable().isEmpty() && (!useWorktree_ || hasGitRoot()) &&
           (!asThread_ || !task_.trimmed().isEmpty());
}

void NewSessionSheet::start(const QList<Engine>& engines) {
    const QString task = task_.trimmed();
    QSet<QString> names;
    // The engines are compared with the selection as sets of names. With claude and a second
    // engine selected, a list holding only claude is refused.
    for (const Engine& engine : engines) names.insert(binaryName(engine));
    if (started_ || engines.isEmpty() || names != selected_ || (asThread_ && task.isEmpty()) ||
        (useWorktree_ && !hasGitRoot()))
        return;
    // Set before the store is called and never reset, so a second click or shortcut on this sheet
    // launches nothing.
    started_ = true;
    // One list entry per seat: counts of 2 for A and 1 for B give [A, A, B].
    QList<Engine> seats;
    for (const Engine& engine : engines)
        for (int i = 0; i < countOf(binaryName(engine)); ++i) seats.append(engine);
    if (store_) store_->newSession(workspace_, seats, 1, asThread_, useWorktree_ && hasGitRoot(), task, mode_);
    dismiss();
}

// Takes the engines as an argument and does not filter them; launchPreview passes the launchable
// ones.
QList<std::pair<Engine, QString>> NewSessionSheet::launchRows(const QList<Engine>& engines) const {
    int total = 0;
    for (const Engine& engine : engines) total += countOf(binaryName(engine));
    QString detail = QStringLiteral("shared checkout");
    if (useWorktree_ && hasGitRoot()) {
        // With two or more seats the branch names are left open until launch; a single seat can
        // show its name in advance.
        if (total >= 2) {
            detail = QStringLiteral("own worktree \u00b7 branch assigned at launch");
        } else if (!engines.isEmpty()) {
            // The store's own naming, so the branch shown is the one made (unless a worktree of
            // that name exists by then, which numbers it).
            detail = LaneStore::worktreeBranchName(LaneStore::worktreeBaseName(task_, engines.first(), QString()));
        }
    }
    QList<std::pair<Engine, QString>> rows;
    for (const Engine& engine : engines)
        for (int i = 0; i < countOf(binaryName(engine)); ++i) rows.append({engine, detail});
    return rows;
}

// Replaces the engines, counts, chat mode, worktree choice and prompt, but not the permission
// mode. If a preset names an engine twice, the last count wins.
void NewSessionSheet::apply(const SessionPreset& preset) {
    selected_.clear();
    counts_.clear();
    for (const SessionPreset::Seat& seat : preset.seats) {
        selected_.insert(seat.engine);
        // Clamped while still 64 bits wide, so a huge stored count becomes 4 instead of wrapping
        // when narrowed to int; 0 becomes 1.
        counts_.insert(seat.engine, int(std::clamp<qint64>(seat.count, 1, maximumSeats)));
    }
    asThread_ = preset.asThread;
    // Taken over even when the workspace has no git root. gitWarning is then true and canStart
    // false until the shared checkout is chosen.
    useWorktree_ = preset.worktree;
    task_ = preset.prompt;
    // A session handed back after a failed start comes as a preset with no name.
    appliedPresetName_ = preset.name.isEmpty() ? std::nullopt : std::optional(preset.name);
    emit changed();
}

bool NewSessionSheet::savePreset() {
    const QString name = presetName_.trimmed();
    SessionPreset preset;
    // Renaming starts from the stored preset and changes only its name; the engines and prompt now
    // in the sheet do not enter it.
    if (renamingPreset_) {
        preset = *renamingPreset_;
        preset.name = name;
    } else {
        preset.id = newUuidText();
        preset.name = name;
        // Sorted because a QSet has no fixed order; the same selection thus gives the same seat
        // order.
        QStringList engines(selected_.cbegin(), selected_.cend());
        std::sort(engines.begin(), engines.end());
        for (const QString& engine : engines) preset.seats.append({engine, countOf(engine)});
        preset.asThread = asThread_;
        preset.worktree = useWorktree_;
        preset.prompt = task_;
    }
    // On refusal the name field stays open with the typed name, so the user can try again.
    if (!presets_.save(preset)) return false;
    setNaming(false);
    setFocused(Focus::prompt);
    appliedPresetName_ = name;
    emit changed();
    return true;
}

void NewSessionSheet::toggleEngine(const QString& binary) {
    // remove returns true if the name was there, so this one line flips the choice. The count is
    // left in counts_ and returns when the engine is selected again.
    if (!selected_.remove(binary)) selected_.insert(binary);
    emit changed();
}

void NewSessionSheet::setCount(const QString& binary, int count) {
    // Stored even for an engine that is not selected; it takes effect only once the engine is
    // launchable.
    counts_.insert(binary, std::clamp(count, 1, maximumSeats));
    emit changed();
}

void NewSessionSheet::chooseWorktree(bool ownWorktree) {
    // Own worktrees need a git root; without one the request is ignored. Switching to the shared
    // checkout is possible in either case.
    if (ownWorktree && !hasGitRoot()) return;
    useWorktree_ = ownWorktree;
    emit changed();
}

void NewSessionSheet::beginNamingPreset() {
    // This reset is what makes savePreset create a new preset. Neither finishing nor cancelling a
    // rename clears the field, so the next new name would otherwise go to the renamed preset.
    renamingPreset_.reset();
    presetName_.clear();
    setNaming(true);
    setFocused(Focus::preset);
    emit changed();
}

void NewSessionSheet::cancelNaming() {
    setNaming(false);
    setFocused(Focus::prompt);
}

void NewSessionSheet::applyPreset(const QString& id) {
    // An id with no stored preset is ignored, such as the one of the "No presets yet" row.
    if (const std::optional<SessionPreset> preset = storedPreset(id)) apply(*preset);
}

void NewSessionSheet::renamePreset(const QString& id) {
    const std::optional<SessionPreset> preset = storedPreset(id);
    if (!preset) return;
    // Kept as a copy, so later changes to the preset list do not alter what savePreset writes
    // back.
    renamingPreset_ = preset;
    presetName_ = preset->name;
    setNaming(true);
    setFocused(Focus::preset);
    // Renaming and the delete question exclude each other: this closes the question, and
    // askToDelete closes the name field.
    deletingPreset_.reset();
    emit changed();
}

void NewSessionSheet::askToDelete(const QString& id) {
    const std::optional<SessionPreset> preset = storedPreset(id);
    if (!preset) return;
    deletingPreset_ = preset;
    setNaming(false);
    setFocused(Focus::prompt);
    emit changed();
}

void NewSessionSheet::confirmDelete() {
    // Confirming ends like cancelling: the question is cleared and the view told, whether or not a
    // preset was pending.
    if (deletingPreset_) presets_.remove(deletingPreset_->id);
    cancelDelete();
}

void NewSessionSheet::cancelDelete() {
    deletingPreset_.reset();
    emit changed();
}

void NewSessionSheet::dismiss() {
    if (dismiss_) dismiss_();
}

QString NewSessionSheet::title() const { return QStringLiteral("New session in ") + workspace_.name; }

QString NewSessionSheet::subtitle() const {
    const qsizetype count = client_ ? client_->engines().size() : 0;
    return displayPath(workspace_) + QStringLiteral(" \u00b7 ") + QString::number(count) +
           (count == 1 ? QStringLiteral(" engine") : QStringLiteral(" engines")) + QStringLiteral(" detected");
}

QVariantList NewSessionSheet::engineChips() const {
    const QSet<QString> present = installed();
    const QSet<QString> chats = chatCapable();
    QVariantList chips;
    for (const Engine& engine : knownEngines()) {
        const QString name = binaryName(engine);
        const bool isInstalled = present.contains(name);
        const bool usable = !asThread_ || chats.contains(name);
        const auto status = client_ ? client_->auth().constFind(name) : QMap<QString, AuthStatus>::const_iterator();
        const bool signedOut = client_ && status != client_->auth().cend() && status->is<AuthStatus::signedOut>();
        QString title = displayName(engine);
        if (!isInstalled)
            title += QStringLiteral(" \u00b7 not installed");
        else if (signedOut)
            title += QStringLiteral(" \u00b7 not signed in");
        // The first obstacle that applies is the one explained: not installed, then no chat mode,
        // then not signed in. Being signed out is only reported; it does not dim the chip.
        QString help;
        if (!isInstalled)
            help = QStringLiteral("Not on your PATH");
        else if (!usable)
            help = QStringLiteral("This engine has no chat mode yet, run it as a terminal");
        else if (signedOut)
            // The help box draws plain text: the commands without their code marks.
            help = QStringLiteral("Not signed in. Open a terminal and ") + InlineMarkdown::plainText(loginHint(engine));
        // A selected engine stays enabled even when it cannot launch, so the user can take it out
        // of the selection. One that is not installed is drawn as unselected although its name may
        // still be in selected_, where it blocks the start.
        const bool ready = isInstalled && usable;
        chips.append(QVariantMap{{QStringLiteral("binary"), name},
                                 {QStringLiteral("title"), title},
                                 {QStringLiteral("symbol"), engineSymbol(engine)},
                                 {QStringLiteral("selected"), isInstalled && selected_.contains(name)},
                                 {QStringLiteral("dimmed"), !ready},
                                 {QStringLiteral("enabled"), ready || selected_.contains(name)},
                                 {QStringLiteral("help"), help}});
    }
    return chips;
}

QString NewSessionSheet::modeKey() const { return approvalModeStorageKey(mode_); }

void NewSessionSheet::setModeKey(const QString& key) { setMode(approvalModeFromStorageKey(key)); }

QString NewSessionSheet::modeTitle() const {
    for (const ModeChoice& choice : modeChoices)
        if (choice.mode == mode_) return QLatin1String(choice.title);
    return {};
}

// The ids are new on each read and cannot be used to recognise a row later; the "mode" value is
// the key that setModeKey takes.
QVariantList NewSessionSheet::modeItems() const {
    QVariantList items;
    for (const ModeChoice& choice : modeChoices)
        items.append(QVariantMap{{QStringLiteral("id"), newUuidText()},
                                 {QStringLiteral("title"), QLatin1String(choice.title)},
                                 {QStringLiteral("detail"), QLatin1String(choice.detail)},
                                 {QStringLiteral("checked"), choice.mode == mode_},
                                 {QStringLiteral("danger"), choice.danger},
                                 {QStringLiteral("statusTone"), QStringLiteral("muted")},
                                 {QStringLiteral("mode"), approvalModeStorageKey(choice.mode)}});
    return items;
}

QVariantList NewSessionSheet::seatRows() const {
    QVariantList rows;
    for (const Engine& engine : launchable())
        rows.append(QVariantMap{{QStringLiteral("binary"), binaryName(engine)},
                                {QStringLiteral("name"), displayName(engine)},
                                {QStringLiteral("count"), countOf(binaryName(engine))}});
    return rows;
}

QVariantList NewSessionSheet::launchPreview() const {
    QVariantList rows;
    // Numbers run on across the engines: two seats of one and one of another become 1, 2 and 3.
    int number = 0;
    for (const auto& [engine, detail] : launchRows(launchable()))
        rows.append(QVariantMap{{QStringLiteral("number"), ++number},
                                {QStringLiteral("symbol"), engineSymbol(engine)},
                                {QStringLiteral("name"), displayName(engine)},
                                {QStringLiteral("detail"), detail}});
    return rows;
}

QString NewSessionSheet::unavailableLine() const {
    const QStringList names = unavailable();
    return names.isEmpty() ? QString()
                           : QStringLiteral("Unavailable in this mode: ") + names.join(QStringLiteral(", "));
}

bool NewSessionSheet::promptMissing() const { return asThread_ && task_.trimmed().isEmpty(); }

// True in the same case in which launchRows leaves the branches open: own worktrees and at least
// two seats.
bool NewSessionSheet::fleetHint() const { return useWorktree_ && hasGitRoot() && seatTotal() >= 2; }

QString NewSessionSheet::startTitle() const {
    // Counts launchable seats only, so 0 and 1 share the singular title and 3 gives "Start 3
    // sessions".
    const int total = seatTotal();
    return total <= 1 ? QStringLiteral("Start session")
                      : QStringLiteral("Start ") + QString::number(total) + QStringLiteral(" sessions");
}

// While the preset store reports an error, saving is not offered; presetError gives its text.
bool NewSessionSheet::canSavePreset() const { return !selected_.isEmpty() && !presets_.error(); }

QString NewSessionSheet::presetError() const { return presets_.error().value_or(QString()); }

QVariantList NewSessionSheet::presetItems() const {
    QVariantList items;
    for (const SessionPreset& preset : presets_.presets())
        items.append(QVariantMap{{QStringLiteral("id"), preset.id},
                                 {QStringLiteral("title"), preset.name},
                                 {QStringLiteral("statusTone"), QStringLiteral("muted")}});
    // The list is never empty: a disabled row, marked by "empty", stands in when no preset is
    // stored.
    if (items.isEmpty())
        items.append(QVariantMap{{QStringLiteral("id"), newUuidText()},
                                 {QStringLiteral("title"), QStringLiteral("No presets yet")},
                                 {QStringLiteral("disabled"), true},
                                 {QStringLiteral("empty"), true}});
    return items;
}

QString NewSessionSheet::presetTitle() const { return appliedPresetName_.value_or(QStringLiteral("Presets")); }

QString NewSessionSheet::focusedName() const {
    if (!focused_) return {};
    return *focused_ == Focus::prompt ? QStringLiteral("prompt") : QStringLiteral("preset");
}

// Counterpart of focusedName: any name other than the two, the empty one included, clears the
// focus.
void NewSessionSheet::setFocusedName(const QString& name) {
    if (name == QLatin1String("prompt"))
        setFocused(Focus::prompt);
    else if (name == QLatin1String("preset"))
        setFocused(Focus::preset);
    else
        setFocused(std::nullopt);
}

// Returns a copy, which stays valid when the store's list changes.
std::optional<SessionPreset> NewSessionSheet::storedPreset(const QString& id) const {
    for (const SessionPreset& preset : presets_.presets())
        if (preset.id == id) return preset;
    return std::nullopt;
}

void NewSessionSheet::setFocused(std::optional<Focus> focus) {
    // Setting the same focus again sends no signal, so a view that writes its focus back does not
    // cause a loop.
    if (focused_ == focus) return;
    focused_ = focus;
    emit focusedChanged();
}

void NewSessionSheet::setNaming(bool naming) {
    if (namingPreset_ == naming) return;
    namingPreset_ = naming;
    // namingPreset has a notify signal of its own, while the other properties listen to changed;
    // both are needed.
    emit namingPresetChanged();
    emit changed();
}
