/*
 * Lets a question's note act on the stores, looking the answering chat up by its id at each call
 * instead of keeping a pointer to it. The revision counter carries no meaning beyond having
 * changed.
 */
#include "chatpane/QuestionNoteActions.h"

#include "agents/AgentStore.h"
#include "agents/AskService.h"
#include "lanes/Lane.h"
#include "lanes/LaneStore.h"

QuestionNoteActions::QuestionNoteActions(LaneStore& store, AgentStore& agents, QObject* parent)
    : QObject(parent), store_(store), agents_(agents) {
    connect(&store_, &LaneStore::lanesChanged, this, [this] {
        ++lanesRevision_;
        emit lanesRevisionChanged();
    });
}

void QuestionNoteActions::cancel(const QString& id) { store_.asks().cancel(id); }

bool QuestionNoteActions::chatExists(const QString& chatId) const {
    return !chatId.isEmpty() && store_.mcpSession(chatId) != nullptr;
}

void QuestionNoteActions::openChat(const QString& agentId, const QString& chatId) {
    Lane* lane = store_.mcpSession(chatId);
    // Checked before the agent is selected, so a chat that is gone leaves the selection alone.
    if (!lane) return;
    agents_.setSelectedAgentId(agentId);
    store_.focus(*lane, LaneStore::FocusSource::pointer);
}
