/*
 * Finds the agent a message addresses: blanks the code out of the text, orders the agents by name
 * length and tries one pattern per name until one matches.
 */
#include "agents/AskMention.h"

#include <QRegularExpression>
#include <algorithm>

#include "agents/AskService.h"
#include "foundation/Graphemes.h"

namespace {

QRegularExpression mentionPattern(const QString& name) {
    // The name is escaped to match literally. For "Ann", "@ann." matches at a sentence's end,
    // "@ann.b" and "x@ann" do not.
    return QRegularExpression(QStringLiteral(R"((?<![\p{L}\p{N}_/@\\])@)") + QRegularExpression::escape(name) +
                                  QStringLiteral(R"((?![\p{L}\p{N}_/-]|\.[\p{L}\p{N}]))"),
                              QRegularExpression::UseUnicodePropertiesOption |
                                  QRegularExpression::CaseInsensitiveOption);
}

}  // namespace

std::optional<Agent> AskMention::find(const QString& text, const QList<Agent>& agents) {
    const QString blanked = AskService::prose(text);
    QList<std::pair<qsizetype, const Agent*>> ordered;
    for (const Agent& agent : agents)
        if (!agent.name.isEmpty()) ordered.append({Graphemes(agent.name).size(), &agent});
    // Longer names go first because a space may follow a name: "@Ann Lee" would also match "Ann".
    std::stable_sort(ordered.begin(), ordered.end(), [](const auto& a, const auto& b) {
        if (a.first != b.first) return a.first > b.first;
        return a.second->id < b.second->id;
    });
    for (const auto& [length, agent] : ordered)
        if (mentionPattern(agent->name).match(blanked).hasMatch()) return *agent;
    return std::nullopt;
}
