#include "transcript/ToolResultPresentation.h"

#include <QRegularExpression>
#include <algorithm>
#include <iomanip>
#include <nlohmann/json.hpp>
#include <ostream>
#include <stdexcept>
#include <streambuf>

#include "chatstate/TextLines.h"
#include "foundation/OutsideJson.h"

namespace {

using json = nlohmann::json;

// Only a document whose top level is an object or an array counts as JSON.
std::optional<json> readDocument(const std::string& text) {
    json document = json::parse(text, nullptr, false);
    if (document.is_discarded() || !(document.is_object() || document.is_array())) return std::nullopt;
    return document;
}

// Only a text that may hold an object or an array is converted for the reader: a long command
// output is neither, and converting it would copy it whole.
std::optional<json> readDocument(const QString& text, std::string& source) {
    const std::optional<QChar> start = ToolResultPresentation::jsonStart(text);
    if (start != u'{' && start != u'[') return std::nullopt;
    source = text.toStdString();
    return readDocument(source);
}

std::optional<json> readDocument(const QString& text) {
    std::string source;
    return readDocument(text, source);
}

// Whether the line holds more than horizontal white space (without copying it).
bool holdsText(QStringView line) {
    return std::any_of(line.begin(), line.end(), [](QChar unit) { return !isHorizontalSpace(unit); });
}

// The length of the text in UTF-8, a lone surrogate counting as the replacement character it
// is written as.
qsizetype utf8Size(QStringView text) {
    qsizetype bytes = 0;
    for (qsizetype at = 0; at < text.size(); ++at) {
        const char16_t unit = text[at].unicode();
        if (unit < 0x80)
            bytes += 1;
        else if (unit < 0x800)
            bytes += 2;
        else if (QChar::isHighSurrogate(unit) && at + 1 < text.size() && text[at + 1].isLowSurrogate()) {
            bytes += 4;
            ++at;
        } else
            bytes += 3;
    }
    return bytes;
}

// Collects written text and gives up once it passes its limit, so a document that grows
// many times over when indented is never held whole.
class BoundedText : public std::streambuf {
public:
    struct Full : std::length_error {
        Full() : std::length_error("pretty-printed text over its limit") {}
    };

    explicit BoundedText(std::size_t limit) : limit_(limit) {}
    std::string text;

protected:
    int_type overflow(int_type c) override {
        if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
        const char one = traits_type::to_char_type(c);
        append(&one, 1);
        return c;
    }
    std::streamsize xsputn(const char* s, std::streamsize n) override {
        append(s, std::size_t(n));
        return n;
    }

private:
    void append(const char* s, std::size_t n) {
        if (text.size() + n > limit_) throw Full();
        text.append(s, n);
    }

    std::size_t limit_;
};

// The document indented by two spaces, keys sorted (the object's own order) and slashes as
// they are; none when it nests too deeply or its indented form would pass a few times its
// own size, and the text is then shown as it came.
std::optional<QString> prettyPrinted(const json& document, const std::string& source) {
    // Writing indents every level further and recurses once per level.
    if (!OutsideJson::withinDepth(document)) return std::nullopt;
    BoundedText written(4 * source.size() + 64 * 1024);
    std::ostream out(&written);
    out.exceptions(std::ios::badbit);
    try {
        out << std::setw(2) << document;
    } catch (const std::exception&) {
        // Over the limit, or a string the writer refuses.
        return std::nullopt;
    }
    return QString::fromStdString(written.text);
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
    if (document.is_array()) return &document;
    for (const char* key : {"results", "items", "matches"}) {
        const auto found = document.find(key);
        if (found != document.end() && found->is_array()) return &*found;
    }
    return nullptr;
}

bool isResultEntry(const json& element) {
    return element.is_object() && firstString(element, {"title", "name", "url", "path"}).has_value();
}

// A match line needs a digit right before a colon; a line without one is not handed to the
// expression, whose leading ".+" would walk a long line once per character.
bool mayBeMatchLine(QStringView line) {
    for (qsizetype colon = line.indexOf(u':', 1); colon > 0; colon = line.indexOf(u':', colon + 1))
        if (line[colon - 1].unicode() >= u'0' && line[colon - 1].unicode() <= u'9') return true;
    return false;
}

QString counted(qsizetype count, const char* noun, const char* plural) {
    return QString::number(count) + QLatin1String(noun) + (count == 1 ? QString() : QLatin1String(plural));
}

// The text before its first line feed (left() of a negative count is the whole text).
QString firstLine(const QString& text) { return text.left(text.indexOf(QLatin1Char('\n'))); }

}  // namespace

ToolResultPresentation::ToolResultPresentation(const QString& output, bool failedArgument,
                                               std::optional<ToolCallKind> kind, bool unwrapEnvelope, bool preferList)
    : text(output), failed(failedArgument) {
    std::string source;
    std::optional<json> document = readDocument(output, source);
    if (document && document->is_object()) {
        const json& envelope = *document;
        const auto isError = envelope.find("isError");
        if (!failed && isError != envelope.end() && isError->is_boolean()) failed = isError->get<bool>();
        const auto content = envelope.find("content");
        if (unwrapEnvelope && content != envelope.end() && content->is_array() &&
            std::all_of(content->begin(), content->end(), [](const json& part) { return part.is_object(); })) {
            QStringList texts;
            for (const json& part : *content)
                if (stringAt(part, "type") == QStringLiteral("text"))
                    if (auto partText = stringAt(part, "text")) texts.append(*partText);
            if (!texts.isEmpty()) {
                text = texts.join(QStringLiteral("\n\n"));
                unwrapped = true;
            }
        }
    }

    // The unwrapped text is a document of its own; otherwise the output was read once already.
    if (unwrapped) document = readDocument(text, source);
    // What a terminal would act on and not show.
    if (!document) text = withoutTerminalEscapes(text);

    static const QRegularExpression exitLine(QStringLiteral("\\Aexit [0-9]+\\z"));
    const QList<QStringView> rawLines = QStringView(text).split(u'\n');
    for (auto line = rawLines.crbegin(); line != rawLines.crend(); ++line) {
        if (line->startsWith(u"exit ") && exitLine.match(*line).hasMatch()) {
            exitCaption = line->toString();
            break;
        }
    }

    if (document) {
        if (std::optional<QString> pretty = prettyPrinted(*document, source)) text = std::move(*pretty);
        const json* list = candidateList(*document);
        if (preferList && list && std::all_of(list->begin(), list->end(), isResultEntry)) {
            format = Format::results;
            for (const json& element : *list) {
                Item item{*firstString(element, {"title", "name", "url", "path"}),
                          firstString(element, {"url", "path"})};
                if (item.location == item.title) item.location.reset();
                items.append(std::move(item));
            }
            countCaption = counted(items.size(), " result", "s");
        } else {
            format = Format::json;
        }
        return;
    }

    QList<QStringView> lines;
    for (QStringView piece : piecesBetweenLineFeeds(text))
        if (holdsText(piece)) lines.append(piece);
    const bool diff = text.startsWith(QLatin1String("diff --git ")) || text.startsWith(QLatin1String("@@ ")) ||
                      text.startsWith(QLatin1String("--- "));
    static const QRegularExpression markdownMark(
        QStringLiteral(R"((?m)^(#{1,6} |[-*+] |[0-9]+\. |```|> )|\[[^\]]+\]\([^)]+\))"));
    // What a command printed or a file holds is shown as it is, never read as Markdown.
    const bool prose = kind != ToolCallKind::execute && kind != ToolCallKind::read;
    const bool markdown = prose && !diff && markdownMark.match(text).hasMatch();
    static const QRegularExpression matchLine(QStringLiteral("^(?:.+:)?[0-9]+:"));
    const qsizetype matches = std::count_if(lines.begin(), lines.end(), [](QStringView line) {
        return mayBeMatchLine(line) && matchLine.match(line).hasMatch();
    });
    const bool pathLike = std::all_of(lines.begin(), lines.end(), [](QStringView line) {
        return !containsWhiteSpace(line) && (line.contains(u'/') || line.contains(u'.'));
    });

    bool listing = false;
    qsizetype count = lines.size();
    if ((!lines.isEmpty() && (matches > 0 || diff || pathLike)) || (lines.isEmpty() && diff)) {
        format = markdown ? Format::markdown : Format::lines;
        listing = true;
        if (matches > 0) count = matches;
    } else {
        Format candidate = Format::plain;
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
        for (const char* key : {"stderr", "message", "error"}) {
            const auto found = document->find(key);
            if (found == document->end()) continue;
            if (found->is_string()) return firstLine(qstring(*found));
            if (found->is_object())
                if (auto message = stringAt(*found, "message")) return firstLine(*message);
        }
        return QStringLiteral("Tool failed");
    }
    for (QStringView line : QStringView(text).split(u'\n'))
        if (holdsText(line)) return line.toString();
    return std::nullopt;
}

std::optional<QChar> ToolResultPresentation::jsonStart(QStringView text) {
    qsizetype at = text.startsWith(QChar(0xFEFF)) ? 1 : 0;
    while (at < text.size() && (text[at] == u' ' || text[at] == u'\t' || text[at] == u'\n' || text[at] == u'\r')) ++at;
    return at < text.size() ? std::optional(text[at]) : std::nullopt;
}

std::optional<QString> ToolResultPresentation::caption() const {
    if (failed && exitCaption) return exitCaption;
    if (countCaption) return countCaption;
    const qsizetype bytes = utf8Size(text);
    if (bytes >= 1024) return QString::asprintf("%.1f KB", double(bytes) / 1024.0);
    return std::nullopt;
}
