// Proxies for the application's callback objects, and the registered tables.
#pragma once

#include <cstdint>
#include <memory>

#include "events/core_event_sink.hpp"
#include "kelvaran_core.h"
#include "pty/pty_output_sink.hpp"

namespace kelvaran::binding {

void register_core_event_sink_callbacks(const CoreEventSinkCallbacks* callbacks);
void register_pty_output_sink_callbacks(const PtyOutputSinkCallbacks* callbacks);
const CoreEventSinkCallbacks* core_event_sink_callbacks();
const PtyOutputSinkCallbacks* pty_output_sink_callbacks();

// Owns one application handle; releasing the proxy calls the table's `free` once.
class ForeignCoreEventSink : public CoreEventSink {
public:
    explicit ForeignCoreEventSink(std::uint64_t handle) : handle_(handle) {}
    ~ForeignCoreEventSink() override;
    void on_event(const CoreEvent& event) override;

private:
    std::uint64_t handle_;
};

class ForeignPtyOutputSink : public PtyOutputSink {
public:
    explicit ForeignPtyOutputSink(std::uint64_t handle) : handle_(handle) {}
    ~ForeignPtyOutputSink() override;
    void on_output(std::span<const std::uint8_t> data) override;
    void on_exit(std::int32_t exit_code) override;

private:
    std::uint64_t handle_;
};

// A callback argument: odd handles become proxies; even ones are core-side sink cells
// whose reference is consumed.
std::shared_ptr<CoreEventSink> take_core_event_sink(std::uint64_t handle);
std::shared_ptr<PtyOutputSink> take_pty_output_sink(std::uint64_t handle);

}  // namespace kelvaran::binding
