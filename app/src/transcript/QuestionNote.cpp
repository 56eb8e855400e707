/*
 * Builds the map a transcript row binds to, holding the whole answer beside its folded form, so
 * unfolding needs no second call.
 */
#include "transcript/QuestionNote.h"

#include "agents/AskNoteText.h"
#include "foundation/Graphemes.h"

namespace {

constexpr qsizetype kFoldedCharacters = 2000;

}  // namespace

bool QuestionNote::isLong(const QString& answer) {
    // The length in UTF-16 units is never below the number of characters, so a short answer is
    // settled without splitting it into graphemes. An answer of exactly 2,000 characters does not
    // fold.
    return answer.size() > kFoldedCharacters && Graphemes(answer).size() > kFoldedCharacters;
}

QString QuestionNote::foldedAnswer(const QString& answer) {
    if (!isLong(answer)) return answer;
    return Graphemes(answer).slice(0, kFoldedCharacters).toString() + QStringLiteral("\n\u2026");
}

QVariantMap QuestionNote::view(const AskNote& note) {
    return {{QStringLiteral("agent"), QVariant::fromValue(note.agent)},
            {QStringLiteral("prefix"), AskNoteText::prefix(note.state)},
            {QStringLiteral("name"), note.agent.name + AskNoteText::suffix(note.state)},
            {QStringLiteral("agentId"), note.agent.id},
            {QStringLiteral("agentName"), note.agent.name},
            {QStringLiteral("active"), note.active()},
            {QStringLiteral("chatId"), note.chatId.value_or(QString())},
            {QStringLiteral("answer"), note.answer},
            {QStringLiteral("foldedAnswer"), foldedAnswer(note.answer)},
            {QStringLiteral("long"), isLong(note.answer)}};
}
