/*
 * Turns block kinds into the names that block keys and QML values use, and back, and cuts the
 * first line out of a block's text.
 */
#include "panes/TerminalTranscriptBlock.h"

QString TerminalTranscriptBlock::kindName(Kind kind) {
    switch (kind) {
        case Kind::assistant: return QStringLiteral("assistant");
        case Kind::tool: return QStringLiteral("tool");
        case Kind::user: return QStringLiteral("user");
        case Kind::other: return QStringLiteral("other");
    }
    return {};
}

// Searches through kindName, so both directions share one table; an unknown name gives nullopt.
std::optional<TerminalTranscriptBlock::Kind> TerminalTranscriptBlock::kindFrom(const QString& name) {
    for (Kind kind : {Kind::assistant, Kind::tool, Kind::user, Kind::other})
        if (kindName(kind) == name) return kind;
    return std::nullopt;
}

QString TerminalTranscriptBlock::toolCall() const {
    const qsizetype feed = text.indexOf(u'\n');
    return feed < 0 ? text : text.first(feed);
}
