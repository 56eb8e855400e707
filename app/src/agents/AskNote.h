#pragma once

#include <QString>
#include <optional>

#include "agents/Agent.h"

// One question to a named agent, as the asking chat keeps it (the question service's note).
struct AskNote {
    // Paused and asking are active, the others final.
    enum class State { paused, asking, answered, failed, cancelled };

    // A copy, taken when asked and again when the agent chat starts.
    Agent agent;
    State state = State::asking;
    // Empty while active; the answer, or why the question failed or was cancelled.
    QString answer;
    // The lane of the chat that answers the question, once it started.
    std::optional<QString> chatId;

    bool active() const { return state == State::paused || state == State::asking; }

    friend bool operator==(const AskNote&, const AskNote&) = default;
};
