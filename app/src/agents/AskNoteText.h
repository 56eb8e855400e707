#pragma once

#include <QString>
#include <optional>

#include "agents/AskNote.h"

// How a question to a named agent reads in its asking chat: the note's heading and text, and
// the stored names of its states.
namespace AskNoteText {

using State = AskNote::State;

// Before the face: "Asking", "Paused · Asking", "Could not ask", "Ask cancelled ·"; empty for an
// answered question.
QString prefix(State state);
// After the agent's name: "…" while active, " answered", else nothing.
QString suffix(State state);
// The initials, or the face's name in brackets ("[Brain]", "[Puzzle piece]").
QString faceLabel(const Agent& agent);
// "Asking AB Alice…", "AB Alice answered", "Could not ask [Brain] Research", …
QString heading(const AskNote& note);
// The heading, then a blank line and the answer when there is one: the note item's text.
QString text(const AskNote& note);
QString stateName(State state);
std::optional<State> stateFromName(const QString& name);

}  // namespace AskNoteText
