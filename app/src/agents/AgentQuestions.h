#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

class Lane;

// Questions from a chat to a named agent, answered later: the part of the question service the
// application's MCP server uses; AskService implements it.
class AgentQuestions {
public:
    // How a question ended for the asking side: the answer, or the text of a refusal or failure.
    struct Reply {
        QString text;
        bool failed = false;
    };

    virtual ~AgentQuestions() = default;

    // Asks a named agent (an id, or a name in any letter case) a question for the asking chat.
    // The completion runs once: a refusal before ask returns, an answer later. Gives the
    // question's record id, or none when it was refused at once.
    virtual std::optional<QString> ask(const QString& agent, const QString& question, Lane& from,
                                       const std::optional<QString>& userMessage, const QStringList& attachments,
                                       std::function<bool()> valid, std::function<void(Reply)> completion) = 0;
};
