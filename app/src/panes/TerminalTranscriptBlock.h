#pragma once

#include <QString>
#include <optional>

// One block of a terminal's reader: an answer, a tool call with its output, a prompt the
// user typed, or any other notice. A plain value.
struct TerminalTranscriptBlock {
    enum class Kind { assistant, tool, user, other };

    qint64 id = 0;
    Kind kind = Kind::other;
    QString text;
    // Set only for Cursor Agent shell commands: their duration.
    std::optional<QString> detail;

    static QString kindName(Kind kind);
    static std::optional<Kind> kindFrom(const QString& name);

    // The text before its first line feed: a tool block's title.
    QString toolCall() const;

    bool operator==(const TerminalTranscriptBlock&) const = default;
};
