// Core objects handed to the application as counted handles. The handle is the
// object's address (even, never 0) and stays the same for every reference;
// while the application holds references the object pins itself alive.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "binding/failures.hpp"

namespace kelvaran::binding {

class SharedObject : public std::enable_shared_from_this<SharedObject> {
public:
    virtual ~SharedObject() = default;

    std::uint64_t handle() const { return reinterpret_cast<std::uint64_t>(this); }

    // A new counted reference for the caller (an object result).
    std::uint64_t new_reference();

    static void clone(std::uint64_t handle);
    static void release(std::uint64_t handle);

    // The object a handle names, checked to be a T; the handle's reference stays where it is.
    template <class T>
    static std::shared_ptr<T> from_handle(std::uint64_t handle) {
        auto object = std::dynamic_pointer_cast<T>(checked(handle).shared_from_this());
        if (!object) throw InternalFailure("handle names an object of another kind");
        return object;
    }

private:
    static SharedObject& checked(std::uint64_t handle);

    std::atomic<std::int64_t> handle_references_{0};
    std::mutex pin_mutex_;
    std::shared_ptr<SharedObject> pin_;
};

// Holds the reference that one handle carries into a call and gives it up when the call ends.
template <class T>
class HandleReference {
public:
    explicit HandleReference(std::uint64_t handle) : handle_(handle), object_(SharedObject::from_handle<T>(handle)) {}
    HandleReference(const HandleReference&) = delete;
    HandleReference& operator=(const HandleReference&) = delete;
    ~HandleReference() { SharedObject::release(handle_); }

    T& operator*() const { return *object_; }
    T* operator->() const { return object_.get(); }
    const std::shared_ptr<T>& shared() const { return object_; }

private:
    std::uint64_t handle_;
    std::shared_ptr<T> object_;
};

// A core-side implementation of a callback interface, passed by an even handle.
template <class Sink>
class SinkCell : public SharedObject {
public:
    explicit SinkCell(std::shared_ptr<Sink> sink) : sink(std::move(sink)) {}
    std::shared_ptr<Sink> sink;
};

}  // namespace kelvaran::binding
