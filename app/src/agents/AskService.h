#pragma once

#include <QString>
#include <optional>

#include "agents/Agent.h"

class Lane;

// The question service: a chat asks a named agent, whose answer comes back later.
class AskService {
public:
    // One question a chat asked, as the asking chat keeps it.
    struct Note {
        enum class State { paused, asking, answered, failed, cancelled };

        Agent agent;
        State state = State::asking;
        QString answer;
        // The chat that answers the question.
        std::optional<QString> chatId;

        friend bool operator==(const Note&, const Note&) = default;
    };

    virtual ~AskService() = default;

    // Routes a chat message that mentions a named agent with "@" to that agent, taking
    // the chat's draft and attachments along; false, changing nothing, when it names none.
    virtual bool sendMention(const QString& text, Lane& lane) = 0;

    // The text with code blanked character for character, so "@" inside code is no
    // mention: a run of backticks opens a region that the next run of the same length
    // closes, a run of three or more tildes likewise; every run of backticks or tildes
    // (also one of one or two tildes) and everything inside a region become spaces, line
    // breaks inside it line feeds. Same length as the text.
    static QString prose(const QString& text);
};
