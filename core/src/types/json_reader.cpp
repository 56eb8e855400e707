/*
 * Reads JSON step by step from one text, with the caller asking for the next token, element or
 * key. All steps share the position pos_: peek moves it past whitespace, and the token readers
 * start after the first character that the caller has already consumed. Containers are walked with
 * next_element or next_key, which stop in front of the closing bracket, so the caller consumes it,
 * directly or through end_sequence or end_object. Each syntax error throws JsonReadError with line
 * and column, so no step returns a partial value.
 */
#include "types/json_reader.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>
#include <vector>

#include "types/utf8.hpp"

namespace kelvaran {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Shortest round-trip digits, laid out as fixed notation for moderate
// magnitudes and as scientific notation otherwise.
std::string format_float(double value) {
    // Zero is handled apart to keep its sign, which the digit layout below does not look at. Other
    // values must be finite, since the code relies on finding an 'e' in the text.
    if (value == 0) return std::signbit(value) ? "-0.0" : "0.0";
    char buffer[64];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    std::string_view text(buffer, static_cast<std::size_t>(result.ptr - buffer));
    std::string out;
    if (text.front() == '-') {
        out += '-';
        text.remove_prefix(1);
    }
    std::size_t e = text.find('e');
    std::string digits;
    for (char c : text.substr(0, e))
        if (c != '.') digits += c;
    int exponent = 0;
    std::string_view exponent_text = text.substr(e + 1);
    // from_chars accepts a leading minus but no plus, and to_chars writes exponents such as
    // "e+03".
    if (exponent_text.front() == '+') exponent_text.remove_prefix(1);
    std::from_chars(exponent_text.data(), exponent_text.data() + exponent_text.size(), exponent);

    int length = static_cast<int>(digits.size());
    // kk is the place of the decimal point counted from the first digit, k the number of zeros to
    // append. 1500 gives digits "15", kk 4 and k 2, so "1500.0"; 12.5 gives "125" and kk 2, so
    // "12.5"; 0.00012 gives "12" and kk -3, so "0.00012"; 1e16 has kk 17 and stays "1e16".
    int kk = exponent + 1;
    int k = kk - length;
    if (k >= 0 && kk <= 16) {
        out += digits + std::string(static_cast<std::size_t>(k), '0') + ".0";
    } else if (kk > 0 && kk <= 16) {
        out += digits.substr(0, static_cast<std::size_t>(kk)) + "." + digits.substr(static_cast<std::size_t>(kk));
    } else if (kk > -5 && kk <= 0) {
        out += "0." + std::string(static_cast<std::size_t>(-kk), '0') + digits;
    } else if (length == 1) {
        out += digits + "e" + std::to_string(kk - 1);
    } else {
        out += digits.substr(0, 1) + "." + digits.substr(1) + "e" + std::to_string(kk - 1);
    }
    return out;
}

}  // namespace

// Looks at the next character without skipping whitespace, for use inside tokens, where a space
// ends a number and belongs to a string.
std::optional<char> JsonReader::peek_raw() const {
    if (pos_ >= text_.size()) return std::nullopt;
    return text_[pos_];
}

std::optional<char> JsonReader::peek() {
    while (pos_ < text_.size()) {
        char c = text_[pos_];
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return c;
        ++pos_;
    }
    return std::nullopt;
}

// Lines count from 1. The column is the distance from the line start to index, so an index just
// past a character gives that character's column counted from 1. A newline as the last character
// before index yields column 0 of the following line.
void JsonReader::fail_at(std::size_t index, std::string_view description) const {
    std::size_t line_start = text_.substr(0, index).rfind('\n');
    line_start = line_start == std::string_view::npos ? 0 : line_start + 1;
    auto line = 1 + std::count(text_.begin(), text_.begin() + static_cast<std::ptrdiff_t>(line_start), '\n');
    throw JsonReadError(std::string(description) + " at line " + std::to_string(line) + " column " +
                        std::to_string(index - line_start));
}

// Blames the character not yet consumed, while fail blames the last one consumed. In "[1 2]" the 2
// sits at pos_ 3 and is reported as column 4. At the end of the text the index is capped to the
// text's size.
void JsonReader::fail_at_next(std::string_view description) const {
    fail_at(std::min(text_.size(), pos_ + 1), description);
}

void JsonReader::fail(std::string_view description) const { fail_at(pos_, description); }

// Reads a scalar to its end before reporting it, so a malformed one fails with its own syntax
// error instead of the type mismatch. Arrays and objects are named from their bracket alone and
// left unread. At the end of the text '\0' stands in and leads to "expected value".
void JsonReader::fail_invalid_type(std::string_view expected) {
    std::string found;
    switch (peek().value_or('\0')) {
        case 'n':
            advance();
            read_literal_rest("ull");
            found = "null";
            break;
        case 't':
            advance();
            read_literal_rest("rue");
            found = "boolean `true`";
            break;
        case 'f':
            advance();
            read_literal_rest("alse");
            found = "boolean `false`";
            break;
        case '-':
            advance();
            found = describe_number(read_number(false));
            break;
        case '"':
            advance();
            found = "string " + describe_string(read_string_body());
            break;
        case '[': found = "sequence"; break;
        case '{': found = "map"; break;
        default:
            if (!is_digit(peek().value_or('\0'))) fail_at_next("expected value");
            found = describe_number(read_number(true));
    }
    fail("invalid type: " + found + ", expected " + std::string(expected));
}

// Skips whitespace and leaves pos_ on the value's first character, which is why skip_value may
// index text_[pos_] right after it.
char JsonReader::peek_value() {
    auto next = peek();
    if (!next) fail_at_next("EOF while parsing a value");
    return *next;
}

std::uint16_t JsonReader::read_hex_escape() {
    // pos_ never passes the end of the text, so the subtraction cannot wrap. With fewer than four
    // characters left, the error is placed at the end of the text.
    if (text_.size() - pos_ < 4) {
        pos_ = text_.size();
        fail("EOF while parsing a string");
    }
    std::uint16_t value = 0;
    for (int i = 0; i < 4; ++i) {
        int digit = hex_value(text_[pos_++]);
        if (digit < 0) fail("invalid escape");
        value = static_cast<std::uint16_t>(value * 16 + digit);
    }
    return value;
}

void JsonReader::read_unicode_escape(std::string& out) {
    char32_t first = read_hex_escape();
    if (first >= 0xDC00 && first <= 0xDFFF) fail("lone leading surrogate in hex escape");
    if (first < 0xD800 || first > 0xDBFF) {
        utf8::append_char(out, first);
        return;
    }
    for (char expected : {'\\', 'u'}) {
        auto next = peek_raw();
        if (!next) fail("EOF while parsing a string");
        ++pos_;
        if (*next != expected) fail("unexpected end of hex escape");
    }
    char32_t second = read_hex_escape();
    if (second < 0xDC00 || second > 0xDFFF) fail("lone leading surrogate in hex escape");
    utf8::append_char(out, 0x10000 + ((first - 0xD800) << 10) + (second - 0xDC00));
}

// Expects the opening quote to be consumed and consumes the closing one. Plain bytes are not
// copied singly: run marks where the current stretch starts, and take_run checks and appends it at
// the next escape or at the closing quote. Cutting there cannot split a valid UTF-8 sequence,
// because quote and backslash are ASCII.
std::string JsonReader::read_string_body() {
    std::string out;
    std::size_t run = pos_;
    auto take_run = [&] {
        std::string_view raw = text_.substr(run, pos_ - run);
        if (!utf8::is_valid(raw)) fail("invalid unicode code point");
        out += raw;
    };
    while (true) {
        auto next = peek_raw();
        if (!next) fail("EOF while parsing a string");
        char c = *next;
        if (c == '"') {
            take_run();
            ++pos_;
            return out;
        }
        if (c == '\\') {
            take_run();
            ++pos_;
            auto escape = peek_raw();
            if (!escape) fail("EOF while parsing a string");
            ++pos_;
            switch (*escape) {
                case '"': out += '"'; break;
                case '\\': out += '\\'; break;
                case '/': out += '/'; break;
                case 'b': out += '\b'; break;
                case 'f': out += '\f'; break;
                case 'n': out += '\n'; break;
                case 'r': out += '\r'; break;
                case 't': out += '\t'; break;
                case 'u': read_unicode_escape(out); break;
                default: fail("invalid escape");
            }
            // The next stretch starts after the whole escape, so its raw characters are not copied
            // as well.
            run = pos_;
            continue;
        }
        ++pos_;
        // The cast matters where char is signed: bytes from 0x80 up would be negative and count as
        // control characters.
        if (static_cast<unsigned char>(c) < 0x20)
            fail("control character (\\u0000-\\u001F) found while parsing a string");
    }
}

// Matches what follows a first letter the caller has consumed. It stops after the last expected
// letter, so whatever comes next is judged by the next read.
void JsonReader::read_literal_rest(std::string_view rest) {
    for (char expected : rest) {
        auto next = peek_raw();
        if (!next) fail("EOF while parsing a value");
        ++pos_;
        if (*next != expected) fail("expected ident");
    }
}

// Finishes a number already read in part. start points at its first character, minus included, and
// the whole text is converted afresh, so digits gathered by read_number are not needed.
double JsonReader::read_float_rest(std::size_t start) {
    while (is_digit(peek_raw().value_or('\0'))) ++pos_;
    auto require_digit = [&] {
        auto next = peek_raw();
        if (!next) fail("EOF while parsing a value");
        if (!is_digit(*next)) fail_at_next("invalid number");
        while (is_digit(peek_raw().value_or('\0'))) ++pos_;
    };
    if (peek_raw() == '.') {
        ++pos_;
        require_digit();
    }
    if (peek_raw() == 'e' || peek_raw() == 'E') {
        ++pos_;
        if (peek_raw() == '+' || peek_raw() == '-') ++pos_;
        require_digit();
    }
    std::string_view number = text_.substr(start, pos_ - start);
    double value = 0;
    auto result = std::from_chars(number.data(), number.data() + number.size(), value);
    // from_chars reports too large and too small alike. The exponent's sign decides here: 1e-400
    // becomes 0.0 and -1e-400 becomes -0.0, while 1e400 fails.
    if (result.ec == std::errc::result_out_of_range) {
        std::size_t e = number.find_first_of("eE");
        bool tiny = e != std::string_view::npos && e + 1 < number.size() && number[e + 1] == '-';
        if (!tiny) fail("number out of range");
        return number.front() == '-' ? -0.0 : 0.0;
    }
    return value;
}

// With positive false the minus has been consumed, so start steps back to include it. Integers
// stay exact where 64 bits hold them; the rest become floating point.
JsonReader::Number JsonReader::read_number(bool positive) {
    std::size_t start = positive ? pos_ : pos_ - 1;
    auto first = peek_raw();
    if (!first) fail("EOF while parsing a value");
    ++pos_;
    Number number;
    std::uint64_t significand = 0;
    if (*first == '0') {
        if (is_digit(peek_raw().value_or('\0'))) fail_at_next("invalid number");
    } else if (is_digit(*first)) {
        significand = static_cast<std::uint64_t>(*first - '0');
        while (is_digit(peek_raw().value_or('\0'))) {
            auto digit = static_cast<std::uint64_t>(text_[pos_] - '0');
            // Tests before multiplying, so the sum cannot wrap. 18446744073709551615 still fits;
            // with a final 6 the limit is 1844674407370955160, one below the significand, and the
            // number is read again as a float.
            if (significand > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) {
                number.kind = Number::Kind::Float;
                number.float_value = read_float_rest(start);
                return number;
            }
            significand = significand * 10 + digit;
            ++pos_;
        }
    } else {
        fail("invalid number");
    }
    auto next = peek_raw();
    if (next == '.' || next == 'e' || next == 'E') {
        number.kind = Number::Kind::Float;
        number.float_value = read_float_rest(start);
    } else if (positive) {
        // kind is not set here, so the result keeps the default of Number.
        number.unsigned_value = significand;
    } else if (significand == 0 || significand > std::uint64_t{1} << 63) {
        // Negative zero and values below the signed range read as floating point.
        number.kind = Number::Kind::Float;
        number.float_value = -static_cast<double>(significand);
    } else {
        number.kind = Number::Kind::Signed;
        // Negates in unsigned arithmetic, which also works for 2^63, whose positive value no
        // int64_t can hold.
        number.signed_value = static_cast<std::int64_t>(~significand + 1);
    }
    return number;
}

// Checks the syntax of one whole value and drops it. Open brackets are kept in a vector instead of
// recursion, so deep nesting does not use up the call stack. Strings and numbers are fully read,
// so a bad escape or an out-of-range number still fails; repeated keys pass unnoticed.
void JsonReader::skip_value() {
    std::vector<char> open;
    while (true) {
        bool opened = false;
        switch (peek_value()) {
            case 'n':
                advance();
                read_literal_rest("ull");
                break;
            case 't':
                advance();
                read_literal_rest("rue");
                break;
            case 'f':
                advance();
                read_literal_rest("alse");
                break;
            case '-':
                advance();
                read_number(false);
                break;
            case '"':
                advance();
                read_string_body();
                break;
            case '[':
            case '{':
                open.push_back(text_[pos_]);
                advance();
                opened = true;
                break;
            default:
                if (!is_digit(text_[pos_])) fail_at_next("expected value");
                read_number(true);
        }
        bool first = opened;
        // Closes every container that ends here. After "[]" in [1,[]], the inner bracket is
        // popped, then the outer one, and the empty stack ends the call.
        while (true) {
            if (open.empty()) return;
            if (open.back() == '[' ? next_element(first) : next_key(first)) {
                if (open.back() == '{') {
                    advance();
                    read_string_body();
                    read_colon();
                }
                break;
            }
            advance();
            open.pop_back();
            // The enclosing container has just received a value, so a comma is needed before its
            // next one.
            first = false;
        }
    }
}

// Returns true with pos_ on the next value and false with the closing bracket unconsumed. first
// must start as true for each array; it is cleared here, and from then on a comma is required.
bool JsonReader::next_element(bool& first) {
    auto next = peek();
    if (!next) fail_at_next("EOF while parsing a list");
    if (*next == ']') return false;
    if (first) {
        first = false;
        return true;
    }
    if (*next != ',') fail_at_next("expected `,` or `]`");
    advance();
    auto after = peek();
    if (!after) fail_at_next("EOF while parsing a value");
    if (*after == ']') fail_at_next("trailing comma");
    return true;
}

// For a caller that wants no more elements. If [1,2] is left after the 1, the comma is consumed
// and the 2 is reported as trailing characters.
void JsonReader::end_sequence() {
    auto next = peek();
    if (!next) fail_at_next("EOF while parsing a list");
    if (*next == ']') {
        advance();
        return;
    }
    if (*next == ',') {
        advance();
        if (peek() == ']') fail_at_next("trailing comma");
    }
    fail_at_next("trailing characters");
}

// On true pos_ is on the key's opening quote; the caller advances, reads the string body and then
// calls read_colon, as skip_value does.
bool JsonReader::next_key(bool& first) {
    auto next = peek();
    if (!next) fail_at_next("EOF while parsing an object");
    if (*next == '}') return false;
    if (first) {
        first = false;
        if (*next != '"') fail_at_next("key must be a string");
        return true;
    }
    if (*next != ',') fail_at_next("expected `,` or `}`");
    advance();
    auto after = peek();
    if (!after) fail_at_next("EOF while parsing a value");
    if (*after == '}') fail_at_next("trailing comma");
    if (*after != '"') fail_at_next("key must be a string");
    return true;
}

void JsonReader::read_colon() {
    auto next = peek();
    if (!next) fail_at_next("EOF while parsing an object");
    if (*next != ':') fail_at_next("expected `:`");
    advance();
}

// Unlike end_sequence, it reports any comma as trailing without looking at what follows.
void JsonReader::end_object() {
    auto next = peek();
    if (!next) fail_at_next("EOF while parsing an object");
    if (*next == ',') fail_at_next("trailing comma");
    if (*next != '}') fail_at_next("trailing characters");
    advance();
}

// Only whitespace may remain after the top-level value, and peek skips it.
void JsonReader::finish() {
    if (peek()) fail_at_next("trailing characters");
}

std::string JsonReader::describe_number(const Number& number) {
    switch (number.kind) {
        case Number::Kind::Unsigned: return "integer `" + std::to_string(number.unsigned_value) + "`";
        case Number::Kind::Signed: return "integer `" + std::to_string(number.signed_value) + "`";
        case Number::Kind::Float: break;
    }
    // format_float writes a fraction or an exponent, so 1.0 is not shown like the integer 1.
    return "floating point `" + format_float(number.float_value) + "`";
}

std::string JsonReader::describe_string(std::string_view text) { return utf8::quoted(text); }

}  // namespace kelvaran
