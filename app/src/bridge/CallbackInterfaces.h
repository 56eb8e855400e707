#pragma once

// How the core calls back into the application: the two sink interfaces, the locked
// tables that keep the application's sinks alive under odd handles while the core
// holds them, the C entry points the core reaches them through, and the proxies that
// stand for sinks living inside the core (even handles).

#include <QByteArray>
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "boundary/BoundaryEvents.h"
#include "bridge/ValueCodec.h"
#include "kelvaran_core.h"

// Receives every core event, from core threads and, for events an operation raises
// itself, on the calling thread before the call returns. Must accept concurrent calls.
class CoreEventSink {
public:
    virtual ~CoreEventSink() = default;
    virtual void onEvent(const CoreEvent& event) = 0;
};

// A sink that keeps events as the core serialised them. The entry hands it the core's bytes
// unread, so an event is neither read nor written again on the core's thread; bytes that
// do not read are this sink's to report when it reads them.
class SerialisedCoreEventSink : public CoreEventSink {
public:
    virtual void onEventBytes(QByteArray bytes) = 0;
};

// Receives one terminal's output on its reader thread, then its exit code once.
class PtyOutputSink {
public:
    virtual ~PtyOutputSink() = default;
    virtual void onOutput(const QByteArray& data) = 0;
    virtual void onExit(std::int32_t exitCode) = 0;
};

// Application objects under the odd handles 1, 3, 5, …, never reused. The lock is held
// for one insert, look-up, clone or removal only, never while a sink method runs.
template <class Interface>
class HandleMap {
public:
    std::uint64_t insert(std::shared_ptr<Interface> object) {
        std::lock_guard lock(mutex_);
        return insertLocked(std::move(object));
    }
    std::shared_ptr<Interface> get(std::uint64_t handle) {
        std::lock_guard lock(mutex_);
        return find(handle)->second;
    }
    std::uint64_t clone(std::uint64_t handle) {
        std::lock_guard lock(mutex_);
        return insertLocked(find(handle)->second);
    }
    std::shared_ptr<Interface> remove(std::uint64_t handle) {
        std::lock_guard lock(mutex_);
        auto found = find(handle);
        auto object = std::move(found->second);
        map_.erase(found);
        return object;
    }

private:
    std::uint64_t insertLocked(std::shared_ptr<Interface> object) {
        const std::uint64_t handle = currentHandle_;
        currentHandle_ += 2;
        map_.emplace(handle, std::move(object));
        return handle;
    }
    auto find(std::uint64_t handle) {
        auto found = map_.find(handle);
        if (found == map_.end()) throw BridgeInternalError(BridgeInternalError::unexpectedStaleHandle);
        return found;
    }

    std::mutex mutex_;
    std::unordered_map<std::uint64_t, std::shared_ptr<Interface>> map_;
    std::uint64_t currentHandle_ = 1;
};

// One table per interface, made on first use and kept for the life of the process.
HandleMap<CoreEventSink>& coreEventSinkHandleMap();
HandleMap<PtyOutputSink>& ptyOutputSinkHandleMap();

// The entry points the binding check registers with the core; never released.
const CoreEventSinkCallbacks* coreEventSinkCallbacks();
const PtyOutputSinkCallbacks* ptyOutputSinkCallbacks();

// A core-side CoreEventSink.
class CoreEventSinkImpl
    : public CoreEventSink,
      public CoreHandleOwner<&kelvaran_core_fn_clone_coreeventsink, &kelvaran_core_fn_free_coreeventsink> {
public:
    using CoreHandleOwner::CoreHandleOwner;
    void onEvent(const CoreEvent& event) override;
};

// A core-side PtyOutputSink.
class PtyOutputSinkImpl
    : public PtyOutputSink,
      public CoreHandleOwner<&kelvaran_core_fn_clone_ptyoutputsink, &kelvaran_core_fn_free_ptyoutputsink> {
public:
    using CoreHandleOwner::CoreHandleOwner;
    void onOutput(const QByteArray& data) override;
    void onExit(std::int32_t exitCode) override;
};

// Sinks cross as handles: lowering an application sink enters it in its table under a
// new odd handle (every time); lowering a core-side proxy gives a clone of its handle.
// Lifting an odd handle takes the object back out of the table; an even one becomes a proxy.
template <>
struct FfiConverter<std::shared_ptr<CoreEventSink>> {
    static std::shared_ptr<CoreEventSink> lift(std::uint64_t handle);
    static std::uint64_t lower(const std::shared_ptr<CoreEventSink>& sink);
};

template <>
struct FfiConverter<std::shared_ptr<PtyOutputSink>> {
    static std::shared_ptr<PtyOutputSink> lift(std::uint64_t handle);
    static std::uint64_t lower(const std::shared_ptr<PtyOutputSink>& sink);
};
