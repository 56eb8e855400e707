// Test access to libkelvaran_core through dlopen and the public header only,
// with a small encoder of its own so that the core's codec is checked from outside.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "kelvaran_core.h"

namespace kelvaran::testing {

class CoreLibrary {
public:
    static CoreLibrary& shared() {
        static CoreLibrary library;
        return library;
    }

    template <class Function>
    Function symbol(const std::string& name) const {
        void* address = dlsym(handle_, name.c_str());
        if (address == nullptr) throw std::runtime_error("missing export " + name);
        return reinterpret_cast<Function>(address);
    }

    bool has(const std::string& name) const { return dlsym(handle_, name.c_str()) != nullptr; }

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
        handle_ = dlopen(KELVARAN_CORE_LIBRARY, RTLD_NOW | RTLD_LOCAL);
        if (handle_ == nullptr) throw std::runtime_error(std::string("dlopen failed: ") + dlerror());
    }
    void* handle_ = nullptr;
};

// Builds serialised values byte by byte, independent of the core's own writer.
class Bytes {
public:
    Bytes& u8(std::uint8_t v) { bytes_.push_back(v); return *this; }
    Bytes& i32(std::int32_t v) { return big_endian(static_cast<std::uint32_t>(v), 4); }
    Bytes& u32(std::uint32_t v) { return big_endian(v, 4); }
    Bytes& i64(std::int64_t v) { return big_endian(static_cast<std::uint64_t>(v), 8); }
    Bytes& u64(std::uint64_t v) { return big_endian(v, 8); }
    Bytes& text(const std::string& v) {
        i32(static_cast<std::int32_t>(v.size()));
        bytes_.insert(bytes_.end(), v.begin(), v.end());
        return *this;
    }
    Bytes& none() { return u8(0); }
    Bytes& some_text(const std::string& v) { return u8(1).text(v); }
    Bytes& raw(const std::vector<std::uint8_t>& v) { bytes_.insert(bytes_.end(), v.begin(), v.end()); return *this; }
    const std::vector<std::uint8_t>& get() const { return bytes_; }
    operator const std::vector<std::uint8_t>&() const { return bytes_; }

private:
    Bytes& big_endian(std::uint64_t v, int width) {
        for (int i = width - 1; i >= 0; --i) bytes_.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
        return *this;
    }
    std::vector<std::uint8_t> bytes_;
};

}  // namespace kelvaran::testing
