/*
 * Drives a three-page first run: a folder, a default engine, a first chat. The client, store and
 * settings arrive separately and in no fixed order, and each setter runs attach(), which rewires
 * the signals and recomputes what depends on them. A path goes through open() to select(), which
 * fills workspace_ and moves on to the engines page; startChat() refuses without that workspace
 * and ends through finish(). The default engine is read from the settings each time, so a pick or
 * a preselection is written there.
 */
#include "sessions/Onboarding.h"

#include <QFileInfo>
#include <QMetaEnum>
#include <QVariantMap>

#include "chatstate/ThreadState.h"
#include "engines/ApprovalModeKey.h"
#include "engines/EngineBinaryName.h"
#include "engines/EngineSymbol.h"
#include "foundation/DialogPath.h"
#include "foundation/HomePath.h"
#include "lanes/Lane.h"
#include "sessionrecords/LayoutRecord.h"

namespace {

// The folder becomes the remembered, selected and expanded workspace; this also holds for a
// folder that finishes opening after the onboarding has gone.
void acceptWorkspace(AppSettings* settings, LaneStore* store, const WorkspaceInfo& workspace) {
    // Settings and store are checked separately, since either may be unset or already destroyed
    // when a late reply arrives.
    if (settings) settings->noteRecentFolder(workspace.path);
    if (!store) return;
    store->setSelectedWorkspaceId(workspace.id);
    store->expandWorkspace(workspace.id);
    // Comes after both changes, so the save that follows can include the selection and the
    // expansion.
    store->scheduleSave();
}

}  // namespace

Onboarding::Onboarding(QObject* parent) : QObject(parent) {}

void Onboarding::setClient(CoreClient* client) {
    if (client_ == client) return;
    client_ = client;
    attach();
}

void Onboarding::setStore(LaneStore* store) {
    if (store_ == store) return;
    store_ = store;
    attach();
}

void Onboarding::setSettings(AppSettings* settings) {
    if (settings_ == settings) return;
    settings_ = settings;
    attach();
}

// Drops every connection and builds them again, because the setters share this method: adding to
// the old list would run the slots twice and keep a replaced client or settings object connected.
void Onboarding::attach() {
    for (const QMetaObject::Connection& connection : connections_) disconnect(connection);
    connections_.clear();
    if (client_) {
        connections_.append(connect(client_, &CoreClient::workspacesChanged, this, &Onboarding::updateRecentFolders));
        for (auto signal : {&CoreClient::enginesChanged, &CoreClient::authChanged})
            connections_.append(connect(client_, signal, this, [this] {
                // Preselecting comes before changed(), so views that reread on the signal already
                // get the new default engine.
                preselectDefaultEngine();
                emit changed();
            }));
    }
    if (settings_) {
        connections_.append(
            connect(settings_, &AppSettings::recentFoldersChanged, this, &Onboarding::updateRecentFolders));
        connections_.append(connect(settings_, &AppSettings::preferencesChanged, this, &Onboarding::changed));
    }
    // The lists and the default engine are brought up to date before the signals go out, with
    // whichever inputs are set so far.
    updateRecentFolders();
    preselectDefaultEngine();
    emit inputsChanged();
    emit changed();
}

QString Onboarding::stepTitle(int step) {
    switch (step) {
        case folder: return QStringLiteral("Choose a folder");
        case engines: return QStringLiteral("Your engines");
        case chat: return QStringLiteral("Your first chat");
    }
    return {};
}

QString Onboarding::stepName() const {
    const QMetaEnum steps = QMetaEnum::fromType<Step>();
    // The text is the enumerator's own spelling, so step 2 gives "engines"; renaming an enumerator
    // changes what the views receive.
    return QString::fromLatin1(steps.valueToKey(step_));
}

QString Onboarding::progressLabel() const {
    return QStringLiteral("Step %1 of %2: %3").arg(step_).arg(stepCount()).arg(stepTitle(step_));
}

void Onboarding::setPrompt(const QString& prompt) {
    if (prompt_ == prompt) return;
    prompt_ = prompt;
    emit promptChanged();
}

// Candidates are gathered in order of priority and the first mention of a path wins: with /a open
// and /b, /a remembered, the result is /a, /b. Any input may be null and then adds nothing.
void Onboarding::updateRecentFolders() {
    QStringList candidates;
    if (client_)
        for (const WorkspaceInfo& workspace : client_->workspaces()) candidates.append(workspace.path);
    if (settings_) candidates += settings_->recentFolders();
    if (store_) candidates += LayoutRecord::savedWorkspaces(store_->layoutPath());
    QStringList folders;
    for (const QString& path : std::as_const(candidates)) {
        // Counts accepted folders only, so a missing or repeated one takes no place, and the disk
        // is not asked about paths beyond the limit.
        if (folders.size() == recentLimit) break;
        if (path.isEmpty() || folders.contains(path) || !QFileInfo(path).isDir()) continue;
        folders.append(path);
    }
    if (folders == recentFolders_) return;
    recentFolders_ = folders;
    emit recentFoldersChanged();
}

QVariantList Onboarding::recentFolderRows() const {
    QVariantList rows;
    for (const QString& path : recentFolders_)
        rows.append(QVariantMap{{QStringLiteral("path"), path},
                                {QStringLiteral("name"), QFileInfo(path).fileName()},
                                {QStringLiteral("shownPath"), homeRelativePath(path)}});
    return rows;
}

QList<Engine> Onboarding::chatEngines() const {
    QList<Engine> found;
    if (!client_) return found;
    // The outer loop gives the fixed order whatever order the client reports, and the break keeps
    // an engine reported twice from being listed twice.
    for (const Engine& engine : knownEngines())
        for (const EngineInfo& info : client_->engines())
            if (info.engine == engine && info.threadProtocol != LaneProtocol::none) {
                found.append(engine);
                break;
            }
    return found;
}

Engine Onboarding::defaultEngine() const {
    return engineFromBinaryName(settings_ ? settings_->defaultEngine() : QString());
}

// The stored default may name an engine that is not installed or cannot chat, so it is looked up
// in chatEngines() on each read.
bool Onboarding::chatPossible() const { return workspace_ && chatEngines().contains(defaultEngine()); }

QString Onboarding::defaultEngineName() const { return displayName(defaultEngine()); }

QString Onboarding::defaultEngineSymbol() const { return engineSymbol(defaultEngine()); }

QVariantList Onboarding::engineChips() const {
    // Compared as the stored text, not through defaultEngine(), so a stored name that matches no
    // listed engine leaves every chip unselected.
    const QString chosen = settings_ ? settings_->defaultEngine() : QString();
    QVariantList chips;
    for (const Engine& engine : chatEngines())
        chips.append(QVariantMap{{QStringLiteral("binaryName"), binaryName(engine)},
                                 {QStringLiteral("title"), displayName(engine)},
                                 {QStringLiteral("symbol"), engineSymbol(engine)},
                                 {QStringLiteral("selected"), binaryName(engine) == chosen}});
    return chips;
}

// Does no range check: callers pass an enumerator or, in back(), a step already known to be above
// the first. The folder list is refreshed before stepChanged(), so the page appears with current
// rows.
void Onboarding::setStep(int step) {
    if (step_ == step) return;
    step_ = step;
    // The folder page offers what is on disk now.
    if (step_ == folder) updateRecentFolders();
    emit stepChanged();
}

void Onboarding::setOpening(bool opening) {
    if (opening_ == opening) return;
    opening_ = opening;
    emit changed();
}

void Onboarding::pickFolder() {
    if (!opening_) emit folderPanelRequested();
}

// One folder opens at a time; a call made while another is pending is dropped, not queued. The
// path must equal a workspace's path exactly to take the shortcut.
void Onboarding::open(const QString& path) {
    if (opening_ || !client_) return;
    for (const WorkspaceInfo& workspace : client_->workspaces())
        if (workspace.path == path) {
            select(workspace);
            return;
        }
    // Raised before the request, so that the reply, however soon it comes, is what lowers it
    // again.
    setOpening(true);
    // The settings and the store are captured beside the onboarding because they are still needed
    // when it is gone. All three are QPointers, which turn null when their object is destroyed.
    client_->openWorkspace(path, [self = QPointer<Onboarding>(this), settings = settings_,
                                  store = store_](std::optional<WorkspaceInfo> workspace) {
        if (!self) {
            if (workspace) acceptWorkspace(settings, store, *workspace);
            return;
        }
        // Lowered on failure too, otherwise no other folder could be tried; without a workspace
        // the page stays where it is.
        self->setOpening(false);
        if (workspace) self->select(*workspace);
    });
}

QUrl Onboarding::panelFolder() const { return panelStartFolder(); }

void Onboarding::openFolder(const QUrl& folder) {
    if (const QString path = dialogPath(folder); !path.isEmpty()) open(path);
}

void Onboarding::select(const WorkspaceInfo& workspace) {
    acceptWorkspace(settings_, store_, workspace);
    // Stored before the step changes, so handlers of stepChanged() already see the workspace. The
    // closing changed() is needed as well, because workspaceName and chatPossible do not listen to
    // stepChanged().
    workspace_ = workspace;
    setStep(engines);
    emit changed();
}

void Onboarding::back() {
    // Stops at the first page. The workspace, the prompt and the engine pick are kept, so going
    // forward again loses nothing.
    if (step_ > folder) setStep(step_ - 1);
}

void Onboarding::continueToChat() { setStep(chat); }

void Onboarding::pickEngine(const QString& binaryName) {
    // Turns off preselectDefaultEngine() from here on, so a later sign-in cannot replace the
    // user's pick. The flag lives only in this object; a new onboarding may preselect again.
    enginePicked_ = true;
    if (settings_) settings_->setDefaultEngine(binaryName);
}

// The settings are written before finished() is emitted, so its listeners already find the
// onboarding marked done. Without settings it still ends.
void Onboarding::finish() {
    if (settings_) {
        settings_->setProperty("showSettings", false);
        settings_->setProperty("showUsage", false);
        settings_->setOnboardingDone(true);
    }
    emit finished();
}

// Runs again whenever engines or sign-ins change, so the default can move until the user picks. If
// A and B can chat and only B is signed in, B is chosen; if neither is, A is, as the first in
// order.
void Onboarding::preselectDefaultEngine() {
    if (enginePicked_ || !settings_ || !client_) return;
    const QList<Engine> candidates = chatEngines();
    if (candidates.isEmpty()) return;
    Engine chosen = candidates.first();
    for (const Engine& engine : candidates) {
        const auto status = client_->auth().find(binaryName(engine));
        if (status != client_->auth().end() && status->is<AuthStatus::signedIn>()) {
            chosen = engine;
            break;
        }
    }
    // Writes only a real difference, so repeated engine or sign-in signals do not rewrite the same
    // setting.
    if (settings_->defaultEngine() != binaryName(chosen)) settings_->setDefaultEngine(binaryName(chosen));
}

// Each early return skips finish() and leaves prompt_ untouched, so the user can try again. The
// engine is checked here too, since the installed engines may have changed after the page was
// shown.
void Onboarding::startChat() {
    const QString text = prompt_.trimmed();
    if (text.isEmpty() || !workspace_ || !store_ || !settings_) return;
    const Engine engine = defaultEngine();
    if (!chatEngines().contains(engine)) return;
    settings_->setProperty("showSettings", false);
    settings_->setProperty("showUsage", false);
    const ApprovalMode mode = approvalModeFromStorageKey(settings_->defaultMode());
    Lane* lane = store_->newBlankChat(*workspace_, engine, mode, std::nullopt, std::nullopt, std::nullopt, true);
    if (!lane) return;
    const std::shared_ptr<ThreadState> thread = lane->thread();
    if (!thread) return;
    lane->setTitle(Lane::promptTitle(text));
    // send() takes no text, so the prompt has to be placed in the draft first.
    thread->setDraft(text);
    thread->send();
    store_->scheduleSave();
    finish();
}
