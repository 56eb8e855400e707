/*
 * Builds expected byte strings from plain values and records what callback sinks receive, so a
 * test can compare both with literal data. The integer builders share one big-endian routine, and
 * the text and list builders put a 32-bit count from it in front of their content. The two sinks
 * append under a mutex and hand out copies, so a test can read while another thread delivers. Both
 * also keep one shared atomic count of live instances.
 */
#pragma once

// Helpers of the bridge tests: byte builders for golden bytes (written out per case,
// independent of the codec under test) and sinks that record what reaches them.

#include <QByteArray>
#include <QString>
#include <QtEndian>
#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <mutex>
#include <vector>

#include "bridge/CallbackInterfaces.h"

namespace wire {

// QByteArray::fromHex skips characters that are not hex digits, so the digits may be spaced into
// groups.
inline QByteArray hex(const char* digits) { return QByteArray::fromHex(digits); }

template <class Int>
QByteArray bigEndian(Int value) {
    QByteArray bytes(sizeof(Int), '\0');
    qToBigEndian(value, bytes.data());
    return bytes;
}
inline QByteArray u8(std::uint8_t value) { return bigEndian(value); }
inline QByteArray i32(std::int32_t value) { return bigEndian(value); }
inline QByteArray u32(std::uint32_t value) { return bigEndian(value); }
inline QByteArray i64(std::int64_t value) { return bigEndian(value); }
inline QByteArray u64(std::uint64_t value) { return bigEndian(value); }
// The prefix counts UTF-8 bytes, not characters: "é" gives 00 00 00 02 c3 a9, and an empty string
// gives four zero bytes.
inline QByteArray text(const QString& value) {
    const QByteArray utf8 = value.toUtf8();
    return i32(std::int32_t(utf8.size())) + utf8;
}
inline QByteArray none() { return QByteArray(1, '\0'); }
// The 1 byte marks a present value, so some(u8(7)) is 01 07, while none() is a lone 00.
inline QByteArray some(const QByteArray& value) { return QByteArray(1, '\1') + value; }
inline QByteArray list(std::initializer_list<QByteArray> items) {
    QByteArray bytes = i32(std::int32_t(items.size()));
    for (const QByteArray& item : items) bytes += item;
    return bytes;
}
// Unlike list(), adds no count, so it suits fields laid end to end.
inline QByteArray join(std::initializer_list<QByteArray> parts) {
    QByteArray bytes;
    for (const QByteArray& part : parts) bytes += part;
    return bytes;
}

}  // namespace wire

// Counts live sink objects, so a test can tell that every handle was released.
inline std::atomic<int> liveTestSinks{0};

class RecordingEventSink : public CoreEventSink {
public:
    // The mutex member makes the sink non-copyable, so each increment here is matched by one
    // decrement in the destructor.
    RecordingEventSink() { ++liveTestSinks; }
    ~RecordingEventSink() override { --liveTestSinks; }
    void onEvent(const CoreEvent& event) override {
        std::lock_guard lock(mutex_);
        events_.push_back(event);
    }
    std::vector<CoreEvent> events() {
        std::lock_guard lock(mutex_);
        return events_;
    }

private:
    std::mutex mutex_;
    std::vector<CoreEvent> events_;
};

class RecordingOutputSink : public PtyOutputSink {
public:
    RecordingOutputSink() { ++liveTestSinks; }
    ~RecordingOutputSink() override { --liveTestSinks; }
    void onOutput(const QByteArray& data) override {
        std::lock_guard lock(mutex_);
        outputs_.push_back(data);
    }
    void onExit(std::int32_t exitCode) override {
        std::lock_guard lock(mutex_);
        exits_.push_back(exitCode);
    }
    std::vector<QByteArray> outputs() {
        std::lock_guard lock(mutex_);
        return outputs_;
    }
    // Exits are kept apart from outputs, so their order relative to each other is not recorded.
    std::vector<std::int32_t> exits() {
        std::lock_guard lock(mutex_);
        return exits_;
    }

private:
    std::mutex mutex_;
    std::vector<QByteArray> outputs_;
    std::vector<std::int32_t> exits_;
};
