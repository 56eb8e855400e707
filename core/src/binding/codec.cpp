/*
 * Encodes values into a growing C allocation and decodes them from a borrowed span. Every put ends
 * in append and every get in take, so growth and bounds are each handled in one place. Malformed
 * input raises ReadFailure, while a value that cannot be written raises InternalFailure.
 */
#include "binding/codec.hpp"

#include <cstdlib>
#include <cstring>

#include "binding/buffer.hpp"
#include "types/utf8.hpp"

namespace kelvaran::binding {

Writer::~Writer() { std::free(data_); }

void Writer::append(const void* bytes, std::size_t length) {
    if (length == 0) return;
    if (length_ + length > capacity_) {
        // Doubling keeps repeated small appends cheap. With capacity 64 and length 60, adding 10
        // bytes gives max(64, 128, 70) = 128.
        std::size_t capacity = std::max<std::size_t>({64, capacity_ * 2, length_ + length});
        auto* grown = static_cast<std::uint8_t*>(std::realloc(data_, capacity));
        // A failed realloc leaves the old block alive; data_ still points to it, so the destructor
        // frees it.
        if (grown == nullptr) throw InternalFailure("out of memory writing a value");
        data_ = grown;
        capacity_ = capacity;
    }
    std::memcpy(data_ + length_, bytes, length);
    length_ += length;
}

void Writer::put_big_endian(std::uint64_t value, int width) {
    std::uint8_t bytes[8];
    // Highest byte first: for width 2, 0x0102 is shifted by 8 to give 01, then by 0 to give 02.
    for (int i = 0; i < width; ++i) bytes[i] = static_cast<std::uint8_t>(value >> (8 * (width - 1 - i)));
    append(bytes, static_cast<std::size_t>(width));
}

void Writer::put_count(std::size_t count) {
    // Counts travel as i32, so a larger one would turn negative for the reader.
    if (count > static_cast<std::size_t>(INT32_MAX))
        throw InternalFailure("a text or list is too long to be written (more than 2147483647)");
    put_i32(static_cast<std::int32_t>(count));
}

void Writer::put_text(std::string_view text) {
    put_count(text.size());
    append(text.data(), text.size());
}

CoreBuffer Writer::release() {
    CoreBuffer buffer{capacity_, length_, data_};
    if (data_ == nullptr) buffer = CoreBuffer{0, 0, nullptr};
    // Ownership has moved to the returned buffer; without this the destructor would free it as
    // well.
    data_ = nullptr;
    length_ = capacity_ = 0;
    return buffer;
}

std::span<const std::uint8_t> Reader::take(std::size_t count) {
    // Checked before offset_ moves, so a failed read consumes nothing.
    if (remaining() < count) fail_not_enough_bytes(remaining(), count);
    auto taken = bytes_.subspan(offset_, count);
    offset_ += count;
    return taken;
}

std::uint64_t Reader::get_big_endian(int width) {
    auto bytes = take(static_cast<std::size_t>(width));
    std::uint64_t value = 0;
    for (auto byte : bytes) value = (value << 8) | byte;
    return value;
}

bool Reader::get_bool() {
    std::uint8_t byte = get_u8();
    if (byte > 1) throw ReadFailure("unexpected byte for Boolean");
    return byte == 1;
}

bool Reader::get_option_tag() {
    std::uint8_t byte = get_u8();
    if (byte > 1) throw ReadFailure("unexpected tag byte for Option");
    return byte == 1;
}

std::size_t Reader::get_count() {
    std::int32_t count = get_i32();
    // Must come before the cast: -1 would become an enormous size_t.
    if (count < 0)
        throw ReadFailure("out of range integral type conversion attempted (count " + std::to_string(count) + ")");
    return static_cast<std::size_t>(count);
}

std::string Reader::get_text() {
    auto bytes = take(get_count());
    std::string text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    if (!utf8::is_valid(text)) throw ReadFailure("invalid utf-8 sequence in text");
    return text;
}

void Reader::finish() const {
    // Leftover bytes mean that writer and reader disagree about the layout, even if the value
    // itself decoded.
    if (remaining() != 0)
        throw ReadFailure("junk data left in buffer after lifting (count: " + std::to_string(remaining()) + ")");
}

void fail_enum_tag(const char* type_name, std::int32_t tag) {
    throw ReadFailure(std::string("Invalid ") + type_name + " enum value: " + std::to_string(tag));
}

void fail_not_enough_bytes(std::size_t remaining, std::size_t needed) {
    throw ReadFailure("not enough bytes remaining in buffer (" + std::to_string(remaining) + " < " +
                      std::to_string(needed) + ")");
}

}  // namespace kelvaran::binding
