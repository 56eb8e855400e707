#pragma once

#include <QList>
#include <QSet>
#include <QString>

#include "chatstate/ThreadState.h"

// A question to a named agent and the asking chat's transcript: the recent conversation given
// along as untrusted context (credential-like text masked), the prompt of the agent's chat, and
// where the question's own items stand among the chat's items.
namespace AskTranscript {

// Characters (user-perceived) of the conversation given along.
inline constexpr int contextCharacters = 8000;
// User and assistant items of the conversation given along, at most.
inline constexpr int contextItems = 12;

// The last user and assistant messages as "User: …" and "Assistant: …", whole turns trimmed to
// the budget behind the first request, then cut to its last 8,000 characters; empty without any.
QString context(const QList<ThreadState::Item>& items);
// The fixed header, the context (or a line saying there is none), then the masked question.
QString prompt(const QString& question, const QString& context);

// Whether an item counts for the places of questions: not a note, not a question's own item
// ("<record id>-question", one of `questionIds`).
bool counted(const ThreadState::Item& item, const QSet<QString>& questionIds);
int countedItems(const QList<ThreadState::Item>& items, const QSet<QString>& questionIds);
// Where an item asked after `count` counted items goes: before the counted item that has exactly
// `count` counted items before it, else at the end.
qsizetype insertionIndex(int count, const QList<ThreadState::Item>& items, const QSet<QString>& questionIds);

}  // namespace AskTranscript
