/*
 * Carries events and terminal output from the core into callback tables that the application
 * registers. Both tables sit in atomics shared by all proxies of their kind; a proxy adds only its
 * handle and looks the table up at each call, so registration has to come before the first
 * delivery. Each delivery passes a status for the callback to fill in, and a code other than OK
 * becomes an InternalFailure. The take functions turn an incoming handle into either a new proxy
 * or the sink held in a core cell.
 */
#include "binding/foreign_sinks.hpp"

#include <atomic>
#include <string>

#include "binding/buffer.hpp"
#include "binding/codec.hpp"
#include "binding/shared_object.hpp"

namespace kelvaran::binding {
namespace {

// Just the pointer is stored, so a registered table must stay valid while a proxy can still call
// it or be destroyed.
std::atomic<const CoreEventSinkCallbacks*> core_event_table{nullptr};
std::atomic<const PtyOutputSinkCallbacks*> pty_output_table{nullptr};

template <class Table>
const Table& registered(const std::atomic<const Table*>& table, const char* interface_name) {
    // Pairs with the release store at registration: whoever sees the pointer also sees the table
    // contents written before it.
    const Table* callbacks = table.load(std::memory_order_acquire);
    if (callbacks == nullptr)
        throw InternalFailure(std::string("the ") + interface_name + " callback table is not registered");
    return *callbacks;
}

// Code 0 is the only answer the contract allows; anything else is a broken contract.
void check_callback_status(CoreCallStatus& status) {
    if (status.code == KELVARAN_CORE_CALL_OK) return;
    std::string message;
    // The text is copied before the buffer is released; a null data pointer leaves the message
    // empty.
    if (status.error.data != nullptr) {
        message.assign(reinterpret_cast<const char*>(status.error.data), status.error.length);
        release_buffer(status.error);
    }
    if (status.code == KELVARAN_CORE_CALL_ERROR)
        throw InternalFailure("Callback interface method returned unexpected error");
    throw InternalFailure("Callback interface failure: " + message);
}

template <class Sink>
std::shared_ptr<Sink> take_cell(std::uint64_t handle) {
    // Taking a shared_ptr first keeps the cell alive when the release drops its last handle
    // reference; the sink is read after that.
    auto cell = SharedObject::from_handle<SinkCell<Sink>>(handle);
    SharedObject::release(handle);
    return cell->sink;
}

}  // namespace

void register_core_event_sink_callbacks(const CoreEventSinkCallbacks* callbacks) {
    core_event_table.store(callbacks, std::memory_order_release);
}

void register_pty_output_sink_callbacks(const PtyOutputSinkCallbacks* callbacks) {
    pty_output_table.store(callbacks, std::memory_order_release);
}

const CoreEventSinkCallbacks* core_event_sink_callbacks() { return core_event_table.load(std::memory_order_acquire); }
const PtyOutputSinkCallbacks* pty_output_sink_callbacks() { return pty_output_table.load(std::memory_order_acquire); }

ForeignCoreEventSink::~ForeignCoreEventSink() {
    // A destructor must not throw, so this tests for null where registered() would raise
    // InternalFailure.
    if (const auto* table = core_event_sink_callbacks()) table->free(handle_);
}

void ForeignCoreEventSink::on_event(const CoreEvent& event) {
    const auto& table = registered(core_event_table, "CoreEventSink");
    // Starting from OK with an empty buffer lets a callback that leaves the status untouched count
    // as success.
    CoreCallStatus status{KELVARAN_CORE_CALL_OK, CoreBuffer{0, 0, nullptr}};
    std::uint8_t scratch[8];
    table.on_event(handle_, lower(event), scratch, &status);
    check_callback_status(status);
}

ForeignPtyOutputSink::~ForeignPtyOutputSink() {
    if (const auto* table = pty_output_sink_callbacks()) table->free(handle_);
}

void ForeignPtyOutputSink::on_output(std::span<const std::uint8_t> data) {
    const auto& table = registered(pty_output_table, "PtyOutputSink");
    Writer writer;
    writer.put_count(data.size());
    writer.append(data.data(), data.size());
    CoreCallStatus status{KELVARAN_CORE_CALL_OK, CoreBuffer{0, 0, nullptr}};
    std::uint8_t scratch[8];
    table.on_output(handle_, writer.release(), scratch, &status);
    check_callback_status(status);
}

void ForeignPtyOutputSink::on_exit(std::int32_t exit_code) {
    const auto& table = registered(pty_output_table, "PtyOutputSink");
    CoreCallStatus status{KELVARAN_CORE_CALL_OK, CoreBuffer{0, 0, nullptr}};
    std::uint8_t scratch[8];
    table.on_exit(handle_, exit_code, scratch, &status);
    check_callback_status(status);
}

std::shared_ptr<CoreEventSink> take_core_event_sink(std::uint64_t handle) {
    // Core handles are object addresses and therefore even: 4097 & 1 is 1 and gets a proxy, 4096 &
    // 1 is 0 and goes to take_cell, as does 0, which SharedObject refuses with InternalFailure.
    if (handle & 1) return std::make_shared<ForeignCoreEventSink>(handle);
    return take_cell<CoreEventSink>(handle);
}

std::shared_ptr<PtyOutputSink> take_pty_output_sink(std::uint64_t handle) {
    if (handle & 1) return std::make_shared<ForeignPtyOutputSink>(handle);
    return take_cell<PtyOutputSink>(handle);
}

}  // namespace kelvaran::binding
