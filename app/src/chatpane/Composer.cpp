/*
 * Turns what the user typed or picked into an action on the chat. submit() tries the draft first
 * as a question to a named agent, then as an application command, then as a prompt for the engine,
 * which may first need the lane moved to a worktree. accept() rewrites the draft from a picked
 * suggestion and, for a command without an argument, goes straight on to submit(). Draft and
 * attachments are read from and written to the shared ThreadState, so setState() has to run
 * whenever the chat gets a new one.
 */
#include "chatpane/Composer.h"

#include "agents/AgentStore.h"
#include "agents/AskService.h"
#include "bridge/CoreError.h"
#include "bridge/CoreProxies.h"
#include "chatpane/ComposerKeys.h"
#include "chatstate/ThreadState.h"
#include "coreclient/CoreClient.h"
#include "dictation/Dictation.h"
#include "engines/EngineTables.h"
#include "lanes/Lane.h"
#include "lanes/LaneStore.h"

namespace {

// Matches whole words exactly, so the caller lowercases first: "f" and "full-access" both give
// fullAccess, while "ful" gives nullopt.
std::optional<ApprovalMode> modeNamed(const QString& word) {
    static const QList<std::pair<QStringList, ApprovalMode>> words = {
        {{"supervised", "s"}, ApprovalMode::supervised},
        {{"edits", "e", "accept-edits", "acceptedits"}, ApprovalMode::acceptEdits},
        {{"auto", "a"}, ApprovalMode::auto_},
        {{"full", "f", "full-access", "fullaccess"}, ApprovalMode::fullAccess},
    };
    for (const auto& [names, mode] : words)
        if (names.contains(word)) return mode;
    return std::nullopt;
}

QString trimmedSpacesAndTabs(const QString& text) {
    qsizetype start = 0;
    qsizetype end = text.size();
    while (start < end && (text[start] == u' ' || text[start] == u'\t')) ++start;
    while (end > start && (text[end - 1] == u' ' || text[end - 1] == u'\t')) --end;
    return text.sliced(start, end - start);
}

}  // namespace

Composer::Composer(std::shared_ptr<ThreadState> state, Lane& lane, SuggestionModel& suggest, LaneStore& store,
                   CoreClient& client, AgentStore& agents, QObject* parent)
    : QObject(parent), lane_(lane), suggest_(suggest), store_(store), client_(client), agents_(agents) {
    setState(std::move(state));
}

void Composer::setState(std::shared_ptr<ThreadState> state) {
    // Without this, signals of the replaced thread state would still reach the composer, since
    // other owners may keep that state alive.
    for (const QMetaObject::Connection& connection : std::as_const(stateConnections_)) disconnect(connection);
    state_ = std::move(state);
    stateConnections_ = {
        connect(state_.get(), &ThreadState::draftChanged, this, &Composer::canSendChanged),
        connect(state_.get(), &ThreadState::sendingChanged, this, &Composer::canSendChanged),
    };
    // The new state may differ in draft and sending, and neither of its own signals fires for the
    // swap itself.
    emit canSendChanged();
}

void Composer::setDictation(Dictation* dictation) {
    if (dictation_) disconnect(dictation_, nullptr, this, nullptr);
    dictation_ = dictation;
    if (dictation_) connect(dictation_, &Dictation::busyChanged, this, &Composer::canSendChanged);
    emit canSendChanged();
}

// An unset canStartEngine hook means that starting is allowed; only a hook that returns false
// vetoes.
bool Composer::startVetoed() const { return state_->canStartEngine && !state_->canStartEngine(); }

bool Composer::dictationBusy() const { return dictation_ && dictation_->busy(); }

void Composer::setMovingToWorktree(bool moving) {
    if (moving == movingToWorktree_) return;
    movingToWorktree_ = moving;
    emit movingToWorktreeChanged();
    // canSend() reads the flag, so the send button has to be told as well.
    emit canSendChanged();
}

void Composer::setFocused(bool focused) {
    if (focused == focused_) return;
    focused_ = focused;
    emit focusedChanged();
}

bool Composer::canSend() const {
    if (startVetoed() || movingToWorktree_ || dictationBusy() || state_->sending()) return false;
    return !state_->draft().trimmed().isEmpty();
}

void Composer::submit() {
    // The same blocks as in canSend(), checked again because the Return key calls submit() without
    // asking canSend().
    if (startVetoed() || movingToWorktree_) return;
    const QString text = state_->draft().trimmed();
    if (text.isEmpty() || state_->sending() || dictationBusy()) return;

    // Mentions come before slash commands and engine prompts; true means the text was taken as a
    // question, so nothing goes to this chat's engine.
    if (store_.asks().sendMention(text, lane_)) {
        suggest_.setItems({});
        store_.scheduleSave();
        return;
    }

    // Spaces after the slash are skipped, and the name ends at the next space. "/ mode auto" gives
    // start 2 and space 6, so the name is "mode" and the argument "auto"; "/stop" has no space and
    // an empty argument. A name that is not in the application's list falls through and is sent to
    // the engine as an ordinary prompt.
    if (text.startsWith(QLatin1Char('/'))) {
        qsizetype start = 1;
        while (start < text.size() && text[start] == u' ') ++start;
        const qsizetype space = text.indexOf(QLatin1Char(' '), start);
        const QString name = text.sliced(start, (space < 0 ? text.size() : space) - start);
        const QString arg = space < 0 ? QString() : text.sliced(space + 1);
        const QList<SlashCommand>& app = SlashCommands::app();
        if (std::any_of(app.begin(), app.end(), [&](const SlashCommand& command) { return command.name == name; })) {
            runAppCommand(name, arg);
            return;
        }
    }

    // Only an unlocked title that still has the default text is replaced, so later prompts leave
    // the first one's title in place.
    if (!lane_.titleLocked() && lane_.title() == QLatin1String("New chat")) lane_.setTitle(Lane::promptTitle(text));

    const bool hasUserMessage =
        std::any_of(state_->items().begin(), state_->items().end(),
                    [](const ThreadState::Item& item) { return item.kind == ThreadState::Item::user; });
    // The move happens only before the first user message, and only when the lane has no worktree
    // yet.
    if (!hasUserMessage && lane_.wantsWorktree() && !lane_.worktreePath()) {
        // Set before the call, so that even a callback that runs at once leaves the flag false at
        // the end.
        setMovingToWorktree(true);
        // The prompt is sent from the callback, on the thread state the move produces. The old
        // state is captured by shared pointer, so its draft and attachments can still be copied
        // after the lane has let go of it. The composer is held through a QPointer because the
        // pane may be closed in the meantime; the message is sent even then. A null result sends
        // nothing and leaves the old draft as it was.
        store_.moveToWorktree(
            lane_, text,
            [composer = QPointer(this), old = state_, store = &store_](std::shared_ptr<ThreadState> moved) {
                if (moved) {
                    moved->setDraft(old->draft());
                    moved->setAttachments(old->attachments());
                    moved->send();
                    store->scheduleSave();
                }
                if (composer) composer->setMovingToWorktree(false);
            });
        return;
    }

    state_->send();
    store_.scheduleSave();
}

void Composer::runAppCommand(const QString& name, const QString& arg) {
    if (name == QLatin1String("mode")) {
        const std::optional<ApprovalMode> mode = modeNamed(arg.toLower());
        // An unknown or empty mode changes nothing and keeps the draft, so the user can correct
        // the word.
        if (!mode) return;
        state_->setMode(*mode);
        store_.scheduleSave();
        state_->setDraft(QString());
        return;
    }
    // Names without a branch below return before the draft is cleared, which also lets the final
    // else stand for "clear" alone.
    if (name != QLatin1String("new") && name != QLatin1String("model") && name != QLatin1String("attach") &&
        name != QLatin1String("changes") && name != QLatin1String("stop") && name != QLatin1String("clear"))
        return;
    state_->setDraft(QString());
    if (name == QLatin1String("new")) {
        // The new lane takes over this one's workspace, engine and approval mode.
        store_.newThreadLane(lane_.workspace(), lane_.engine(), QString(), false, state_->mode(), QString(),
                             std::nullopt, std::nullopt, {});
    } else if (name == QLatin1String("model")) {
        switchModel(arg);
    } else if (name == QLatin1String("attach")) {
        pickAttachments();
    } else if (name == QLatin1String("changes")) {
        emit changesToggled();
    } else if (name == QLatin1String("stop")) {
        if (const std::shared_ptr<AgentThread> thread = state_->thread()) {
            try {
                thread->interrupt();
            } catch (const CoreError&) {
                // The turn goes on; nothing to tell the user.
            }
        }
    } else {
        state_->setAttachments({});
    }
}

// With a model list from the running session, a match by id or name is switched in place through
// the client, and anything else is refused. Without one, the engine's own table is tried, then the
// typed word itself, and the lane's thread is restarted with the result. An empty argument or
// "default" restarts with no model in both cases.
void Composer::switchModel(const QString& arg) {
    const QString wanted = trimmedSpacesAndTabs(arg).toLower();
    const bool engineDefault = wanted.isEmpty() || wanted == QLatin1String("default");
    const auto restartWith = [this](const LaneStore::Choice& model) {
        store_.restartThread(lane_, std::nullopt, model, std::nullopt, std::nullopt);
    };
    const QString notAvailable = QStringLiteral("Choose a model from the agent's available list.");

    if (const std::optional<QList<SessionModel>> models = state_->sessionModels()) {
        if (engineDefault) return restartWith(std::nullopt);
        for (const SessionModel& model : *models) {
            if (model.id.toLower() == wanted || model.name.toLower() == wanted) {
                client_.setModel(state_, model.id);
                return;
            }
        }
        client_.setLastError(notAvailable);
        return;
    }
    if (engineDefault) return restartWith(std::nullopt);
    for (const EngineModelRow& row : engineModels(lane_.engine())) {
        if (row.id == wanted || row.label.toLower() == wanted) return restartWith(row.id);
    }
    // A typed model goes to the engine's command line; one that reads as an option never does.
    if (wanted.startsWith(QLatin1Char('-'))) {
        client_.setLastError(notAvailable);
        return;
    }
    restartWith(wanted);
}

// The shortened draft is computed before setDraft() runs, because the draft change can update the
// suggestions and with them the query. With the draft "ask @bo" and the query "bo", "ask "
// remains, and accept() then appends "@bob " for an agent named bob.
void Composer::dropMentionQuery() {
    if (!suggest_.mentionQuery()) return;
    state_->setDraft(ComposerKeys::withoutMention(state_->draft(), *suggest_.mentionQuery()));
}

void Composer::accept(const SuggestionModel::Suggestion& suggestion) {
    if (const auto* agent = std::get_if<Agent>(&suggestion.value)) {
        dropMentionQuery();
        state_->setDraft(state_->draft() + QLatin1Char('@') + agent->name + QLatin1Char(' '));
        // Comes after the draft is set, because each draft change makes the panel compute the
        // suggestions again.
        suggest_.setItems({});
        setFocused(true);
    } else if (const auto* path = std::get_if<QString>(&suggestion.value)) {
        dropMentionQuery();
        state_->setDraft(state_->draft() + QLatin1Char('@') + *path + QLatin1Char(' '));
        suggest_.update(state_->draft(), lane_, agents_.agents());
        // The draft names the file relative to the lane's folder, while the attachment needs the
        // full path. Picking the same file twice mentions it twice but attaches it once.
        const QString absolute = lane_.cwd() + QLatin1Char('/') + *path;
        if (!state_->attachments().contains(absolute))
            state_->setAttachments(state_->attachments() + QStringList{absolute});
    } else if (const auto* command = std::get_if<SlashCommand>(&suggestion.value)) {
        // A command that takes an argument waits in the draft with a trailing space; one without
        // is submitted at once, and stays in the draft if submit() is blocked.
        if (command->argumentHint) {
            state_->setDraft(QLatin1Char('/') + command->name + QLatin1Char(' '));
        } else {
            state_->setDraft(QLatin1Char('/') + command->name);
            submit();
        }
    } else if (const auto* prompt = std::get_if<SavedPrompt>(&suggestion.value)) {
        state_->setDraft(prompt->body);
        suggest_.setItems({});
        // Setting the draft from code does not report an edit, so the store is told here.
        store_.composerEdited(lane_);
        setFocused(true);
    }
}

void Composer::pickAttachments() {
    // A file address made by hand would read a "#" or "?" in the folder's name as a
    // fragment or a query and open another folder.
    emit attachmentsRequested(QUrl::fromLocalFile(lane_.cwd()));
}

void Composer::addAttachments(const QStringList& paths) {
    if (!paths.isEmpty()) state_->setAttachments(state_->attachments() + paths);
}
