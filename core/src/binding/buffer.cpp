/*
 * Allocates, checks and frees the memory behind CoreBuffer with the C allocator. The creating
 * functions all go through allocate_buffer, so an empty buffer has one form: null data with zero
 * length and capacity. Whatever is made here must end in release_buffer.
 */
#include "binding/buffer.hpp"

#include <cstdlib>
#include <cstring>
#include <new>

#include "binding/failures.hpp"

namespace kelvaran::binding {

void check_buffer(const CoreBuffer& buffer) {
    if (buffer.data == nullptr && (buffer.length != 0 || buffer.capacity != 0))
        throw InternalFailure("malformed buffer: no data but a length or capacity");
    if (buffer.length > buffer.capacity) throw InternalFailure("malformed buffer: length above capacity");
}

CoreBuffer allocate_buffer(std::uint64_t size) {
    if (size >= kMaxBufferSize) throw InternalFailure("buffer size cannot be represented");
    if (size == 0) return CoreBuffer{0, 0, nullptr};
    // Zero-filled, since length already equals capacity and the caller may read every byte at
    // once.
    auto* data = static_cast<std::uint8_t*>(std::calloc(static_cast<std::size_t>(size), 1));
    if (data == nullptr) throw InternalFailure("out of memory allocating a buffer");
    return CoreBuffer{size, size, data};
}

CoreBuffer buffer_from_bytes(std::span<const std::uint8_t> bytes) {
    CoreBuffer buffer = allocate_buffer(bytes.size());
    if (!bytes.empty()) std::memcpy(buffer.data, bytes.data(), bytes.size());
    return buffer;
}

CoreBuffer buffer_from_text(std::string_view text) {
    return buffer_from_bytes({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

void release_buffer(CoreBuffer& buffer) {
    std::free(buffer.data);
    // Clearing the fields makes a second release of the same object free null, which does nothing.
    buffer = CoreBuffer{0, 0, nullptr};
}

}  // namespace kelvaran::binding
