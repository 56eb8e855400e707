// Feeds arbitrary bytes to the value decoder: every input must either decode
// and re-encode to the same bytes, or fail with a read failure.
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "binding/buffer.hpp"
#include "binding/codec.hpp"
#include "engines/engine_info.hpp"
#include "events/core_event.hpp"
#include "history/records.hpp"
#include "thread/thread_config.hpp"

using namespace kelvaran;
using namespace kelvaran::binding;

namespace {

// Only ReadFailure counts as a proper rejection; any other exception escapes through the entry
// point and stops the fuzzer like a crash.
template <class T>
void decode(std::span<const std::uint8_t> bytes) {
    T value;
    try {
        value = lift<T>(bytes);
    } catch (const ReadFailure&) { return; }
    CoreBuffer again = lower(value);
    // The lengths are compared first, so std::equal never reads past the end of the re-encoded
    // buffer.
    bool same = again.length == bytes.size() && std::equal(bytes.begin(), bytes.end(), again.data);
    release_buffer(again);
    if (!same) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    std::span<const std::uint8_t> bytes(data + 1, size - 1);
    // The first byte picks the type and the rest is the payload: 11 % 8 = 3 decodes a RoutineRun.
    // Renumbering the cases changes what saved inputs exercise. A one-byte input still tests
    // decoding of an empty payload.
    switch (data[0] % 8) {
        case 0: decode<CoreEvent>(bytes); break;
        case 1: decode<ThreadEvent>(bytes); break;
        case 2: decode<ThreadConfig>(bytes); break;
        case 3: decode<RoutineRun>(bytes); break;
        case 4: decode<std::vector<SearchSession>>(bytes); break;
        case 5: decode<AuthStatus>(bytes); break;
        case 6: decode<std::vector<std::uint8_t>>(bytes); break;
        default: decode<CoreError>(bytes); break;
    }
    return 0;
}
