#pragma once

#include <QList>
#include <QString>
#include <optional>

#include "agents/Agent.h"

// Which named agent a chat message mentions: "@" and the agent's name, in any letter case,
// outside code (AskService::prose), standing on its own: not after a letter, digit, "_", "/",
// "@" or backslash, and not followed by a letter, digit, "_", "/", "-" or a "." that goes on.
namespace AskMention {

// The first agent mentioned when longer names (in user-perceived characters) are tried first,
// names of equal length by ascending id; none when no agent is mentioned.
std::optional<Agent> find(const QString& text, const QList<Agent>& agents);

}  // namespace AskMention
