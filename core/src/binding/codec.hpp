// The serialised layout of every value that crosses the exported interface:
// big-endian integers, i32 counts, option bytes, records field by field and
// enums as a 1-based i32 tag followed by their payload.
#pragma once

#include <algorithm>
#include <climits>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "binding/failures.hpp"
#include "error/core_error.hpp"
#include "kelvaran_core.h"
#include "types/engine.hpp"
#include "types/enums.hpp"
#include "types/fields.hpp"
#include "types/tagged.hpp"

namespace kelvaran::binding {

// Appends encodings to a growing allocation that becomes a CoreBuffer without copying.
class Writer {
public:
    Writer() = default;
    // A copy would share data_, and both destructors would free it.
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;
    ~Writer();

    void put_u8(std::uint8_t value) { append(&value, 1); }
    void put_bool(bool value) { put_u8(value ? 1 : 0); }
    void put_u16(std::uint16_t value) { put_big_endian(value, 2); }
    // The cast to unsigned keeps the two's-complement bits, so -1 is written as FF FF FF FF.
    void put_i32(std::int32_t value) { put_big_endian(static_cast<std::uint32_t>(value), 4); }
    void put_u32(std::uint32_t value) { put_big_endian(value, 4); }
    void put_i64(std::int64_t value) { put_big_endian(static_cast<std::uint64_t>(value), 8); }
    void put_u64(std::uint64_t value) { put_big_endian(value, 8); }
    void put_count(std::size_t count);
    void put_text(std::string_view text);
    void append(const void* bytes, std::size_t length);

    // Valid until the next append or release, because growing may move the allocation.
    std::span<const std::uint8_t> bytes() const { return {data_, length_}; }
    // Hands the bytes over as a CoreBuffer; the writer is empty afterwards.
    CoreBuffer release();

private:
    void put_big_endian(std::uint64_t value, int width);

    // Comes from realloc, which lets release_buffer free it with std::free once it has become a
    // CoreBuffer.
    std::uint8_t* data_ = nullptr;
    std::size_t length_ = 0;
    std::size_t capacity_ = 0;
};

// Reads encodings from borrowed bytes; every read checks what remains first.
class Reader {
public:
    // The span is not copied, so its bytes must outlive the reader.
    explicit Reader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

    std::uint8_t get_u8() { return take(1)[0]; }
    bool get_bool();
    bool get_option_tag();
    std::uint16_t get_u16() { return static_cast<std::uint16_t>(get_big_endian(2)); }
    std::int32_t get_i32() { return static_cast<std::int32_t>(static_cast<std::uint32_t>(get_big_endian(4))); }
    std::uint32_t get_u32() { return static_cast<std::uint32_t>(get_big_endian(4)); }
    std::int64_t get_i64() { return static_cast<std::int64_t>(get_big_endian(8)); }
    std::uint64_t get_u64() { return get_big_endian(8); }
    std::size_t get_count();
    std::string get_text();

    std::size_t remaining() const { return bytes_.size() - offset_; }
    // Fails when bytes are left after the whole value.
    void finish() const;

private:
    std::span<const std::uint8_t> take(std::size_t count);
    std::uint64_t get_big_endian(int width);

    std::span<const std::uint8_t> bytes_;
    // Moved by take alone and never beyond the end, so the subtraction in remaining() cannot wrap.
    std::size_t offset_ = 0;
};

[[noreturn]] void fail_enum_tag(const char* type_name, std::int32_t tag);
// A read that needs `needed` bytes where only `remaining` are left.
[[noreturn]] void fail_not_enough_bytes(std::size_t remaining, std::size_t needed);

// These traits pick the optional and list branches of write, read and least_encoded_size at
// compile time.
template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};
template <class T>
struct IsVector : std::false_type {};
template <class T>
struct IsVector<std::vector<T>> : std::true_type {};

// Declared ahead of the field helpers, since those call write and read for each field and are
// themselves called from the definitions below.
template <class T>
void write(Writer& writer, const T& value);
template <class T>
void read(Reader& reader, T& value);

// The fewest bytes any encoding of a T takes.
template <class T>
constexpr std::size_t least_encoded_size();

// Adds up the minimum of each field; a record without fields gives 0. The tuple made by tie()
// holds references, so they are stripped before the type is looked up.
template <class Fields, std::size_t... I>
constexpr std::size_t least_fields_size(std::index_sequence<I...>) {
    return (std::size_t{0} + ... + least_encoded_size<std::remove_cvref_t<std::tuple_element_t<I, Fields>>>());
}

template <class R>
constexpr std::size_t least_record_size() {
    using Fields = decltype(std::declval<R&>().tie());
    // Works on the type of tie() alone; no record is constructed.
    return least_fields_size<Fields>(std::make_index_sequence<std::tuple_size_v<Fields>>{});
}

template <class... Variants>
constexpr std::size_t least_variant_size(const std::variant<Variants...>*) {
    // The smallest alternative decides. The pointer parameter only carries the list of
    // alternatives and is null at the call, so it must not be dereferenced.
    return std::min({least_record_size<Variants>()...});
}

template <class T>
constexpr std::size_t least_encoded_size() {
    // Each result must be a true lower bound, because read refuses a list whose count times this
    // size exceeds the bytes left. Too high a value would reject valid lists. An empty optional is
    // just its tag byte, hence 1.
    if constexpr (std::is_same_v<T, bool> || std::is_same_v<T, std::uint8_t> || IsOptional<T>::value) {
        return 1;
    } else if constexpr (std::is_same_v<T, std::uint16_t>) {
        return 2;
    } else if constexpr (std::is_same_v<T, std::int64_t> || std::is_same_v<T, std::uint64_t>) {
        return 8;
    } else if constexpr (std::is_same_v<T, CoreError>) {
        // Four bytes of tag plus the four-byte count of a text that may be empty.
        return 8;
    } else if constexpr (TaggedUnion<T>) {
        // The tag plus the smallest alternative: if the alternatives need at least 1 and 8 bytes,
        // the result is 5.
        return 4 + least_variant_size(static_cast<const typename T::Value*>(nullptr));
    } else if constexpr (Record<T>) {
        return least_record_size<T>();
    } else {
        // i32 and u32, counted texts and lists, enum tags and engines.
        return 4;
    }
}

template <class Fields>
void write_fields(Writer& writer, const Fields& fields) {
    // The comma fold runs from left to right, so the order in tie() is the order of the encoding.
    // Reordering the fields there changes the layout.
    std::apply([&](const auto&... field) { (write(writer, field), ...); }, fields);
}

template <class Fields>
void read_fields(Reader& reader, Fields fields) {
    // The tuple holds references, so although it is passed by value each read lands in the
    // record's own member.
    std::apply([&](auto&... field) { (read(reader, field), ...); }, fields);
}

template <class T, std::size_t... I>
void read_variant(Reader& reader, T& out, std::size_t index, std::index_sequence<I...>) {
    // The fold stops at the first matching index. That alternative is default-constructed in place
    // and its fields are then filled. The caller has already checked the index, so exactly one
    // position matches.
    static_cast<void>(
        ((index == I ? (read_fields(reader, out.value.template emplace<I>().tie()), true) : false) || ...));
}

template <class T>
void write(Writer& writer, const T& value) {
    // The type selects the branch at compile time, and read has to mirror each layout. The byte
    // list must be tested before the general list, or that branch would never be reached.
    if constexpr (std::is_same_v<T, bool>) {
        writer.put_bool(value);
    } else if constexpr (std::is_same_v<T, std::uint8_t>) {
        writer.put_u8(value);
    } else if constexpr (std::is_same_v<T, std::uint16_t>) {
        writer.put_u16(value);
    } else if constexpr (std::is_same_v<T, std::int32_t>) {
        writer.put_i32(value);
    } else if constexpr (std::is_same_v<T, std::uint32_t>) {
        writer.put_u32(value);
    } else if constexpr (std::is_same_v<T, std::int64_t>) {
        writer.put_i64(value);
    } else if constexpr (std::is_same_v<T, std::uint64_t>) {
        writer.put_u64(value);
    } else if constexpr (std::is_same_v<T, std::string>) {
        writer.put_text(value);
    } else if constexpr (IsOptional<T>::value) {
        // The same 0 or 1 byte that get_option_tag expects; the value follows only after a 1.
        writer.put_bool(value.has_value());
        if (value) write(writer, *value);
    } else if constexpr (std::is_same_v<T, std::vector<std::uint8_t>>) {
        writer.put_count(value.size());
        // One block copy gives the same bytes as writing the items singly, which is why read can
        // use its general list branch.
        writer.append(value.data(), value.size());
    } else if constexpr (IsVector<T>::value) {
        writer.put_count(value.size());
        for (const auto& item : value) write(writer, item);
    } else if constexpr (std::is_enum_v<T>) {
        // Tags start at 1, so the enumerator with value 0 is written as 1. The enumerators must
        // run from 0 without gaps, as read checks only the range before casting back.
        writer.put_i32(static_cast<std::int32_t>(value) + 1);
    } else if constexpr (std::is_same_v<T, Engine>) {
        writer.put_i32(static_cast<std::int32_t>(value.kind) + 1);
        // Only this kind carries a text; the other kinds are the tag alone.
        if (value.kind == Engine::Kind::Other) writer.put_text(value.binary);
    } else if constexpr (std::is_same_v<T, CoreError>) {
        writer.put_i32(static_cast<std::int32_t>(value.kind) + 1);
        writer.put_text(value.text);
    } else if constexpr (TaggedUnion<T>) {
        // The position in the variant is the tag, so inserting or reordering alternatives changes
        // the encoding of existing values.
        writer.put_i32(static_cast<std::int32_t>(value.value.index()) + 1);
        std::visit([&](const auto& variant) { write_fields(writer, variant.tie()); }, value.value);
    } else {
        static_assert(Record<T>, "no serialised layout for this type");
        write_fields(writer, value.tie());
    }
}

template <class T>
void read(Reader& reader, T& value) {
    if constexpr (std::is_same_v<T, bool>) {
        value = reader.get_bool();
    } else if constexpr (std::is_same_v<T, std::uint8_t>) {
        value = reader.get_u8();
    } else if constexpr (std::is_same_v<T, std::uint16_t>) {
        value = reader.get_u16();
    } else if constexpr (std::is_same_v<T, std::int32_t>) {
        value = reader.get_i32();
    } else if constexpr (std::is_same_v<T, std::uint32_t>) {
        value = reader.get_u32();
    } else if constexpr (std::is_same_v<T, std::int64_t>) {
        value = reader.get_i64();
    } else if constexpr (std::is_same_v<T, std::uint64_t>) {
        value = reader.get_u64();
    } else if constexpr (std::is_same_v<T, std::string>) {
        value = reader.get_text();
    } else if constexpr (IsOptional<T>::value) {
        if (reader.get_option_tag()) {
            // Creates a default value inside the optional first, then decodes into it.
            read(reader, value.emplace());
        } else {
            value.reset();
        }
    } else if constexpr (IsVector<T>::value) {
        std::size_t count = reader.get_count();
        value.clear();
        // A count the bytes left cannot hold fails before any item is read: items decoded from
        // filler take many times the bytes they were read from.
        constexpr std::size_t least = std::max<std::size_t>(1, least_encoded_size<typename T::value_type>());
        // With 80 bytes left and items of at least 8, a count above 10 fails. Dividing avoids an
        // overflowing product, and the minimum of 1 above keeps the divisor from being zero.
        if (count > reader.remaining() / least) fail_not_enough_bytes(reader.remaining(), count * least);
        // No more memory up front than bytes are left, and room for an item only once it is read,
        // so a lying count costs at most the size of the input.
        value.reserve(std::min(count, reader.remaining() / sizeof(typename T::value_type)));
        for (std::size_t i = 0; i < count; ++i) {
            typename T::value_type item{};
            read(reader, item);
            value.push_back(std::move(item));
        }
    } else if constexpr (std::is_enum_v<T>) {
        std::int32_t tag = reader.get_i32();
        // Checked before the cast, so no value outside the enum is made: with three enumerators,
        // tags 1 to 3 pass while 0 and 4 fail.
        if (tag < 1 || tag > EnumSize<T>::value) fail_enum_tag(TypeName<T>::value, tag);
        value = static_cast<T>(tag - 1);
    } else if constexpr (std::is_same_v<T, Engine>) {
        std::int32_t tag = reader.get_i32();
        if (tag < 1 || tag > Engine::kind_count) fail_enum_tag("Engine", tag);
        value.kind = static_cast<Engine::Kind>(tag - 1);
        // Clears the text for the other kinds, so a reused value does not keep an old one.
        value.binary = value.kind == Engine::Kind::Other ? reader.get_text() : std::string();
    } else if constexpr (std::is_same_v<T, CoreError>) {
        std::int32_t tag = reader.get_i32();
        if (tag < 1 || tag > CoreError::kind_count) fail_enum_tag("CoreError", tag);
        value.kind = static_cast<CoreError::Kind>(tag - 1);
        value.text = reader.get_text();
    } else if constexpr (TaggedUnion<T>) {
        constexpr std::size_t count = std::variant_size_v<typename T::Value>;
        std::int32_t tag = reader.get_i32();
        if (tag < 1 || static_cast<std::size_t>(tag) > count) fail_enum_tag(TypeName<T>::value, tag);
        // The tag becomes a zero-based position: tag 1 selects the first alternative.
        read_variant(reader, value, static_cast<std::size_t>(tag - 1), std::make_index_sequence<count>{});
    } else {
        static_assert(Record<T>, "no serialised layout for this type");
        read_fields(reader, value.tie());
    }
}

// A whole buffer holding exactly one value.
template <class T>
T lift(std::span<const std::uint8_t> bytes) {
    Reader reader(bytes);
    // Types passed here need a default constructor, since read fills an existing value.
    T value{};
    read(reader, value);
    // Turns a buffer with trailing bytes into a failure instead of dropping them.
    reader.finish();
    return value;
}

template <class T>
CoreBuffer lower(const T& value) {
    // If writing throws, the writer's destructor frees the partial bytes; on success release()
    // hands them to the caller, who then has to free them.
    Writer writer;
    write(writer, value);
    return writer.release();
}

}  // namespace kelvaran::binding
