#include "binding/shared_object.hpp"

namespace kelvaran::binding {

SharedObject& SharedObject::checked(std::uint64_t handle) {
    if (handle == 0 || (handle & 1) != 0) throw InternalFailure("not a core object handle");
    return *reinterpret_cast<SharedObject*>(handle);
}

std::uint64_t SharedObject::new_reference() {
    std::lock_guard lock(pin_mutex_);
    if (handle_references_.fetch_add(1) == 0) pin_ = shared_from_this();
    return handle();
}

void SharedObject::clone(std::uint64_t handle) {
    // The caller holds a reference, so the count cannot be passing through zero here.
    checked(handle).handle_references_.fetch_add(1, std::memory_order_relaxed);
}

void SharedObject::release(std::uint64_t handle) {
    SharedObject& object = checked(handle);
    std::shared_ptr<SharedObject> last;
    {
        std::lock_guard lock(object.pin_mutex_);
        if (object.handle_references_.fetch_sub(1) == 1) last = std::move(object.pin_);
    }
    // `last` may destroy the object here, after its mutex is unlocked.
}

}  // namespace kelvaran::binding
