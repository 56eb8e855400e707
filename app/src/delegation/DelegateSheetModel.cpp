/*
 * Holds the contents of the delegate sheet, works out what it shows and starts the delegation. The
 * setters supply the prefill and the objects the sheet depends on; seed() then fills the fields,
 * first with defaults and then with the values of a parsed request. Previews, options and overlaps
 * are computed from the current fields on each call, and `changed` tells the view to ask again.
 * start() passes the fields to the delegation store, whose answer comes back through finishStart()
 * and dismisses the sheet if a delegation was started.
 */
#include "delegation/DelegateSheetModel.h"

#include <algorithm>

#include "coreclient/CoreClient.h"
#include "delegation/DelegationStore.h"
#include "delegation/DelegationTexts.h"
#include "dictation/Dictation.h"
#include "dictation/DictationTarget.h"
#include "engines/EngineBinaryName.h"
#include "engines/EngineSymbol.h"
#include "engines/EngineTables.h"
#include "foundation/AppSettings.h"
#include "lanes/Lane.h"
#include "lanes/LaneStore.h"
#include "sessions/WorkspaceDisplayPath.h"

// The names setFocus() accepts; any other name clears the focus.
const QStringList DelegateSheetModel::fields = {QStringLiteral("title"), QStringLiteral("goal"),
                                                QStringLiteral("owned"), QStringLiteral("rules"),
                                                QStringLiteral("verify")};

DelegateSheetModel::DelegateSheetModel(QObject* parent) : QObject(parent), dictation_(std::make_unique<Dictation>()) {
    connect(dictation_.get(), &Dictation::busyChanged, this, &DelegateSheetModel::changed);
    // The target reaches the goal only through these closures, so dictated text takes the same
    // setter as any other change. It refers to `dictation_`, which therefore has to exist first
    // and outlive it.
    goalTarget_ = std::make_unique<DictationTarget>(
        *dictation_,
        DictationTarget::Field{[this] { return goal_; }, [this](const QString& text) { setGoal(text); },
                               [this] { setFocus(QStringLiteral("goal")); }},
        false);
}

// The goal's binding goes first, while every field is still alive: ending a recording reports
// the dictation idle, which is no change of the sheet's any more.
DelegateSheetModel::~DelegateSheetModel() {
    disconnect(dictation_.get(), nullptr, this, nullptr);
    goalTarget_.reset();
}

// The comparison includes the prefill's id, so a new request with the same contents still counts
// as a change. The fields themselves are not touched here; seed() copies the values.
void DelegateSheetModel::setPrefill(const DelegatePrefill& prefill) {
    if (prefill == prefill_) return;
    prefill_ = prefill;
    emit inputsChanged();
    emit changed();
}

// A variant that holds no DelegatePrefill converts to a default one, whose fresh id makes it count
// as new.
void DelegateSheetModel::setPrefillValue(const QVariant& prefill) { setPrefill(prefill.value<DelegatePrefill>()); }

void DelegateSheetModel::setDelegations(DelegationStore* delegations) {
    if (delegations_ == delegations) return;
    // Without this, changes in the former store would go on refreshing the sheet.
    if (delegations_) disconnect(delegations_, nullptr, this, nullptr);
    delegations_ = delegations;
    if (delegations) connect(delegations, &DelegationStore::delegationsChanged, this, &DelegateSheetModel::changed);
    emit inputsChanged();
    emit changed();
}

// No signal of the store is connected: seed() looks up the source chat in it once, when it
// resolves a reviewer named "self".
void DelegateSheetModel::setStore(LaneStore* store) {
    if (store_ == store) return;
    store_ = store;
    emit inputsChanged();
    emit changed();
}

void DelegateSheetModel::setClient(CoreClient* client) {
    if (client_ == client) return;
    if (client_) disconnect(client_, nullptr, this, nullptr);
    client_ = client;
    if (client) connect(client, &CoreClient::enginesChanged, this, &DelegateSheetModel::changed);
    emit inputsChanged();
    emit changed();
}

// Only the inputs are reported as changed, as the settings merely give seed() its default worker.
void DelegateSheetModel::setSettings(AppSettings* settings) {
    if (settings_ == settings) return;
    settings_ = settings;
    emit inputsChanged();
}

QString DelegateSheetModel::workerName() const { return binaryName(worker_); }

QString DelegateSheetModel::reviewerName() const { return binaryName(reviewer_); }

// Empty text is the id of the "Default" option and is stored as no value, so no model is named in
// the start request.
void DelegateSheetModel::setModelText(const QString& model) {
    assign(model_, model.isEmpty() ? std::nullopt : std::optional<QString>(model));
}

void DelegateSheetModel::setEffortText(const QString& effort) {
    assign(effort_, effort.isEmpty() ? std::nullopt : std::optional<QString>(effort));
}

void DelegateSheetModel::setFocus(const QString& field) {
    const QString next = fields.contains(field) ? field : QString();
    if (next == focus_) return;
    focus_ = next;
    // Reached only when the focus really moves, so the dictation target hears of each gain or loss
    // once.
    goalTarget_->setFocused(focus_ == QLatin1String("goal"));
    emit focusChanged();
}

// Keeps the order of knownEngines(), which decides the engine picked wherever the first match is
// taken. An engine counts only if the client lists it with a thread protocol; without a client
// there are none.
QList<Engine> DelegateSheetModel::chatEngines() const {
    QList<Engine> engines;
    if (!client_) return engines;
    for (const Engine& engine : knownEngines())
        if (std::any_of(client_->engines().begin(), client_->engines().end(), [&](const EngineInfo& info) {
                return info.engine == engine && info.threadProtocol != LaneProtocol::none;
            }))
            engines.append(engine);
    return engines;
}

bool DelegateSheetModel::isChatEngine(const Engine& engine) const { return chatEngines().contains(engine); }

QVariantList DelegateSheetModel::chatEngineRows() const {
    QVariantList rows;
    for (const Engine& engine : chatEngines())
        rows.append(QVariantMap{{QStringLiteral("binary"), binaryName(engine)},
                                {QStringLiteral("title"), displayName(engine)},
                                {QStringLiteral("symbol"), engineSymbol(engine)}});
    return rows;
}

// The repository root if there is one, else the workspace's own folder.
QString DelegateSheetModel::root() const { return prefill_.workspace.gitRoot.value_or(prefill_.workspace.path); }

// Compares the typed paths with those of the active delegations in the same workspace. One typed
// path can appear several times, once for each pair that Delegation::overlaps() reports.
QList<DelegateSheetModel::Overlap> DelegateSheetModel::overlaps() const {
    QList<Overlap> found;
    if (!delegations_) return found;
    const QStringList owned = Delegation::paths(ownedText_);
    for (const Delegation& delegation : delegations_->active()) {
        if (delegation.workspacePath != prefill_.workspace.path) continue;
        for (const auto& [path, other] : Delegation::overlaps(owned, delegation.ownedPaths))
            found.append({path, other, delegation.title});
    }
    return found;
}

QVariantList DelegateSheetModel::overlapRows() const {
    QVariantList rows;
    for (const Overlap& overlap : overlaps())
        rows.append(QVariantMap{{QStringLiteral("path"), overlap.path},
                                {QStringLiteral("other"), overlap.other},
                                {QStringLiteral("with"), overlap.with}});
    return rows;
}

QStringList DelegateSheetModel::overlapLines() const {
    QStringList lines;
    const QList<Overlap> found = overlaps();
    // At most six lines: nine overlaps give six, two give two. The minimum is needed because
    // first() must not be asked for more than the list holds.
    for (const Overlap& overlap : found.first(std::min<qsizetype>(found.size(), 6)))
        lines.append(overlap.path + QStringLiteral(" \u00b7 owned by \u201c") + overlap.with +
                     QStringLiteral("\u201d as ") + overlap.other);
    return lines;
}

bool DelegateSheetModel::canStart() const {
    // The worker gets its own git worktree, which takes a repository.
    if (!prefill_.workspace.gitRoot) return false;
    // A dictation under way may still change the goal.
    if (dictation_->busy()) return false;
    // Keeps a second click from starting the same delegation twice while the store has not
    // answered.
    if (starting_) return false;
    // Line breaks count as blank too: a title of line breaks would name the delegation "".
    if (title_.trimmed().isEmpty()) return false;
    if (goal_.trimmed().isEmpty()) return false;
    // Checked against the current engine list: a request may name an engine that cannot chat here,
    // and the list can change while the sheet is open.
    return isChatEngine(worker_) && isChatEngine(reviewer_);
}

// Renders the brief as the fields stand, with placeholders for an empty title or goal; start()
// sends the raw fields. An empty title borrows the worker's display name for the slug, and a slug
// `s` gives the folder `.qv/worktrees/s` under the root and the name `qv/s`.
QString DelegateSheetModel::previewText() const {
    const QString name = title_.isEmpty() ? displayName(worker_) : title_;
    const QString slug = LaneStore::slug(name);
    const Delegation::Brief brief =
        DelegationTexts::brief(root() + QStringLiteral("/.qv/worktrees/") + slug, QStringLiteral("qv/") + slug, root(),
                               goal_.isEmpty() ? QStringLiteral("(goal)") : goal_, rules_,
                               Delegation::paths(ownedText_), Delegation::paths(verifyText_), worker_);
    return QStringLiteral("# ") + (title_.isEmpty() ? QStringLiteral("(title)") : title_) + QStringLiteral("\n\n") +
           brief.render();
}

QString DelegateSheetModel::headingTitle() const { return QStringLiteral("Delegate in ") + prefill_.workspace.name; }

QString DelegateSheetModel::headingDetail() const {
    return displayPath(prefill_.workspace) + (repository()
                                                  ? QStringLiteral(" \u00b7 the worker gets its own qv/ worktree")
                                                  : QStringLiteral(" \u00b7 not a git repository \u2014 delegation "
                                                                   "needs a worktree"));
}

QVariantList DelegateSheetModel::modelOptions() const {
    const QList<EngineModelRow>& rows = engineModels(worker_);
    // An engine without model rows gets no options at all, rather than a list holding only
    // "Default".
    if (rows.isEmpty()) return {};
    // The empty id comes back through setModelText(), which turns it into no value.
    QVariantList options{
        QVariantMap{{QStringLiteral("id"), QString()}, {QStringLiteral("label"), QStringLiteral("Default")}}};
    for (const EngineModelRow& row : rows)
        options.append(QVariantMap{{QStringLiteral("id"), row.id}, {QStringLiteral("label"), row.label}});
    return options;
}

// Built like modelOptions(): nothing for an engine without effort rows, else "Default" with an
// empty id first, which setEffortText() stores as no value.
QVariantList DelegateSheetModel::effortOptions() const {
    const QList<EngineEffortRow>& rows = engineEfforts(worker_);
    if (rows.isEmpty()) return {};
    QVariantList options{
        QVariantMap{{QStringLiteral("id"), QString()}, {QStringLiteral("label"), QStringLiteral("Default")}}};
    for (const EngineEffortRow& row : rows)
        options.append(QVariantMap{{QStringLiteral("id"), row.id}, {QStringLiteral("label"), row.label}});
    return options;
}

// Without chat engines seed() falls back to the same engine for both roles, and that is not
// reported as a choice of the user's.
bool DelegateSheetModel::sameEngine() const { return !chatEngines().isEmpty() && reviewer_ == worker_; }

// The first round is the work itself, so one fewer can be sent back: 2 rounds read "up to 1 time",
// 3 read "2 times" and 1 reads "0 times".
QString DelegateSheetModel::roundsCaption() const {
    const auto rounds = static_cast<std::int64_t>(maxRounds_);
    return QStringLiteral("Findings go back to the worker up to ") + QString::number(rounds - 1) +
           QStringLiteral(" time") + (rounds == 2 ? QString() : QStringLiteral("s")) +
           QStringLiteral("; after that the delegation is ready with the findings");
}

// Needs the prefill, client, store and settings in place, since it reads them once and later
// changes to them do not reach the fields by themselves.
void DelegateSheetModel::seed() {
    const QList<Engine> engines = chatEngines();
    const auto firstOtherThan = [&](const Engine& engine) -> std::optional<Engine> {
        for (const Engine& candidate : engines)
            if (candidate != engine) return candidate;
        return std::nullopt;
    };
    goal_ = prefill_.goal;
    const QString repoRules = DelegationTexts::repoRules(root());
    // The rule on owned files comes first; the repository's rules follow after a blank line if
    // there are any.
    rules_ = DelegationTexts::ownedFilesRule() + (repoRules.isEmpty() ? QString() : QStringLiteral("\n\n") + repoRules);
    verifyText_ = Delegation::defaultVerification({prefill_.workspace.path, root()}).join(QLatin1Char('\n'));
    worker_ = engineFromBinaryName(settings_ ? settings_->defaultEngine() : QStringLiteral("claude"));
    // The default engine may not be able to chat here, so the first that can takes its place. With
    // none available it stays, and canStart() refuses.
    if (!engines.contains(worker_) && !engines.isEmpty()) worker_ = engines.first();
    // Prefers a reviewer other than the worker: with engines A and B and worker A it is B, with A
    // alone it is A.
    reviewer_ = firstOtherThan(worker_).value_or(worker_);
    maxRounds_ = 2;
    // A parsed request replaces the defaults above, including the goal taken from the prefill.
    if (const std::optional<Delegation::Request>& request = prefill_.request) {
        title_ = request->title;
        goal_ = request->goal;
        ownedText_ = request->ownedPaths.join(QLatin1Char('\n'));
        // Blank rules keep the defaults, while an empty path or verification list in the request
        // does replace what was there.
        if (!request->rules.trimmed().isEmpty()) rules_ = request->rules;
        verifyText_ = request->verify.join(QLatin1Char('\n'));
        // Unlike the default, a requested engine is not swapped for an available one; the sheet
        // shows it and canStart() stays false until another is chosen.
        worker_ = engineFromBinaryName(request->worker);
        if (request->reviewer == QLatin1String("self")) {
            // The asking chat's own engine; with that chat gone, "self" names no chat engine.
            const Lane* source = store_ && prefill_.sourceLaneId ? store_->lane(*prefill_.sourceLaneId) : nullptr;
            reviewer_ = source ? source->engine() : engineFromBinaryName(request->reviewer);
        } else {
            reviewer_ = engineFromBinaryName(request->reviewer);
        }
        // Brought into the range 1 to 4: 0 becomes 1, 3 stays and 9 becomes 4.
        maxRounds_ = static_cast<double>(std::clamp<std::int64_t>(request->maxRounds, 1, 4));
    }
    emit changed();
    setFocus(QStringLiteral("title"));
}

void DelegateSheetModel::start() {
    if (!canStart()) return;
    // Set before the store is called, so canStart() is false until finishStart() clears it.
    starting_ = true;
    emit changed();
    // Without a store nothing can start: the flag is cleared again and the sheet stays open.
    if (!delegations_) {
        finishStart(std::nullopt);
        return;
    }
    // The path texts are split into lists here. The title near the end is the one the request came
    // with, which may differ from `title_` after an edit.
    const DelegationStore::StartRequest request{prefill_.workspace,
                                                title_,
                                                goal_,
                                                Delegation::paths(ownedText_),
                                                rules_,
                                                Delegation::paths(verifyText_),
                                                worker_,
                                                model_,
                                                effort_,
                                                reviewer_,
                                                static_cast<std::int64_t>(maxRounds_),
                                                prefill_.sourceLaneId,
                                                prefill_.sourceItemId,
                                                prefill_.request ? std::optional<QString>(prefill_.request->title)
                                                                 : std::nullopt,
                                                std::nullopt};
    // The sheet may be gone before the store answers, so it is held through a QPointer and a late
    // answer is ignored.
    delegations_->start(request, [sheet = QPointer<DelegateSheetModel>(this)](std::optional<Delegation> started) {
        if (sheet) sheet->finishStart(started);
    });
}

// No value means that nothing was started: the sheet stays open with its fields as they were, so
// the user can try again.
void DelegateSheetModel::finishStart(const std::optional<Delegation>& started) {
    starting_ = false;
    emit changed();
    if (started) emit dismissRequested();
}

void DelegateSheetModel::chooseWorker(const QString& binary) {
    worker_ = engineFromBinaryName(binary);
    // Model and effort ids belong to the engine they were chosen for, so a choice of worker
    // returns both to the default.
    model_.reset();
    effort_.reset();
    // Moves the reviewer only if it is now the worker too. With engines A, B and C and reviewer B,
    // choosing B as worker makes A the reviewer; if there is no other engine, both stay the same.
    if (reviewer_ == worker_)
        for (const Engine& candidate : chatEngines())
            if (candidate != worker_) {
                reviewer_ = candidate;
                break;
            }
    emit changed();
}

// The worker is left alone even when both are now the same engine, a case that sameEngine()
// reports.
void DelegateSheetModel::chooseReviewer(const QString& binary) { assign(reviewer_, engineFromBinaryName(binary)); }
