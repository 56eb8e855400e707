#pragma once

#include <QString>

#include "chatstate/ThreadState.h"

// The one word an agent's chat row gives for where its chat stands, and the colour it is drawn in.
struct AgentChatStatus {
    enum class Tone { accent, working, muted };

    QString word;
    Tone tone = Tone::muted;

    // First match wins: a waiting approval, an exit (failed or not), starting, running, then an
    // idle chat that has or has not finished a turn.
    static AgentChatStatus of(bool awaitsApproval, ThreadState::Status status, bool turnEnded);
    static AgentChatStatus of(const ThreadState& state);
    // "accent", "working" or "muted", as the views name the colours.
    QString toneName() const;

    friend bool operator==(const AgentChatStatus&, const AgentChatStatus&) = default;
};
