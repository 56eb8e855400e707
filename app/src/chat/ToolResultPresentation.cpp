/*
 * Classifies the raw output of a tool call and derives the text, format, entries and captions to
 * show. The constructor does the work in order: unwrap a content envelope, look for an exit line,
 * try the text as JSON, and otherwise judge it by its lines. Each step reads the text as the
 * previous one left it, so the order matters. The two const methods afterwards pick an error line
 * or a caption from the stored results.
 */
#include "chat/ToolResultPresentation.h"

#include <QRegularExpression>
#include <nlohmann/json.hpp>

#include "chat/TextLines.h"

namespace {

using json = nlohmann::json;

// Only a document whose top level is an object or an array counts as JSON.
std::optional<json> readDocument(const QString& text) {
    // A bare number or quoted string is valid JSON too, but is turned down here so that an output
    // such as "42" stays ordinary text.
    json document = json::parse(text.toStdString(), nullptr, false);
    if (document.is_discarded() || !(document.is_object() || document.is_array())) return std::nullopt;
    return document;
}

QString qstring(const json& value) { return QString::fromStdString(value.get<std::string>()); }

std::optional<QString> stringAt(const json& object, const char* key) {
    const auto found = object.find(key);
    if (found == object.end() || !found->is_string()) return std::nullopt;
    return qstring(*found);
}

std::optional<QString> firstString(const json& object, std::initializer_list<const char*> keys) {
    for (const char* key : keys)
        if (auto value = stringAt(object, key)) return value;
    return std::nullopt;
}

// The array a result list would come from: the document itself, or its first list field.
const json* candidateList(const json& document) {
    // The pointer leads into the document, so it holds only while that document lives unchanged. A
    // key whose value is not an array is passed over for the next one.
    if (document.is_array()) return &document;
    for (const char* key : {"results", "items", "matches"}) {
        const auto found = document.find(key);
        if (found != document.end() && found->is_array()) return &*found;
    }
    return nullptr;
}

// The constructor dereferences the title lookup without a check and relies on this test having
// passed for every element with the same four keys.
bool isResultEntry(const json& element) {
    return element.is_object() && firstString(element, {"title", "name", "url", "path"}).has_value();
}

bool containsWhiteSpace(QStringView line) {
    return std::any_of(line.begin(), line.end(), [](QChar unit) { return unit.isSpace(); });
}

// The noun brings its own leading space: a count of 1 gives "1 result", 0 and 2 give "0 results"
// and "2 results".
QString counted(qsizetype count, const char* noun, const char* plural) {
    return QString::number(count) + QLatin1String(noun) + (count == 1 ? QString() : QLatin1String(plural));
}

// The text before its first line feed (left() of a negative count is the whole text).
QString firstLine(const QString& text) { return text.left(text.indexOf(QLatin1Char('\n'))); }

}  // namespace

ToolResultPresentation::ToolResultPresentation(const QString& output, bool failedArgument,
                                               std::optional<ToolCallKind> kind, bool unwrapEnvelope,
                                               bool preferList)
    : text(output), failed(failedArgument) {
    std::optional<json> document = readDocument(output);
    if (document && document->is_object()) {
        const json& envelope = *document;
        const auto isError = envelope.find("isError");
        // The envelope can only raise the failure: a call already marked failed stays so even when
        // isError is false.
        if (!failed && isError != envelope.end() && isError->is_boolean()) failed = isError->get<bool>();
        const auto content = envelope.find("content");
        if (unwrapEnvelope && content != envelope.end() && content->is_array() &&
            std::all_of(content->begin(), content->end(), [](const json& part) { return part.is_object(); })) {
            QStringList texts;
            // Parts of another type, or without a text string, add nothing. If no text is found at
            // all, the output stays as it came.
            for (const json& part : *content)
                if (stringAt(part, "type") == QStringLiteral("text"))
                    if (auto partText = stringAt(part, "text")) texts.append(*partText);
            if (!texts.isEmpty()) {
                text = texts.join(QStringLiteral("\n\n"));
                unwrapped = true;
            }
        }
    }

    static const QRegularExpression exitLine(QStringLiteral("\\Aexit [0-9]+\\z"));
    // The exit line must be sought before the JSON step, which rewrites the text. Going backwards
    // lets the last match win, and the pattern must fill the whole line.
    const QStringList rawLines = text.split(QLatin1Char('\n'));
    for (auto line = rawLines.crbegin(); line != rawLines.crend(); ++line) {
        if (exitLine.match(*line).hasMatch()) {
            exitCaption = *line;
            break;
        }
    }

    // The unwrapped text is a document of its own; otherwise the output was read once already.
    if (unwrapped) document = readDocument(text);
    if (document) {
        // Text from a QString is valid UTF-8, so writing it back cannot fail.
        text = QString::fromStdString(document->dump(2, ' ', false, json::error_handler_t::replace));
        const json* list = candidateList(*document);
        // An empty list passes all_of, so `[]` becomes a result list captioned "0 results".
        if (preferList && list && std::all_of(list->begin(), list->end(), isResultEntry)) {
            format = Format::results;
            for (const json& element : *list) {
                Item item{*firstString(element, {"title", "name", "url", "path"}),
                          firstString(element, {"url", "path"})};
                // An entry with only a path takes it as both title and location; dropping the
                // location avoids showing it twice.
                if (item.location == item.title) item.location.reset();
                items.append(std::move(item));
            }
            countCaption = counted(items.size(), " result", "s");
        } else {
            format = Format::json;
        }
        return;
    }

    // These views point into text, which must not change from here on.
    QList<QStringView> lines;
    for (QStringView piece : piecesBetweenLineFeeds(text))
        if (!trimmedHorizontally(piece).isEmpty()) lines.append(piece);
    const bool diff = text.startsWith(QLatin1String("diff --git ")) || text.startsWith(QLatin1String("@@ ")) ||
                      text.startsWith(QLatin1String("--- "));
    static const QRegularExpression markdownMark(
        QStringLiteral(R"((?m)^(#{1,6} |[-*+] |[0-9]+\. |```|> )|\[[^\]]+\]\([^)]+\))"));
    const bool markdown = !diff && markdownMark.match(text).hasMatch();
    // Matches a line number with or without a path before it, as in "src/a.cpp:12: x" or "12:x".
    static const QRegularExpression matchLine(QStringLiteral("^(?:.+:)?[0-9]+:"));
    const qsizetype matches = std::count_if(lines.begin(), lines.end(),
                                            [](QStringView line) { return matchLine.match(line).hasMatch(); });
    // This is also true when there are no lines at all, so the branch below checks for that
    // separately.
    const bool pathLike = std::all_of(lines.begin(), lines.end(), [](QStringView line) {
        return !containsWhiteSpace(line) && (line.contains(u'/') || line.contains(u'.'));
    });

    bool listing = false;
    qsizetype count = lines.size();
    if ((!lines.isEmpty() && (matches > 0 || diff || pathLike)) || (lines.isEmpty() && diff)) {
        format = markdown ? Format::markdown : Format::lines;
        listing = true;
        // Only matching lines are counted when there are some: 5 lines with 3 matches give "3
        // matches", not 5.
        if (matches > 0) count = matches;
    } else {
        Format candidate = Format::plain;
        // Two or more lines of one word each, such as a list of names, count as a listing; a
        // single word stays plain.
        if (lines.size() >= 2 && std::none_of(lines.begin(), lines.end(), containsWhiteSpace)) {
            candidate = Format::lines;
            listing = true;
        }
        format = markdown ? Format::markdown : candidate;
    }
    if (kind == ToolCallKind::search && listing && !diff && !markdown) countCaption = counted(count, " match", "es");
}

std::optional<QString> ToolResultPresentation::firstError() const {
    if (!failed) return std::nullopt;
    if (const std::optional<json> document = readDocument(text); document && document->is_object()) {
        // The keys are tried in this order, and an object counts only through its own message
        // string; without one the search goes on to the next key.
        for (const char* key : {"stderr", "message", "error"}) {
            const auto found = document->find(key);
            if (found == document->end()) continue;
            if (found->is_string()) return firstLine(qstring(*found));
            if (found->is_object())
                if (auto message = stringAt(*found, "message")) return firstLine(*message);
        }
        return QStringLiteral("Tool failed");
    }
    for (const QString& line : text.split(QLatin1Char('\n')))
        if (!trimmedHorizontally(line).isEmpty()) return line;
    return std::nullopt;
}

std::optional<QString> ToolResultPresentation::caption() const {
    // The exit line is preferred only for a failed call, then the count, then the size. The size
    // is in UTF-8 bytes, so 1536 gives "1.5 KB" and anything under 1024 gives no caption.
    if (failed && exitCaption) return exitCaption;
    if (countCaption) return countCaption;
    const qsizetype bytes = text.toUtf8().size();
    if (bytes >= 1024) return QString::asprintf("%.1f KB", double(bytes) / 1024.0);
    return std::nullopt;
}
