/*
 * Turns the state and answer of an ask note into the strings a view shows. The wording is split
 * into a part before the agent's name and a part after it, so an asking note for "Ada" reads
 * "Asking" and "Ada…". Long answers also get a folded form.
 */
#include "chat/QuestionNote.h"

#include "foundation/Graphemes.h"

using State = AskService::Note::State;

namespace {

constexpr qsizetype kFoldedCharacters = 2000;

}  // namespace

QString QuestionNote::prefix(State state) {
    switch (state) {
        case State::paused: return QStringLiteral("Paused \u00B7 Asking");
        case State::asking: return QStringLiteral("Asking");
        case State::answered: return {};
        case State::failed: return QStringLiteral("Could not ask");
        case State::cancelled: return QStringLiteral("Ask cancelled \u00B7");
    }
    Q_UNREACHABLE();
}

QString QuestionNote::suffix(State state) {
    switch (state) {
        case State::paused:
        case State::asking: return QStringLiteral("\u2026");
        case State::answered: return QStringLiteral(" answered");
        case State::failed:
        case State::cancelled: return {};
    }
    Q_UNREACHABLE();
}

bool QuestionNote::isLong(const QString& answer) {
    // A grapheme takes at least one UTF-16 unit, so an answer of 2000 units or fewer cannot be
    // long and is spared the costlier segmentation.
    return answer.size() > kFoldedCharacters && Graphemes(answer).size() > kFoldedCharacters;
}

QString QuestionNote::foldedAnswer(const QString& answer) {
    if (!isLong(answer)) return answer;
    // Cutting between graphemes keeps an emoji or accented letter whole at the fold.
    return Graphemes(answer).slice(0, kFoldedCharacters).toString() + QStringLiteral("\n\u2026");
}

QVariantMap QuestionNote::view(const AskService::Note& note) {
    return {
        {QStringLiteral("agent"), QVariant::fromValue(note.agent)},     {QStringLiteral("prefix"), prefix(note.state)},
        {QStringLiteral("name"), note.agent.name + suffix(note.state)}, {QStringLiteral("answer"), note.answer},
        {QStringLiteral("foldedAnswer"), foldedAnswer(note.answer)},    {QStringLiteral("long"), isLong(note.answer)}};
}
