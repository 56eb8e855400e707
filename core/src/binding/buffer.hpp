// Ownership of CoreBuffer memory on the core's side.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "kelvaran_core.h"

namespace kelvaran::binding {

// Sizes of 2^63 bytes or more cannot be represented in a buffer.
inline constexpr std::uint64_t kMaxBufferSize = std::uint64_t{1} << 63;

// Throws InternalFailure when the fields cannot describe a buffer the core made.
void check_buffer(const CoreBuffer& buffer);

CoreBuffer allocate_buffer(std::uint64_t size);
CoreBuffer buffer_from_bytes(std::span<const std::uint8_t> bytes);
CoreBuffer buffer_from_text(std::string_view text);
void release_buffer(CoreBuffer& buffer);

inline std::span<const std::uint8_t> bytes_of(const CoreBuffer& buffer) {
    return {buffer.data, static_cast<std::size_t>(buffer.length)};
}

// Takes ownership of a buffer passed to the core and releases it on every path.
class OwnedBuffer {
public:
    explicit OwnedBuffer(CoreBuffer buffer) : buffer_(buffer) {}
    OwnedBuffer(const OwnedBuffer&) = delete;
    OwnedBuffer& operator=(const OwnedBuffer&) = delete;
    ~OwnedBuffer() { release_buffer(buffer_); }

    const CoreBuffer& get() const { return buffer_; }

private:
    CoreBuffer buffer_;
};

}  // namespace kelvaran::binding
