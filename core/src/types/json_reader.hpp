// A strict pull reader over one JSON text for records the core reads into its
// own types. It reads values straight into the caller's fields, skips unknown
// values without building them, and fails with a description of the fault
// followed by " at line L column C" (line from 1, column in bytes).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace kelvaran {

struct JsonReadError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

class JsonReader {
public:
    struct Number {
        enum class Kind { Unsigned, Signed, Float } kind = Kind::Unsigned;
        std::uint64_t unsigned_value = 0;
        std::int64_t signed_value = 0;
        double float_value = 0;
    };

    explicit JsonReader(std::string_view text) : text_(text) {}

    // Skips white space; the next byte, or none at the end of the text.
    std::optional<char> peek();
    void advance() { ++pos_; }

    // Failures naming the byte about to be read, or the last byte read.
    [[noreturn]] void fail_at_next(std::string_view description) const;
    [[noreturn]] void fail(std::string_view description) const;
    // "invalid type: <what the next value is>, expected <expected>".
    [[noreturn]] void fail_invalid_type(std::string_view expected);

    // The next byte, failing with "EOF while parsing a value" at the end.
    char peek_value();
    // A string whose opening quotation mark has been read.
    std::string read_string_body();
    // The rest of a literal whose first byte has been read ("ull" of null).
    void read_literal_rest(std::string_view rest);
    // A number whose sign, when negative, has been read.
    Number read_number(bool positive);
    void skip_value();

    // Sequence and object walking: `first` starts true; each returns whether an
    // element or key follows, having read the separating comma.
    bool next_element(bool& first);
    void end_sequence();
    bool next_key(bool& first);
    void read_colon();
    void end_object();

    // Fails unless only white space is left.
    void finish();

    // Renderings used in failure texts.
    static std::string describe_number(const Number& number);
    static std::string describe_string(std::string_view text);

private:
    std::optional<char> peek_raw() const;
    [[noreturn]] void fail_at(std::size_t index, std::string_view description) const;
    std::uint16_t read_hex_escape();
    void read_unicode_escape(std::string& out);
    double read_float_rest(std::size_t start);

    std::string_view text_;
    std::size_t pos_ = 0;
};

}  // namespace kelvaran
