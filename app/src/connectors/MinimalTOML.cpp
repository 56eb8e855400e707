/*
 * Reads a small subset of TOML: table headers, and keys with strings, booleans, 64-bit integers or
 * arrays of strings. read cuts the text into lines and feeds them in order to a Reader, which
 * removes comments, joins arrays that span lines and decodes the pieces with keys and value. A key
 * line it cannot decode does not stop the reading but marks its table and the result unsupported;
 * key lines before the first header are skipped. Separators are found through QuoteState, so those
 * inside quotes do not count.
 */
#include "connectors/MinimalTOML.h"

#include <charconv>
#include <limits>
#include <nlohmann/json.hpp>

namespace MinimalTOML {

namespace {

// Walks text a byte at a time and tells which bytes stand outside quotes. Every special character
// is ASCII, and UTF-8 continuation bytes never are, so bytes serve as well as characters.
class QuoteState {
public:
    // Whether this byte stands outside quotes; quotes themselves open or close a run and never do.
    bool outside(char c) {
        if (quote_ == 0) {
            if (c != '"' && c != '\'') return true;
            quote_ = c;
            return false;
        }
        // Only double quotes know escapes: in "a\"b" the middle quote does not close the run,
        // while in 'a\' the last quote does.
        if (escaped_)
            escaped_ = false;
        else if (quote_ == '"' && c == '\\')
            escaped_ = true;
        else if (c == quote_)
            quote_ = 0;
        return false;
    }

private:
    char quote_ = 0;
    bool escaped_ = false;
};

std::size_t firstOutsideQuotes(std::string_view text, char separator) {
    QuoteState state;
    for (std::size_t i = 0; i < text.size(); ++i)
        if (state.outside(text[i]) && text[i] == separator) return i;
    return std::string_view::npos;
}

bool isBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view trimmedBlanks(std::string_view text) {
    while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
    return text;
}

bool isLineBreak(char32_t c) { return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029; }

bool isSpaceOrLineBreak(char32_t c) {
    return c == ' ' || c == '\t' || isLineBreak(c) || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) ||
           c == 0x202F || c == 0x205F || c == 0x3000;
}

bool isContinuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// The code point of the UTF-8 sequence of `length` bytes at the start of the text.
char32_t decoded(std::string_view text, std::size_t length) {
    const auto byte = [&](std::size_t i) { return char32_t(static_cast<unsigned char>(text[i])); };
    switch (length) {
        case 1: return byte(0);
        case 2: return ((byte(0) & 0x1F) << 6) | (byte(1) & 0x3F);
        // The bytes E2 80 A8 give 0x2000 | 0 | 0x28 = 0x2028, the line separator.
        case 3: return ((byte(0) & 0x0F) << 12) | ((byte(1) & 0x3F) << 6) | (byte(2) & 0x3F);
        default:
            return ((byte(0) & 0x07) << 18) | ((byte(1) & 0x3F) << 12) | ((byte(2) & 0x3F) << 6) | (byte(3) & 0x3F);
    }
}

std::size_t sequenceLength(char lead) {
    const auto byte = static_cast<unsigned char>(lead);
    if (byte < 0x80) return 1;
    if ((byte & 0xE0) == 0xC0) return 2;
    if ((byte & 0xF0) == 0xE0) return 3;
    return 4;
}

// The text without white space and line breaks at either end.
std::string_view trimmed(std::string_view text) {
    while (!text.empty()) {
        const std::size_t length = std::min(sequenceLength(text.front()), text.size());
        if (!isSpaceOrLineBreak(decoded(text, length))) break;
        text.remove_prefix(length);
    }
    while (!text.empty()) {
        // Steps back to the lead byte of the last sequence: for "x" followed by E3 80 80 it goes
        // from index 3 to 1, decodes 0x3000 and drops the three bytes.
        std::size_t start = text.size() - 1;
        while (start > 0 && isContinuation(text[start])) --start;
        if (!isSpaceOrLineBreak(decoded(text.substr(start), text.size() - start))) break;
        text.remove_suffix(text.size() - start);
    }
    return text;
}

bool isBareKey(std::string_view text) {
    // Refusing empty text makes keys fail on "a..b" and on the header "[]".
    if (text.empty()) return false;
    for (const char c : text)
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-'))
            return false;
    return true;
}

// Underscores are dropped first, so "1_000" gives 1000. The sign is taken off for the digit check,
// and a '+' stays off because from_chars does not accept it. Nothing comes back for a sign alone,
// for a non-digit as in "1.5", or for a value beyond 64 bits.
std::optional<std::int64_t> integer(std::string_view text) {
    std::string digits;
    for (const char c : text)
        if (c != '_') digits += c;
    std::string_view rest = digits;
    const bool negative = !rest.empty() && rest.front() == '-';
    if (!rest.empty() && (rest.front() == '+' || negative)) rest.remove_prefix(1);
    if (rest.empty()) return std::nullopt;
    for (const char c : rest)
        if (c < '0' || c > '9') return std::nullopt;
    // Read with its sign, so the most negative value fits.
    const std::string signedDigits = (negative ? "-" : "") + std::string(rest);
    std::int64_t number = 0;
    const auto [end, failure] = std::from_chars(signedDigits.data(), signedDigits.data() + signedDigits.size(), number);
    if (failure != std::errc() || end != signedDigits.data() + signedDigits.size()) return std::nullopt;
    return number;
}

// Calls `line` with every line of the text, cut at each line break character.
template <typename Line>
void forEachLine(std::string_view text, Line line) {
    std::size_t start = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t length = std::min(sequenceLength(text[i]), text.size() - i);
        // A CR LF pair cuts twice; the empty line between is dropped by Reader::line.
        if (isLineBreak(decoded(text.substr(i), length))) {
            line(text.substr(start, i - start));
            start = i + length;
        }
        i += length;
    }
    line(text.substr(start));
}

// Reads the lines of the text into tables. A key line whose array continues keeps only its key
// and the value text so far; later lines are appended to that text, so a long array is cut into
// its items once, when it closes.
class Reader {
public:
    void line(std::string_view raw) {
        const std::string_view line = trimmedBlanks(raw.substr(0, firstOutsideQuotes(raw, '#')));
        if (line.empty()) return;
        // Headers are tested first because only they end skipping. Inside an open array, too, a
        // line starting with '[' counts as a header and closes that array as unsupported.
        if (line.front() == '[') return header(line);
        if (skip_) return;
        if (pending_) return continued(line);
        const std::size_t equals = firstOutsideQuotes(line, '=');
        const std::optional<Strings> key =
            equals == std::string_view::npos ? std::nullopt : keys(line.substr(0, equals));
        // Dotted keys are refused here: "a.b = 1" gives two components.
        if (!key || key->size() != 1) return refuse();
        const std::string_view valueText = trimmed(line.substr(equals + 1));
        if (opensArray(valueText)) {
            pending_ = Pending{key->front(), std::string(line.substr(equals + 1))};
            return;
        }
        store(key->front(), valueText);
    }

    Result finish() {
        if (pending_) {
            pending_.reset();
            refuse();
        }
        return std::move(result_);
    }

private:
    struct Pending {
        std::string key;
        std::string valueText;
    };

    static bool opensArray(std::string_view valueText) {
        return !valueText.empty() && valueText.front() == '[' && valueText.back() != ']';
    }

    // An array still open is refused before the new table is added, so the mark lands on the table
    // that holds it. "[a.b]" adds a table with the path a, b. A header such as "[[x]]" or "[a"
    // adds none: it marks the result, and its lines are skipped so that they do not land in the
    // table before.
    void header(std::string_view line) {
        if (pending_) {
            pending_.reset();
            refuse();
        }
        const bool standard = line.size() >= 2 && line.back() == ']' && line.substr(0, 2) != "[[";
        const std::optional<Strings> path = standard ? keys(line.substr(1, line.size() - 2)) : std::nullopt;
        if (!path) {
            result_.unsupported = true;
            skip_ = true;
            return;
        }
        result_.tables.push_back(Table{*path, {}, false});
        skip_ = false;
    }

    // The lines args = [ then "a", then ] build one text joined by newlines, which trimmed takes
    // as white space. pending_ is cleared before store, so a refused value leaves no array open.
    void continued(std::string_view line) {
        pending_->valueText += '\n';
        pending_->valueText += line;
        const std::string_view valueText = trimmed(pending_->valueText);
        if (opensArray(valueText)) return;
        const Pending done = std::move(*pending_);
        pending_.reset();
        store(done.key, trimmed(done.valueText));
    }

    // A key given twice in one table keeps the later value; a refused value leaves an earlier one
    // in place.
    void store(const std::string& key, std::string_view valueText) {
        if (const std::optional<Value> decodedValue = value(valueText))
            result_.tables.back().values[key] = *decodedValue;
        else
            refuse();
    }

    // Needs a table to mark: skip_ stays true until the first header adds one, so no key line gets
    // here before.
    void refuse() {
        result_.tables.back().unsupported = true;
        result_.unsupported = true;
    }

    Result result_;
    // Set at the start and after a refused header: lines are ignored up to the next table.
    bool skip_ = true;
    std::optional<Pending> pending_;
};

}  // namespace

// Gives at least one part: empty text gives one empty part, and "a,,b" gives a, an empty part and
// b. With '#' only the text before the first one outside quotes is returned.
Strings split(std::string_view text, char separator) {
    Strings parts;
    std::string part;
    QuoteState state;
    for (const char c : text) {
        if (state.outside(c) && c == separator) {
            if (separator == '#') return {part};
            parts.push_back(std::move(part));
            part.clear();
        } else {
            part += c;
        }
    }
    parts.push_back(std::move(part));
    return parts;
}

// Quoted parts may hold dots: a."b.c" gives a and b.c. One unusable part refuses the whole path.
std::optional<Strings> keys(std::string_view text) {
    Strings path;
    for (const std::string& part : split(text, '.')) {
        const std::string_view component = trimmedBlanks(part);
        if (std::optional<std::string> quoted = string(component))
            path.push_back(std::move(*quoted));
        else if (isBareKey(component))
            path.emplace_back(component);
        else
            return std::nullopt;
    }
    if (path.empty()) return std::nullopt;
    return path;
}

std::optional<std::string> string(std::string_view text) {
    if (text.size() < 2) return std::nullopt;
    if (text.front() == '\'' && text.back() == '\'' && text.substr(0, 3) != "'''") {
        const std::string_view inside = text.substr(1, text.size() - 2);
        // A further quote inside means the text is more than one string, as in 'a' 'b'.
        if (inside.find('\'') != std::string_view::npos) return std::nullopt;
        return std::string(inside);
    }
    if (text.front() == '"' && text.back() == '"' && text.substr(0, 3) != R"(""")") {
        // The JSON escapes are the ones a basic string may use here; anything JSON refuses is none.
        const nlohmann::json decodedText = nlohmann::json::parse(text, nullptr, false);
        if (!decodedText.is_string()) return std::nullopt;
        return decodedText.get<std::string>();
    }
    return std::nullopt;
}

std::optional<Value> value(std::string_view text) {
    text = trimmed(text);
    if (std::optional<std::string> decodedString = string(text)) return Value(std::move(*decodedString));
    if (text.size() >= 2 && text.front() == '[' && text.back() == ']') {
        const std::string_view inside = trimmed(text.substr(1, text.size() - 2));
        if (inside.empty()) return Value(Strings{});
        Strings parts = split(inside, ',');
        // A trailing comma is allowed: "a", "b", splits into three parts and the blank last one
        // goes. Only one goes, so [,] still holds a blank item and is refused.
        if (trimmed(parts.back()).empty()) parts.pop_back();
        Strings items;
        items.reserve(parts.size());
        for (const std::string& part : parts) {
            std::optional<std::string> item = string(trimmed(part));
            // One item that is no string refuses the whole array, as with [1, 2].
            if (!item) return std::nullopt;
            items.push_back(std::move(*item));
        }
        return Value(std::move(items));
    }
    if (text == "true") return Value(true);
    if (text == "false") return Value(false);
    if (const std::optional<std::int64_t> number = integer(text)) return Value(*number);
    return std::nullopt;
}

Result read(std::string_view text) {
    Reader reader;
    forEachLine(text, [&reader](std::string_view line) { reader.line(line); });
    return reader.finish();
}

}  // namespace MinimalTOML
