// The callback interface that receives one terminal's output and exit.
#pragma once

#include <cstdint>
#include <span>

namespace kelvaran {

class PtyOutputSink {
public:
    virtual ~PtyOutputSink() = default;
    virtual void on_output(std::span<const std::uint8_t> data) = 0;
    virtual void on_exit(std::int32_t exit_code) = 0;
};

}  // namespace kelvaran
