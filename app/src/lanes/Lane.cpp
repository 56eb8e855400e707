/*
 * Keeps the state of one pane and tells listeners when it changes. Setters built on assign compare
 * first, so setting an equal value stays silent. Title, worktree path and wanted worktree also
 * have a signal of their own, which follows changed(). The typed accessors look into the model
 * variant and give null for another kind, which lastActivity relies on.
 */
#include "lanes/Lane.h"

#include "chatstate/ThreadState.h"
#include "engines/EngineSymbol.h"
#include "foundation/Graphemes.h"
#include "foundation/HomePath.h"
#include "lanes/PaneModels.h"

Lane::Lane(QString id, WorkspaceInfo workspace, Model model, Engine engine, QString cwd, std::optional<QString> branch,
           std::optional<QString> worktreePath, QString title, QObject* parent)
    : QObject(parent), id_(std::move(id)), workspace_(std::move(workspace)), model_(std::move(model)),
      engine_(std::move(engine)), cwd_(std::move(cwd)), branch_(std::move(branch)),
      worktreePath_(std::move(worktreePath)), title_(boundedTitle(title)) {}

Lane::~Lane() = default;

// kind() casts the variant's index to Kind, so the enum and the alternatives of Model must stay in
// the same order.
QString Lane::kindName(Kind kind) {
    switch (kind) {
        case Kind::thread: return QStringLiteral("thread");
        case Kind::terminal: return QStringLiteral("terminal");
        case Kind::files: return QStringLiteral("files");
        case Kind::browser: return QStringLiteral("browser");
    }
    Q_UNREACHABLE();
}

// Announces without comparing, unlike assign. Whoever still holds the old shared pointer keeps the
// replaced model alive and must fetch the new one.
void Lane::setKindModel(Model model) {
    model_ = std::move(model);
    emit changed();
}

std::shared_ptr<ThreadState> Lane::thread() const {
    const auto* state = std::get_if<std::shared_ptr<ThreadState>>(&model_);
    return state ? *state : nullptr;
}

std::shared_ptr<TerminalPaneModel> Lane::terminal() const {
    const auto* pane = std::get_if<std::shared_ptr<TerminalPaneModel>>(&model_);
    return pane ? *pane : nullptr;
}

std::shared_ptr<BrowserPaneModel> Lane::browser() const {
    const auto* pane = std::get_if<std::shared_ptr<BrowserPaneModel>>(&model_);
    return pane ? *pane : nullptr;
}

void Lane::setEngine(const Engine& engine) { assign(engine_, engine); }
void Lane::setCwd(const QString& cwd) { assign(cwd_, cwd); }
void Lane::setBranch(const std::optional<QString>& branch) { assign(branch_, branch); }

void Lane::setWorktreePath(const std::optional<QString>& path) {
    // assign makes the same check but does not report its outcome; without this line
    // worktreePathChanged() would also follow an unchanged path.
    if (worktreePath_ == path) return;
    assign(worktreePath_, path);
    emit worktreePathChanged();
}

void Lane::setWorktreeMerged(bool merged) { assign(worktreeMerged_, merged); }

void Lane::setWantsWorktree(bool wants) {
    if (wantsWorktree_ == wants) return;
    assign(wantsWorktree_, wants);
    emit wantsWorktreeChanged();
}

void Lane::setPaneTabLabels(const QMap<QString, QString>& labels) { assign(paneTabLabels_, labels); }

void Lane::setTitle(const QString& title) {
    // The comparison uses the cut text, so two titles that differ only after character 256 count
    // as equal and send no signal.
    const QString bounded = boundedTitle(title);
    if (title_ == bounded) return;
    assign(title_, bounded);
    emit titleChanged();
}

namespace {

QString oneLine(const QString& text, qsizetype characters) {
    // Cutting first keeps the replacements below bounded, however long the text is.
    QString line = leadingCharacters(text, characters);
    // Pairs go before single units, so "a\r\nb" becomes "a b" with one space instead of two.
    line.replace(QStringLiteral("\r\n"), QStringLiteral(" "));
    for (QChar& unit : line)
        if (unit == u'\n' || unit == u'\r' || unit == u'\v' || unit == u'\f' || unit == QChar(0x85) ||
            unit == QChar(0x2028) || unit == QChar(0x2029))
            unit = u' ';
    return line;
}

}  // namespace

QString Lane::promptTitle(const QString& prompt) { return oneLine(prompt, 60); }

QString Lane::boundedTitle(const QString& title) { return oneLine(title, 256); }

void Lane::setPinned(bool pinned) { assign(pinned_, pinned); }
void Lane::setArchived(bool archived) { assign(archived_, archived); }
void Lane::setModel(const std::optional<QString>& model) { assign(chatModel_, model); }
void Lane::setEffort(const std::optional<QString>& effort) { assign(effort_, effort); }
void Lane::setGroupId(const std::optional<QString>& groupId) { assign(groupId_, groupId); }
void Lane::setUnread(bool unread) { assign(unread_, unread); }

QDateTime Lane::lastActivity() const {
    // Panes and chats without a finished turn fall through to the creation time.
    if (const auto state = thread(); state && state->lastTurnEndedAt()) return *state->lastTurnEndedAt();
    return createdAt;
}

QString Lane::symbol() const {
    switch (kind()) {
        case Kind::files: return QStringLiteral("folder");
        case Kind::browser: return QStringLiteral("globe");
        default: return engineSymbol(engine_);
    }
}

QString Lane::displayPath() const { return homeRelativePath(cwd_); }
