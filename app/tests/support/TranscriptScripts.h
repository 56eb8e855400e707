/*
 * Builds the JSON steps of a script, each an object with a single key that tells its kind: a line
 * to print, a wait, an exit or a file write. Printed lines all pass through out, streamed text by
 * way of delta and tool traffic by way of message. A test joins the steps into an array in the
 * order they should play. The helpers keep no state, so matching ids between a call and its result
 * is up to the caller.
 */
#pragma once

// The lines of the scripted Claude engine for transcript tests: answers, reasoning, tool
// calls and their results, turn ends, and a turn long enough to fill a big transcript.

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

namespace TranscriptScripts {

// The line is stored as a string of compact JSON, not as a nested object, so it holds no raw line
// break: {"type":"x"} becomes {"out":"{\"type\":\"x\"}"}.
inline QJsonObject out(const QJsonObject& line) {
    return {{QStringLiteral("out"), QString::fromUtf8(QJsonDocument(line).toJson(QJsonDocument::Compact))}};
}

inline QJsonObject greeting() {
    return out({{QStringLiteral("type"), QStringLiteral("system")},
                {QStringLiteral("subtype"), QStringLiteral("init")},
                {QStringLiteral("session_id"), QStringLiteral("S1")}});
}

inline QJsonObject awaitLines(int lines) { return {{QStringLiteral("await"), lines}}; }
inline QJsonObject awaitFile(const QString& name) { return {{QStringLiteral("await_file"), name}}; }
inline QJsonObject awaitEnd() { return {{QStringLiteral("await_eof"), true}}; }
inline QJsonObject exitWith(int code) { return {{QStringLiteral("exit"), code}}; }

// The name of the text's field varies with the delta's type, so the two must be passed as a
// matching pair, as answer and thinking do.
inline QJsonObject delta(const QString& type, const QString& field, const QString& text) {
    return out({{QStringLiteral("type"), QStringLiteral("stream_event")},
                {QStringLiteral("event"),
                 QJsonObject{{QStringLiteral("delta"), QJsonObject{{QStringLiteral("type"), type}, {field, text}}}}}});
}
inline QJsonObject answer(const QString& text) {
    return delta(QStringLiteral("text_delta"), QStringLiteral("text"), text);
}
inline QJsonObject thinking(const QString& text) {
    return delta(QStringLiteral("thinking_delta"), QStringLiteral("thinking"), text);
}

// The role doubles as the line's outer type, and the content is wrapped in an array of exactly one
// block, so a call and its result take two separate messages.
inline QJsonObject message(const char* role, const QJsonObject& content) {
    return out({{QStringLiteral("type"), QLatin1String(role)},
                {QStringLiteral("message"), QJsonObject{{QStringLiteral("content"), QJsonArray{content}}}}});
}

// The id is what ties this call to a later toolResult; pass the same one to both.
inline QJsonObject toolUse(const QString& id, const QString& name, const QJsonObject& input) {
    return message("assistant", {{QStringLiteral("type"), QStringLiteral("tool_use")},
                                 {QStringLiteral("id"), id},
                                 {QStringLiteral("name"), name},
                                 {QStringLiteral("input"), input}});
}

inline QJsonObject toolResult(const QString& id, const QString& content, bool error = false) {
    return message("user", {{QStringLiteral("type"), QStringLiteral("tool_result")},
                            {QStringLiteral("tool_use_id"), id},
                            {QStringLiteral("content"), content},
                            {QStringLiteral("is_error"), error}});
}

// The engine asks permission to run a shell command.
inline QJsonObject permission(const QString& requestId, const QString& command) {
    // The tool call's id is derived from the request's: request "7" asks about "toolu_7", the id
    // that toolCall(7) also uses, so a script with both needs distinct numbers.
    return out({{QStringLiteral("type"), QStringLiteral("control_request")},
                {QStringLiteral("request_id"), requestId},
                {QStringLiteral("request"),
                 QJsonObject{{QStringLiteral("subtype"), QStringLiteral("can_use_tool")},
                             {QStringLiteral("tool_name"), QStringLiteral("Bash")},
                             {QStringLiteral("tool_use_id"), QStringLiteral("toolu_") + requestId},
                             {QStringLiteral("input"), QJsonObject{{QStringLiteral("command"), command}}}}}});
}

// The engine writes a file in its working folder, as an engine editing the tree does.
inline QJsonObject writeFile(const QString& name, const QString& text) {
    // The order inside the array matters: the name first, then the text.
    return {{QStringLiteral("write"), QJsonArray{name, text}}};
}

inline QJsonObject turnEnd() {
    return out({{QStringLiteral("type"), QStringLiteral("result")},
                {QStringLiteral("subtype"), QStringLiteral("success")},
                {QStringLiteral("usage"),
                 QJsonObject{{QStringLiteral("input_tokens"), 1}, {QStringLiteral("output_tokens"), 1}}}});
}

// One tool call of each common kind by turns: a read, a command and an edit.
inline QJsonArray toolCall(int n) {
    // The id depends on n alone, so two longTurn results in one script repeat their ids from
    // toolu_0 on.
    const QString id = QStringLiteral("toolu_%1").arg(n);
    // The remainder picks the kind: 0 and 3 read, 1 and 4 run a command, 2 and 5 edit.
    switch (n % 3) {
        case 0:
            return {toolUse(id, QStringLiteral("Read"),
                            {{QStringLiteral("file_path"), QStringLiteral("/src/app/file%1.cpp").arg(n)}}),
                    toolResult(id, QStringLiteral("int main() { return %1; }").arg(n))};
        case 1:
            return {toolUse(id, QStringLiteral("Bash"),
                            {{QStringLiteral("command"), QStringLiteral("make test-%1 && ./run").arg(n)}}),
                    toolResult(id, QStringLiteral("built\npassed %1").arg(n))};
        default:
            // The edit turns two lines into three, so it has an added line to show.
            return {toolUse(id, QStringLiteral("Edit"),
                            {{QStringLiteral("file_path"), QStringLiteral("/src/app/edit%1.cpp").arg(n)},
                             {QStringLiteral("old_string"), QStringLiteral("a\nb")},
                             {QStringLiteral("new_string"), QStringLiteral("a\nb\nc\n")}}),
                    toolResult(id, QStringLiteral("ok"))};
    }
}

// A turn of `steps` answers, each followed by a tool call: twice as many transcript items.
inline QJsonArray longTurn(int steps) {
    // Holds only the turn's body: the caller adds the greeting before it and turnEnd after it.
    // Zero steps give an empty array.
    QJsonArray lines;
    for (int n = 0; n < steps; ++n) {
        lines.append(answer(QStringLiteral("Step %1: looking at the next file.").arg(n)));
        // Call and result are appended one by one, because appending the array itself would nest
        // it as a single element. So longTurn(2) yields six lines: answer, read, its result,
        // answer, command, its result.
        for (const QJsonValue& line : toolCall(n)) lines.append(line);
    }
    return lines;
}

}  // namespace TranscriptScripts
