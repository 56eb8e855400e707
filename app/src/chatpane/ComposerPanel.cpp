/*
 * Connects the editor, the suggestion list, the pills and dictation to one chat's thread state.
 * Keys arrive in key(), which asks ComposerKeys for a decision and carries it out on the composer,
 * the suggestions or the state; typed text arrives in edit(). Each draft change comes back as a
 * signal that computes the suggestions again, whoever made it. The panel owns the dictation, while
 * the composer only refers to it, so the composer has to outlive the panel.
 */
#include "chatpane/ComposerPanel.h"

#include "agents/AgentStore.h"
#include "bridge/CoreError.h"
#include "bridge/CoreProxies.h"
#include "chatpane/ComposerKeys.h"
#include "dictation/Dictation.h"
#include "dictation/DictationTarget.h"
#include "engines/EngineBinaryName.h"
#include "foundation/DialogPath.h"
#include "lanes/Lane.h"
#include "lanes/LaneStore.h"
#include "sessions/PromptStore.h"

// The pills take a copy of `state` in the initializer list, so it may be moved only in the last
// line. state_ stays null until that setState() call; the dictation callbacks read it and depend
// on it being set.
ComposerPanel::ComposerPanel(Composer& composer, std::shared_ptr<ThreadState> state, Lane& lane,
                             SuggestionModel& suggest, LaneStore& store, CoreClient& client, AgentStore& agents,
                             PromptStore* prompts, QObject* parent)
    : QObject(parent), composer_(composer), lane_(lane), suggest_(suggest), store_(store), agents_(agents),
      pills_(new ComposerPills(state, lane, store, client, this)), dictation_(std::make_unique<Dictation>()) {
    // Dictated text becomes the draft and counts as the user's edit, focused or not.
    dictationTarget_ = std::make_unique<DictationTarget>(*dictation_,
                                                         DictationTarget::Field{[this] { return state_->draft(); },
                                                                                [this](const QString& text) {
                                                                                    state_->setDraft(text);
                                                                                    store_.composerEdited(lane_);
                                                                                },
                                                                                [this] { composer_.setFocused(true); }},
                                                         composer_.focused());
    composer_.setDictation(dictation_.get());
    connect(&composer_, &Composer::focusedChanged, this, [this] { dictationTarget_->setFocused(composer_.focused()); });
    // Picks in the host's suggestion list reach the composer.
    suggest_.accept = [this](const SuggestionModel::Suggestion& suggestion) { composer_.accept(suggestion); };
    // Agents and saved prompts are sources of suggestions, so the list is computed again when they
    // change, even with the draft untouched.
    connect(&agents_, &AgentStore::agentsChanged, this, &ComposerPanel::updateSuggestions);
    if (prompts) connect(prompts, &PromptStore::promptsChanged, this, &ComposerPanel::updateSuggestions);
    connect(&composer, &Composer::movingToWorktreeChanged, this,
            [this] { pills_->setMovingToWorktree(composer_.movingToWorktree()); });
    setState(std::move(state));
}

// The binding goes first, while the draft is still there.
ComposerPanel::~ComposerPanel() {
    // Drops the composer's connection to the dictation before the dictation is destroyed with the
    // panel, and lets canSend be evaluated without it.
    composer_.setDictation(nullptr);
    dictationTarget_.reset();
}

// The composer keeps its own pointer to the thread state and is not updated here, so a restart has
// to reach Composer::setState() too. The old connections go first, so that a replaced state can no
// longer refresh this panel.
void ComposerPanel::setState(std::shared_ptr<ThreadState> state) {
    for (const QMetaObject::Connection& connection : std::as_const(stateConnections_)) disconnect(connection);
    state_ = std::move(state);
    stateConnections_ = {
        connect(state_.get(), &ThreadState::draftChanged, this, &ComposerPanel::updateSuggestions),
        connect(state_.get(), &ThreadState::itemsChanged, this, &ComposerPanel::changed),
        connect(state_.get(), &ThreadState::processChanged, this, &ComposerPanel::changed),
        connect(state_.get(), &ThreadState::statusChanged, this, &ComposerPanel::changed),
    };
    pills_->setState(state_);
    emit chatChanged();
    // Placeholder, starting notice and running share this one signal, and all three are read from
    // the state just replaced.
    emit changed();
}

QString ComposerPanel::placeholder() const {
    // The engine and the workspace are named only while the chat has no items; after that the text
    // is just "Reply".
    if (!state_->items().isEmpty()) return QStringLiteral("Reply");
    return QStringLiteral("Message ") + displayName(lane_.engine()) + QStringLiteral(" about ") +
           lane_.workspace().name;
}

QString ComposerPanel::startingNotice() const {
    if (state_->process().kind != ThreadState::ProcessState::starting) return {};
    return QStringLiteral("Starting ") + displayName(lane_.engine()) + QStringLiteral("…");
}

bool ComposerPanel::running() const { return state_->status().kind == ThreadState::Status::running; }

void ComposerPanel::updateSuggestions() { suggest_.update(state_->draft(), lane_, agents_.agents()); }

// False leaves the key to the editor, and every other action consumes it, including a swallowed
// repeat. Count, mention and attachments are read once, and the cases below rely on what action()
// checked against them.
bool ComposerPanel::key(int key, int modifiers, bool autoRepeat) {
    using ComposerKeys::Action;
    const QList<SuggestionModel::Suggestion>& items = suggest_.items();
    const int count = int(items.size());
    const std::optional<QString>& mention = suggest_.mentionQuery();
    const Action action =
        ComposerKeys::action(key, Qt::KeyboardModifiers(modifiers), autoRepeat,
                             {count, mention.has_value(), state_->draft().isEmpty(), !state_->attachments().isEmpty()});
    switch (action) {
        case Action::editor: return false;
        case Action::swallow: break;
        // Chosen only when there are suggestions, so count is at least 1 and count - 1 is a real
        // row: with 3 rows, a selection of 5 accepts row 2.
        case Action::acceptSuggestion:
            // A selection beyond the end highlights the last row.
            composer_.accept(items.at(std::min(suggest_.selection(), count - 1)));
            break;
        case Action::submit: composer_.submit(); break;
        case Action::previousSuggestion:
            suggest_.setSelection(ComposerKeys::moved(suggest_.selection(), count, -1));
            break;
        case Action::nextSuggestion: suggest_.setSelection(ComposerKeys::moved(suggest_.selection(), count, 1)); break;
        // Chosen only when a mention query exists, so the optional can be dereferenced. The new
        // draft is complete before setDraft() triggers an update that may change the query.
        case Action::removeMention: state_->setDraft(ComposerKeys::withoutMention(state_->draft(), *mention)); break;
        case Action::clearDraft: state_->setDraft(QString()); break;
        case Action::removeLastAttachment: removeLastAttachment(); break;
    }
    return true;
}

void ComposerPanel::edit(const QString& text) {
    // Compared before the draft is overwritten, since afterwards the two would be equal. An editor
    // that merely echoes a draft set from code therefore does not count as an edit by the user.
    const bool changedText = text != state_->draft();
    state_->setDraft(text);
    if (changedText && composer_.focused()) store_.composerEdited(lane_);
}

void ComposerPanel::removeAttachment(const QString& path) {
    QStringList attachments = state_->attachments();
    attachments.removeAll(path);
    state_->setAttachments(attachments);
}

void ComposerPanel::removeLastAttachment() {
    QStringList attachments = state_->attachments();
    // removeLast() needs a non-empty list; key() gets here only when action() saw attachments.
    attachments.removeLast();
    state_->setAttachments(attachments);
}

void ComposerPanel::attach(const QList<QUrl>& urls) {
    QStringList attachments = state_->attachments();
    for (const QUrl& url : urls) {
        // Both conditions are needed: a web address is not a local file, and a local address may
        // still give an empty path.
        if (const QString path = dialogPath(url); url.isLocalFile() && !path.isEmpty()) attachments.append(path);
    }
    state_->setAttachments(attachments);
}

void ComposerPanel::stop() {
    // No thread means there is nothing to interrupt. The local shared pointer keeps the thread
    // alive for the length of the call.
    if (const std::shared_ptr<AgentThread> thread = state_->thread()) {
        try {
            thread->interrupt();
        } catch (const CoreError&) {
            // The stop button stays until the turn's status changes.
        }
    }
}
