// A chat message that names an agent with "@": its question, asked for the user.

#include "agents/AgentStore.h"
#include "agents/AskMention.h"
#include "agents/AskService.h"
#include "chatstate/ThreadState.h"
#include "lanes/Lane.h"

bool AskService::sendMention(const QString& text, Lane& lane) {
    if (!agents_) return false;
    const std::optional<Agent> agent = AskMention::find(text, agents_->agents());
    if (!agent) return false;
    const std::shared_ptr<ThreadState> chat = lane.thread();
    if (!chat) return false;
    const QStringList attachments = chat->attachments();
    chat->setDraft(QString());
    chat->setAttachments({});
    ask(agent->id, text, lane, text, attachments, [] { return true; }, [](const Reply&) {});
    return true;
}
