// Test access to libkelvaran_core through dlopen and the public header only,
// with a small encoder of its own so that the core's codec is checked from outside.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "kelvaran_core.h"
#include "test_paths.h"

namespace kelvaran::testing {

// Holds one dlopen handle for the whole process and does not close it, so looked-up function
// pointers stay usable.
class CoreLibrary {
public:
    static CoreLibrary& shared() {
        static CoreLibrary library;
        return library;
    }

    // Callers name Function with decltype(&export), which uses only the header's declaration and
    // needs no linking against the library. dlsym knows just the name, so a wrong type would go
    // unnoticed.
    template <class Function>
    Function symbol(const std::string& name) const {
        void* address = dlsym(handle_, name.c_str());
        if (address == nullptr) throw std::runtime_error("missing export " + name);
        return reinterpret_cast<Function>(address);
    }

    bool has(const std::string& name) const { return dlsym(handle_, name.c_str()) != nullptr; }

    // The core copies the bytes, so the vector may be a temporary. The caller must free the result
    // or hand it over to a call.
    CoreBuffer from_bytes(const std::vector<std::uint8_t>& bytes) const {
        CoreCallStatus status{};
        CoreBuffer buffer = symbol<decltype(&kelvaran_core_buffer_from_bytes)>("kelvaran_core_buffer_from_bytes")(
            ByteView{static_cast<std::int32_t>(bytes.size()), bytes.data()}, &status);
        EXPECT_EQ(status.code, 0);
        return buffer;
    }

    void free_buffer(CoreBuffer buffer) const {
        CoreCallStatus status{};
        symbol<decltype(&kelvaran_core_buffer_free)>("kelvaran_core_buffer_free")(buffer, &status);
        EXPECT_EQ(status.code, 0);
    }

    // Copies a buffer's bytes and frees it.
    std::vector<std::uint8_t> take(CoreBuffer buffer) const {
        // Uses length, not capacity, and must copy before the memory is released.
        std::vector<std::uint8_t> bytes(buffer.data, buffer.data + buffer.length);
        free_buffer(buffer);
        return bytes;
    }

    std::string take_text(CoreBuffer buffer) const {
        auto bytes = take(buffer);
        return std::string(bytes.begin(), bytes.end());
    }

private:
    CoreLibrary() {
        // RTLD_NOW makes unresolved symbols fail here and not at a first call; RTLD_LOCAL keeps
        // the exports out of global lookup, so they are reached through handle_.
        handle_ = dlopen(KELVARAN_CORE_LIBRARY.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle_ == nullptr) throw std::runtime_error(std::string("dlopen failed: ") + dlerror());
    }
    void* handle_ = nullptr;
};

// Builds serialised values byte by byte, independent of the core's own writer.
class Bytes {
public:
    Bytes& u8(std::uint8_t v) {
        bytes_.push_back(v);
        return *this;
    }
    // Converting to 32 bits first keeps the sign bits inside the four bytes: -1 becomes ff ff ff
    // ff.
    Bytes& i32(std::int32_t v) { return big_endian(static_cast<std::uint32_t>(v), 4); }
    Bytes& u32(std::uint32_t v) { return big_endian(v, 4); }
    Bytes& i64(std::int64_t v) { return big_endian(static_cast<std::uint64_t>(v), 8); }
    Bytes& u64(std::uint64_t v) { return big_endian(v, 8); }
    // The prefix counts bytes, not characters: "call-7" is written as 00 00 00 06 and six bytes.
    Bytes& text(const std::string& v) {
        i32(static_cast<std::int32_t>(v.size()));
        bytes_.insert(bytes_.end(), v.begin(), v.end());
        return *this;
    }
    Bytes& none() { return u8(0); }
    Bytes& some_text(const std::string& v) { return u8(1).text(v); }
    Bytes& raw(const std::vector<std::uint8_t>& v) {
        bytes_.insert(bytes_.end(), v.begin(), v.end());
        return *this;
    }
    const std::vector<std::uint8_t>& get() const { return bytes_; }
    // Refers to this object's own storage, so copy the result when the Bytes is a temporary, as
    // chained calls usually are.
    operator const std::vector<std::uint8_t>&() const { return bytes_; }

private:
    // Highest byte first: 130 with width 4 gives 00 00 00 82.
    Bytes& big_endian(std::uint64_t v, int width) {
        for (int i = width - 1; i >= 0; --i) bytes_.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
        return *this;
    }
    std::vector<std::uint8_t> bytes_;
};

// Reads serialised values field by field, independent of the core's own reader.
class Fields {
public:
    explicit Fields(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}

    std::uint8_t u8() { return take(1)[0]; }
    std::int32_t i32() { return static_cast<std::int32_t>(big_endian(4)); }
    std::uint32_t u32() { return static_cast<std::uint32_t>(big_endian(4)); }
    std::int64_t i64() { return static_cast<std::int64_t>(big_endian(8)); }
    std::uint64_t u64() { return big_endian(8); }
    // A negative length turns into a huge size_t, so take() throws.
    std::string text() {
        auto length = static_cast<std::size_t>(i32());
        const std::uint8_t* start = take(length);
        return std::string(start, start + length);
    }
    std::optional<std::string> optional_text() {
        if (u8() == 0) return std::nullopt;
        return text();
    }
    bool done() const { return offset_ == bytes_.size(); }

private:
    // offset_ never passes the end, so the subtraction cannot wrap, while offset_ + count could
    // overflow. A failed read leaves the position unchanged.
    const std::uint8_t* take(std::size_t count) {
        if (bytes_.size() - offset_ < count) throw std::runtime_error("serialised value is too short");
        const std::uint8_t* start = bytes_.data() + offset_;
        offset_ += count;
        return start;
    }
    std::uint64_t big_endian(int width) {
        const std::uint8_t* bytes = take(static_cast<std::size_t>(width));
        std::uint64_t value = 0;
        for (int i = 0; i < width; ++i) value = (value << 8) | bytes[i];
        return value;
    }

    std::vector<std::uint8_t> bytes_;
    std::size_t offset_ = 0;
};

}  // namespace kelvaran::testing
