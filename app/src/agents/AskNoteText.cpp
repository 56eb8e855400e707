/*
 * Builds the wording of a question's note and maps its states to stored names and back. The
 * heading joins prefix, face label, agent name and suffix, and the full text adds the answer
 * below. The switches over the state have no default and end in Q_UNREACHABLE, so a new state
 * needs a case in each of them.
 */
#include "agents/AskNoteText.h"

namespace AskNoteText {

QString prefix(State state) {
    switch (state) {
        case State::paused: return QStringLiteral("Paused \u00B7 Asking");
        case State::asking: return QStringLiteral("Asking");
        case State::answered: return {};
        case State::failed: return QStringLiteral("Could not ask");
        case State::cancelled: return QStringLiteral("Ask cancelled \u00B7");
    }
    Q_UNREACHABLE();
}

QString suffix(State state) {
    switch (state) {
        case State::paused:
        case State::asking: return QStringLiteral("\u2026");
        case State::answered: return QStringLiteral(" answered");
        case State::failed:
        case State::cancelled: return {};
    }
    Q_UNREACHABLE();
}

QString faceLabel(const Agent& agent) {
    if (agent.face == Agent::Face::initials) return agent.initials();
    if (agent.face == Agent::Face::puzzlepiece) return QStringLiteral("[Puzzle piece]");
    QString name = Agent::rawValue(agent.face);
    // Needs a raw value that is not empty; "brain" would become "[Brain]".
    name[0] = name[0].toUpper();
    return QLatin1Char('[') + name + QLatin1Char(']');
}

QString heading(const AskNote& note) {
    const QString before = prefix(note.state);
    // The space follows only a prefix that exists, so an answered heading starts with the face.
    // The suffix brings its own space, as the ellipsis has to touch the name.
    return before + (before.isEmpty() ? QString() : QStringLiteral(" ")) + faceLabel(note.agent) + QLatin1Char(' ') +
           note.agent.name + suffix(note.state);
}

QString text(const AskNote& note) {
    return note.answer.isEmpty() ? heading(note) : heading(note) + QStringLiteral("\n\n") + note.answer;
}

QString stateName(State state) {
    switch (state) {
        case State::paused: return QStringLiteral("paused");
        case State::asking: return QStringLiteral("asking");
        case State::answered: return QStringLiteral("answered");
        case State::failed: return QStringLiteral("failed");
        case State::cancelled: return QStringLiteral("cancelled");
    }
    Q_UNREACHABLE();
}

// Searches through stateName, so both directions share one spelling. The match is exact: "Paused"
// gives none.
std::optional<State> stateFromName(const QString& name) {
    for (State state : {State::paused, State::asking, State::answered, State::failed, State::cancelled})
        if (stateName(state) == name) return state;
    return std::nullopt;
}

}  // namespace AskNoteText
