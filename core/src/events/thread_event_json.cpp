// The stored form of a thread event: externally tagged JSON whose records keep
// their fields in declaration order (unlike the engines' sorted wire form).

#include <array>
#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "events/thread_event.hpp"
#include "types/json_reader.hpp"

namespace kelvaran {
namespace {

using Json = nlohmann::ordered_json;

// Names of an enum's values, placed at each enumerator's number: writing indexes the array with
// the enum value, and reading casts the found index back. A change to the enum must therefore be
// matched here in the same order. The general template has no body, so an enum without names fails
// to compile.
template <class E>
struct EnumNames;
template <>
struct EnumNames<StopReason> {
    static constexpr std::array<std::string_view, 5> values = {"EndTurn", "MaxTokens", "Refusal", "Cancelled", "Error"};
};
template <>
struct EnumNames<ToolCallKind> {
    static constexpr std::array<std::string_view, 8> values = {"Read",   "Edit",  "Delete", "Execute",
                                                               "Search", "Fetch", "Think",  "Other"};
};
template <>
struct EnumNames<ToolCallStatus> {
    static constexpr std::array<std::string_view, 5> values = {"Pending", "InProgress", "Completed", "Failed",
                                                               "Cancelled"};
};

// The name a record has in failure texts; it is not written to the stored form. A record read
// through read_value needs a specialization, or the code does not compile.
template <class T>
struct RecordName;
template <>
struct RecordName<ToolCall> {
    static constexpr const char* value = "ToolCall";
};
template <>
struct RecordName<FileDiff> {
    static constexpr const char* value = "FileDiff";
};
template <>
struct RecordName<ApprovalRequest> {
    static constexpr const char* value = "ApprovalRequest";
};
template <>
struct RecordName<SessionModel> {
    static constexpr const char* value = "SessionModel";
};
template <>
struct RecordName<Usage> {
    static constexpr const char* value = "Usage";
};

// Decides two things: an empty value is written as null, and read_record lets the field be missing
// from an object.
template <class T>
inline constexpr bool is_optional = false;
template <class T>
inline constexpr bool is_optional<std::optional<T>> = true;
template <class T>
inline constexpr bool is_list = false;
template <class T>
inline constexpr bool is_list<std::vector<T>> = true;

// Writing.

template <class T>
Json to_value(const T& value) {
    // The branch is chosen at compile time by exact type. A type that fits no branch, such as
    // double, reaches the last one and is stopped by the static assertion.
    if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, std::uint64_t> ||
                  std::is_same_v<T, std::int32_t>) {
        return Json(value);
    } else if constexpr (is_optional<T>) {
        return value ? to_value(*value) : Json(nullptr);
    } else if constexpr (is_list<T>) {
        Json array = Json::array();
        for (const auto& item : value) array.push_back(to_value(item));
        return array;
    } else if constexpr (std::is_enum_v<T>) {
        return Json(std::string(EnumNames<T>::values[static_cast<std::size_t>(value)]));
    } else {
        static_assert(Record<T>, "no stored form for this type");
        Json object = Json::object();
        constexpr auto names = field_names<T>();
        std::size_t index = 0;
        // The fold runs left to right, so index moves through names in step with the fields of
        // tie(). ordered_json keeps keys in insertion order, which gives the declaration order of
        // the stored form.
        std::apply([&](const auto&... field) { ((object[std::string(names[index++])] = to_value(field)), ...); },
                   value.tie());
        return object;
    }
}

// Reading.

std::string length_text(std::string_view expectation, std::size_t count) {
    // Uses the singular for one only: "struct variant ThreadEvent::Error with 1 element", but
    // "with 2 elements".
    return std::string(expectation) + " with " + std::to_string(count) + (count == 1 ? " element" : " elements");
}

// Returns the position of name in names. On no match it fails with a text that lists the choices,
// such as "unknown variant `X`, expected one of `A`, `B`". Nothing follows the call to fail, so
// this relies on fail not returning.
std::size_t variant_index(JsonReader& reader, std::span<const std::string_view> names, const std::string& name) {
    for (std::size_t i = 0; i < names.size(); ++i)
        if (names[i] == name) return i;
    std::string expected;
    for (auto candidate : names) expected += (expected.empty() ? "`" : ", `") + std::string(candidate) + "`";
    reader.fail("unknown variant `" + name + "`, expected one of " + expected);
}

// When in_object is true, the opening brace, name and colon are already consumed; the caller must
// still read the payload and then call close_variant_object.
struct VariantTag {
    std::size_t index;
    bool in_object;
};

// Reads "Name", or {"Name": up to the payload.
VariantTag read_variant_tag(JsonReader& reader, std::span<const std::string_view> names) {
    char next = reader.peek_value();
    if (next == '"') {
        reader.advance();
        return {variant_index(reader, names, reader.read_string_body()), false};
    }
    if (next != '{') reader.fail_at_next("expected value");
    reader.advance();
    auto key = reader.peek();
    if (!key) reader.fail_at_next("EOF while parsing a value");
    if (*key != '"') reader.fail_invalid_type("variant identifier");
    reader.advance();
    std::size_t index = variant_index(reader, names, reader.read_string_body());
    reader.read_colon();
    return {index, true};
}

// After a variant's payload the tagging object must close.
void close_variant_object(JsonReader& reader) {
    auto next = reader.peek();
    if (!next) reader.fail_at_next("EOF while parsing an object");
    if (*next != '}') reader.fail("expected value");
    reader.advance();
}

// The payload of a variant without data is null: the "n" is peeked and passed, then the remaining
// "ull" is matched.
void read_unit(JsonReader& reader) {
    if (reader.peek_value() != 'n') reader.fail_invalid_type("unit");
    reader.advance();
    reader.read_literal_rest("ull");
}

// Declared ahead because read_record and read_value call each other: a record reads its fields,
// and a field can itself be a record or a list of records.
template <class T>
void read_value(JsonReader& reader, T& out);

// Fills a record from either of two forms: an array with the fields in order, or an object with
// them by name. For MessageDelta, ["hi"] and {"text":"hi"} give the same result. fields is a tuple
// of references from tie(), so passing it by value still writes into the caller's record.
template <class Fields, std::size_t N>
void read_record(JsonReader& reader, Fields fields, const std::array<std::string_view, N>& names,
                 std::string_view expectation) {
    // Turns a run-time position into a tuple element: the fold visits every field, but only the
    // one whose index equals wanted reads from the reader.
    auto read_field = [&](std::size_t wanted) {
        std::size_t index = 0;
        std::apply([&](auto&... field) { ((index++ == wanted ? read_value(reader, field) : void()), ...); }, fields);
    };
    char next = reader.peek_value();
    if (next == '[') {
        reader.advance();
        bool first = true;
        for (std::size_t i = 0; i < N; ++i) {
            // The array form needs all N elements, optional fields included. For Exited, [1] stops
            // at i = 1 with "invalid length 1", expecting 2 elements.
            if (!reader.next_element(first))
                reader.fail("invalid length " + std::to_string(i) + ", expected " + length_text(expectation, N));
            read_field(i);
        }
        reader.end_sequence();
        return;
    }
    if (next != '{') reader.fail_invalid_type(expectation);
    reader.advance();
    std::array<bool, N> seen{};
    bool first = true;
    while (reader.next_key(first)) {
        reader.advance();
        std::string key = reader.read_string_body();
        std::size_t index = 0;
        while (index < N && names[index] != key) ++index;
        // An unknown key is passed over together with its value, so a text with extra fields can
        // still be read.
        if (index == N) {
            reader.read_colon();
            reader.skip_value();
            continue;
        }
        // Checked before the value is read, so a repeated known field fails instead of overwriting
        // the first. Repeated unknown keys do not reach this check.
        if (seen[index]) reader.fail("duplicate field `" + key + "`");
        seen[index] = true;
        reader.read_colon();
        read_field(index);
    }
    // Only optional fields may be left out of an object, and they keep what the record already
    // held. Thus {"available":[]} reads as SessionModels with current still empty.
    std::array<bool, N> optional{};
    std::size_t index = 0;
    std::apply(
        [&](const auto&... field) { ((optional[index++] = is_optional<std::remove_cvref_t<decltype(field)>>), ...); },
        fields);
    for (std::size_t i = 0; i < N; ++i)
        if (!seen[i] && !optional[i]) reader.fail("missing field `" + std::string(names[i]) + "`");
    reader.end_object();
}

template <class T>
T read_integer(JsonReader& reader, const char* type_name) {
    char next = reader.peek_value();
    JsonReader::Number number;
    if (next == '-') {
        reader.advance();
        // The sign is already consumed, so false tells the reader that the digits belong to a
        // negative number.
        number = reader.read_number(false);
    } else if (next >= '0' && next <= '9') {
        number = reader.read_number(true);
    } else {
        reader.fail_invalid_type(type_name);
    }
    using Limits = std::numeric_limits<T>;
    bool fits = false;
    switch (number.kind) {
        case JsonReader::Number::Kind::Unsigned:
            // Compared as unsigned 64-bit before any narrowing: for i32, 2147483647 fits and
            // 2147483648 does not.
            fits = number.unsigned_value <= static_cast<std::uint64_t>(Limits::max());
            break;
        case JsonReader::Number::Kind::Signed:
            // For an unsigned T the first test already fails, so no Signed number is accepted as
            // u64. For i32, -2147483648 is the lowest value that fits.
            fits = Limits::is_signed && number.signed_value >= static_cast<std::int64_t>(Limits::min());
            break;
        case JsonReader::Number::Kind::Float:
            // A number the reader classes as Float is refused, not rounded.
            reader.fail("invalid type: " + JsonReader::describe_number(number) + ", expected " + type_name);
    }
    if (!fits) reader.fail("invalid value: " + JsonReader::describe_number(number) + ", expected " + type_name);
    return number.kind == JsonReader::Number::Kind::Unsigned ? static_cast<T>(number.unsigned_value)
                                                             : static_cast<T>(number.signed_value);
}

template <class T>
void read_value(JsonReader& reader, T& out) {
    if constexpr (std::is_same_v<T, std::string>) {
        if (reader.peek_value() != '"') reader.fail_invalid_type("a string");
        reader.advance();
        out = reader.read_string_body();
    } else if constexpr (std::is_same_v<T, std::uint64_t>) {
        out = read_integer<std::uint64_t>(reader, "u64");
    } else if constexpr (std::is_same_v<T, std::int32_t>) {
        out = read_integer<std::int32_t>(reader, "i32");
    } else if constexpr (is_optional<T>) {
        // At the end of the text peek gives no character and the comparison is false, so the inner
        // type's read reports the failure.
        if (reader.peek() == 'n') {
            reader.advance();
            reader.read_literal_rest("ull");
            out.reset();
        } else {
            read_value(reader, out.emplace());
        }
    } else if constexpr (is_list<T>) {
        if (reader.peek_value() != '[') reader.fail_invalid_type("a sequence");
        reader.advance();
        // Drops earlier content; each element is then appended empty and filled in place.
        out.clear();
        bool first = true;
        while (reader.next_element(first)) read_value(reader, out.emplace_back());
        reader.end_sequence();
    } else if constexpr (std::is_enum_v<T>) {
        // An enum value may be a plain string or an object with a null payload: "EndTurn" and
        // {"EndTurn":null} read the same.
        VariantTag tag = read_variant_tag(reader, EnumNames<T>::values);
        if (tag.in_object) {
            read_unit(reader);
            close_variant_object(reader);
        }
        out = static_cast<T>(tag.index);
    } else {
        static_assert(Record<T>, "no stored form for this type");
        read_record(reader, out.tie(), field_names<T>(), std::string("struct ") + RecordName<T>::value);
    }
}

template <std::size_t... I>
void read_payload(JsonReader& reader, ThreadEvent& event, std::size_t index, std::index_sequence<I...>) {
    auto read_variant = [&]<std::size_t V>(std::integral_constant<std::size_t, V>) {
        auto& payload = event.value.template emplace<V>();
        using Payload = std::remove_cvref_t<decltype(payload)>;
        read_record(reader, payload.tie(), field_names<Payload>(),
                    "struct variant ThreadEvent::" + std::string(ThreadEvent::variant_names[V]));
    };
    ((index == I ? read_variant(std::integral_constant<std::size_t, I>{}) : void()), ...);
}

}  // namespace

std::string ThreadEvent::to_json() const {
    // Needed because the general path would write {"Started":{}}, which from_json refuses: it
    // expects null as that payload.
    if (is<Started>()) return "\"Started\"";
    Json outer = Json::object();
    std::visit([&](const auto& payload) { outer[std::string(variant_name())] = to_value(payload); }, value);
    // The arguments ask for compact output and leave non-ASCII text unescaped. With replace,
    // invalid UTF-8 becomes the replacement character; the default handler would throw.
    return outer.dump(-1, ' ', false, Json::error_handler_t::replace);
}

ThreadEvent ThreadEvent::from_json(std::string_view text) {
    JsonReader reader(text);
    // Starts out holding Started, the first alternative, so the branches for index 0 have nothing
    // to store.
    ThreadEvent event;
    VariantTag tag = read_variant_tag(reader, variant_names);
    if (!tag.in_object) {
        // A bare string is enough only for Started; "Exited" without an object fails here because
        // its fields would be missing.
        if (tag.index != 0) reader.fail("invalid type: unit variant, expected struct variant");
    } else if (tag.index == 0) {
        read_unit(reader);
        close_variant_object(reader);
    } else {
        constexpr std::size_t count = std::variant_size_v<Value>;
        read_payload(reader, event, tag.index, std::make_index_sequence<count>{});
        close_variant_object(reader);
    }
    reader.finish();
    return event;
}

}  // namespace kelvaran
