/*
 * Ties one chat's composer to its thread state, its lane, the suggestion list and the control
 * bar's pills. Changes to the draft, agents or prompts lead to updateSuggestions(), while changes
 * to items, process or status emit `changed` so that the getters are read again. Key presses are
 * classified by ComposerKeys and carried out here. Draft and attachments live in the ThreadState,
 * so setState() moves the panel to another chat state and needs a non-null pointer, which the
 * other methods use unchecked.
 */
#include "chat/ComposerPanel.h"

#include "agents/AgentStore.h"
#include "chat/ComposerKeys.h"
#include "bridge/CoreError.h"
#include "bridge/CoreProxies.h"
#include "engines/EngineBinaryName.h"
#include "lanes/Lane.h"
#include "lanes/LaneStore.h"
#include "sessions/PromptStore.h"

ComposerPanel::ComposerPanel(Composer& composer, std::shared_ptr<ThreadState> state, Lane& lane,
                             SuggestionModel& suggest, LaneStore& store, CoreClient& client, AgentStore& agents,
                             PromptStore* prompts, QObject* parent)
    : QObject(parent), m_composer(composer), m_lane(lane), m_suggest(suggest), m_store(store), m_agents(agents),
      m_pills(new ComposerPills(state, lane, store, client, this)) {
    // Picks in the host's suggestion list reach the composer.
    m_suggest.accept = [this](const SuggestionModel::Suggestion& suggestion) { m_composer.accept(suggestion); };
    connect(&m_agents, &AgentStore::agentsChanged, this, &ComposerPanel::updateSuggestions);
    if (prompts)
        connect(prompts, &PromptStore::promptsChanged, this, &ComposerPanel::updateSuggestions);
    connect(&composer, &Composer::movingToWorktreeChanged, this,
            [this] { m_pills->setMovingToWorktree(m_composer.movingToWorktree()); });
    // The initializer list has already given the pills their copy of the pointer, so it can be
    // moved from here. m_pills must exist by now, because setState() passes the state on to it.
    setState(std::move(state));
}

void ComposerPanel::setState(std::shared_ptr<ThreadState> state) {
    // Without this the former state would go on refreshing the panel after a switch. On the first
    // call the list is empty.
    for (const QMetaObject::Connection& connection : std::as_const(m_stateConnections))
        disconnect(connection);
    m_state = std::move(state);
    m_stateConnections = {
        connect(m_state.get(), &ThreadState::draftChanged, this, &ComposerPanel::updateSuggestions),
        connect(m_state.get(), &ThreadState::itemsChanged, this, &ComposerPanel::changed),
        connect(m_state.get(), &ThreadState::processChanged, this, &ComposerPanel::changed),
        connect(m_state.get(), &ThreadState::statusChanged, this, &ComposerPanel::changed),
    };
    // The pills switch before the signals go out, so listeners find panel and pills on the same
    // state.
    m_pills->setState(m_state);
    emit chatChanged();
    emit changed();
}

QString ComposerPanel::placeholder() const {
    if (!m_state->items().isEmpty())
        return QStringLiteral("Reply");
    return QStringLiteral("Message ") + displayName(m_lane.engine()) + QStringLiteral(" about ") +
           m_lane.workspace().name;
}

QString ComposerPanel::startingNotice() const {
    if (m_state->process().kind != ThreadState::ProcessState::starting)
        return {};
    return QStringLiteral("Starting ") + displayName(m_lane.engine()) + QStringLiteral("…");
}

bool ComposerPanel::running() const {
    return m_state->status().kind == ThreadState::Status::running;
}

void ComposerPanel::updateSuggestions() {
    m_suggest.update(m_state->draft(), m_lane, m_agents.agents());
}

bool ComposerPanel::key(int key, int modifiers, bool autoRepeat) {
    using ComposerKeys::Action;
    const QList<SuggestionModel::Suggestion>& items = m_suggest.items();
    const int count = int(items.size());
    const std::optional<QString>& mention = m_suggest.mentionQuery();
    // The choice depends on the number of suggestions, an open mention, an empty draft and present
    // attachments. The cases below lean on these facts: `*mention` needs a value, and removing the
    // last attachment needs one to exist.
    const Action action =
        ComposerKeys::action(key, Qt::KeyboardModifiers(modifiers), autoRepeat,
                             {count, mention.has_value(), m_state->draft().isEmpty(), !m_state->attachments().isEmpty()});
    switch (action) {
        case Action::editor:
            // False leaves the key to the text editor; the other cases end in true, so swallow
            // consumes the key without any effect.
            return false;
        case Action::swallow:
            break;
        // With 3 rows and selection 5, min(5, 2) takes row 2. With no rows the index would be -1,
        // so this action requires a filled list.
        case Action::acceptSuggestion:
            // A selection beyond the end highlights the last row.
            m_composer.accept(items.at(std::min(m_suggest.selection(), count - 1)));
            break;
        case Action::submit:
            m_composer.submit();
            break;
        case Action::previousSuggestion:
            m_suggest.setSelection(ComposerKeys::moved(m_suggest.selection(), count, -1));
            break;
        case Action::nextSuggestion:
            m_suggest.setSelection(ComposerKeys::moved(m_suggest.selection(), count, 1));
            break;
        case Action::removeMention:
            m_state->setDraft(ComposerKeys::withoutMention(m_state->draft(), *mention));
            break;
        case Action::clearDraft:
            m_state->setDraft(QString());
            break;
        case Action::removeLastAttachment:
            removeLastAttachment();
            break;
    }
    return true;
}

void ComposerPanel::edit(const QString& text) {
    // Compared before setDraft(), since afterwards the two texts would be equal and the edit would
    // go unnoticed.
    const bool changedText = text != m_state->draft();
    m_state->setDraft(text);
    // Only a real change in a focused composer is reported to the store as an edit; text set while
    // the focus is elsewhere is not.
    if (changedText && m_composer.focused())
        m_store.composerEdited(m_lane);
}

void ComposerPanel::removeAttachment(const QString& path) {
    QStringList attachments = m_state->attachments();
    // A path that was attached twice disappears with both entries.
    attachments.removeAll(path);
    m_state->setAttachments(attachments);
}

void ComposerPanel::removeLastAttachment() {
    QStringList attachments = m_state->attachments();
    // Requires at least one attachment, as removeLast() must not be called on an empty list.
    attachments.removeLast();
    m_state->setAttachments(attachments);
}

void ComposerPanel::attach(const QList<QUrl>& urls) {
    QStringList attachments = m_state->attachments();
    for (const QUrl& url : urls) {
        // Links that are not local files are skipped, while a path already attached is added
        // again.
        if (url.isLocalFile())
            attachments.append(url.toLocalFile());
    }
    m_state->setAttachments(attachments);
}

void ComposerPanel::stop() {
    // The local shared_ptr keeps the thread alive during the call; with no thread there is nothing
    // to stop.
    if (const std::shared_ptr<AgentThread> thread = m_state->thread()) {
        try {
            thread->interrupt();
        } catch (const CoreError&) {
            // The stop button stays until the turn's status changes.
        }
    }
}
