/*
 * Carries sink calls across the C boundary in both directions. Calls from the core arrive at the
 * entry functions, which look up the handle, convert the argument and call the application's sink;
 * calls to a core-side sink go through the Impl proxies. An entry holds its own shared_ptr during
 * delivery, so the sink survives even if its handle is freed meanwhile. Failures to find a sink or
 * read an argument travel back in the call status, not as exceptions.
 */
#include "bridge/CallbackInterfaces.h"

#include "bridge/EchoWatch.h"

#include <QtGlobal>
#include <cstdio>

namespace {

// A failure before the sink is reached goes back to the core as code 2 with its text.
void reportFailure(CoreCallStatus* status, const BridgeInternalError& error) {
    // The status carries the text buffer to the core; this side does not free it afterwards.
    status->code = KELVARAN_CORE_CALL_INTERNAL_FAILURE;
    status->error = coreBufferFromBytes(error.errorDescription().toUtf8());
}

// Has no general body, so a further interface needs its own specialisation before the templates
// below can be used with it.
template <class Interface>
HandleMap<Interface>& handleMapOf();
template <>
HandleMap<CoreEventSink>& handleMapOf() {
    return coreEventSinkHandleMap();
}
template <>
HandleMap<PtyOutputSink>& handleMapOf() {
    return ptyOutputSinkHandleMap();
}

// Every type other than CoreEventSink gets the second name, so a third interface needs a change
// here.
template <class Interface>
constexpr const char* kInterfaceName = std::is_same_v<Interface, CoreEventSink> ? "CoreEventSink" : "PtyOutputSink";

// The removed pointer is dropped at the end of the statement, after the table's lock is released.
// If it was the last owner, the sink's destructor runs here, on the thread that called free.
template <class Interface>
void freeEntry(std::uint64_t handle) {
    try {
        handleMapOf<Interface>().remove(handle);
    } catch (const BridgeInternalError&) {
        // A missing handle leaves nothing to release, so it is logged and the process goes on. The
        // flush makes the line appear even when stdout is buffered.
        std::printf("%s: handle %llu was missing in free\n", kInterfaceName<Interface>,
                    static_cast<unsigned long long>(handle));
        std::fflush(stdout);
    }
}

// Adds a second entry for the same object. If 1 is cloned while 3 is the next number, both 1 and 3
// refer to the sink, and each needs its own free.
template <class Interface>
std::uint64_t cloneEntry(std::uint64_t handle) {
    try {
        return handleMapOf<Interface>().clone(handle);
    } catch (const BridgeInternalError&) {
        // This entry has no call status to report through and must return a usable handle, so a
        // missing one ends the process.
        qFatal("%s: handle %llu was missing in clone", kInterfaceName<Interface>,
               static_cast<unsigned long long>(handle));
    }
}

// The sink under `handle`, or null after reporting the failure (the argument's buffer then
// released).
template <class Interface>
std::shared_ptr<Interface> sinkOf(std::uint64_t handle, CoreBufferGuard& buffer, CoreCallStatus* status) {
    try {
        return handleMapOf<Interface>().get(handle);
    } catch (const BridgeInternalError& error) {
        // Callers return at once on null, so the buffer has to be given back here.
        buffer.release();
        reportFailure(status, error);
        return nullptr;
    }
}

// Lifts the argument (releasing its buffer in every case), then calls the sink outside
// the table's lock.
template <class Interface, class Argument, class Deliver>
void deliverLifted(Interface& sink, CoreBufferGuard& buffer, CoreCallStatus* status, Deliver deliver) {
    // Declared outside the try block so that only the conversion is covered: an exception thrown
    // by the sink is not mistaken for an unreadable argument.
    Argument value;
    try {
        value = FfiConverter<Argument>::liftBytes(buffer.bytes());
    } catch (const BridgeInternalError& error) {
        buffer.release();
        reportFailure(status, error);
        return;
    }
    // The converted value is complete by now, so the core's memory is not held while the sink
    // runs.
    buffer.release();
    deliver(sink, value);
}

void onEventEntry(std::uint64_t handle, CoreBuffer event, void*, CoreCallStatus* status) {
    CoreBufferGuard buffer(event);
    const auto sink = sinkOf<CoreEventSink>(handle, buffer, status);
    if (!sink) return;
    // Must come before either branch releases the buffer, since it reads the bytes in place.
    // Events for a stale handle do not get this far.
    EchoWatch::observe(buffer.bytes());
    if (auto* serialised = dynamic_cast<SerialisedCoreEventSink*>(sink.get())) {
        // A deep copy is needed: the view points into the buffer, which is released on the next
        // line.
        QByteArray bytes = buffer.bytes().toByteArray();
        buffer.release();
        serialised->onEventBytes(std::move(bytes));
        return;
    }
    deliverLifted<CoreEventSink, CoreEvent>(*sink, buffer, status,
                                            [](CoreEventSink& to, const CoreEvent& value) { to.onEvent(value); });
}

void onOutputEntry(std::uint64_t handle, CoreBuffer data, void*, CoreCallStatus* status) {
    CoreBufferGuard buffer(data);
    const auto sink = sinkOf<PtyOutputSink>(handle, buffer, status);
    if (!sink) return;
    deliverLifted<PtyOutputSink, QByteArray>(*sink, buffer, status,
                                             [](PtyOutputSink& to, const QByteArray& value) { to.onOutput(value); });
}

void onExitEntry(std::uint64_t handle, std::int32_t exitCode, void*, CoreCallStatus* status) {
    // An exit code brings no buffer, so the look-up is done here and not through sinkOf, which
    // expects one to release.
    std::shared_ptr<PtyOutputSink> sink;
    try {
        sink = ptyOutputSinkHandleMap().get(handle);
    } catch (const BridgeInternalError& error) {
        reportFailure(status, error);
        return;
    }
    sink->onExit(exitCode);
}

// The initialisers are positional: free, clone, then the interface's methods, matching the member
// order of the C struct.
const CoreEventSinkCallbacks kCoreEventSinkCallbacks{&freeEntry<CoreEventSink>, &cloneEntry<CoreEventSink>,
                                                     &onEventEntry};
const PtyOutputSinkCallbacks kPtyOutputSinkCallbacks{&freeEntry<PtyOutputSink>, &cloneEntry<PtyOutputSink>,
                                                     &onOutputEntry, &onExitEntry};

// The lowest bit tells the sides apart. Handle 5 returns the original object and is stale from
// then on, so lifting it twice throws; handle 6 is passed to a new proxy.
template <class Interface, class Impl>
std::shared_ptr<Interface> liftSink(std::uint64_t handle) {
    if (handle & 1) return handleMapOf<Interface>().remove(handle);
    return std::make_shared<Impl>(handle);
}

template <class Interface, class Impl>
std::uint64_t lowerSink(const std::shared_ptr<Interface>& sink) {
    // Without this test a core-side sink would be entered in the application's table, and the
    // core's calls to it would come here only to be sent back.
    if (const auto* coreSide = dynamic_cast<const Impl*>(sink.get())) return coreSide->cloneHandle();
    return handleMapOf<Interface>().insert(sink);
}

}  // namespace

// Never destroyed: the core may free handles from its threads while the process exits.
HandleMap<CoreEventSink>& coreEventSinkHandleMap() {
    static auto* map = new HandleMap<CoreEventSink>;
    return *map;
}

HandleMap<PtyOutputSink>& ptyOutputSinkHandleMap() {
    static auto* map = new HandleMap<PtyOutputSink>;
    return *map;
}

const CoreEventSinkCallbacks* coreEventSinkCallbacks() { return &kCoreEventSinkCallbacks; }
const PtyOutputSinkCallbacks* ptyOutputSinkCallbacks() { return &kPtyOutputSinkCallbacks; }

void CoreEventSinkImpl::onEvent(const CoreEvent& event) {
    orStop([&] {
        makeCoreCall([&](CoreCallStatus* status) {
            // A fresh clone of the handle is passed on each call, while the proxy keeps its own
            // for the next one.
            kelvaran_core_fn_method_coreeventsink_on_event(cloneHandle(), FfiConverter<CoreEvent>::lower(event),
                                                           status);
        });
    });
}

void PtyOutputSinkImpl::onOutput(const QByteArray& data) {
    orStop([&] {
        makeCoreCall([&](CoreCallStatus* status) {
            kelvaran_core_fn_method_ptyoutputsink_on_output(cloneHandle(), FfiConverter<QByteArray>::lower(data),
                                                            status);
        });
    });
}

void PtyOutputSinkImpl::onExit(std::int32_t exitCode) {
    orStop([&] {
        makeCoreCall([&](CoreCallStatus* status) {
            // The code crosses as a plain integer, so there is no argument to lower.
            kelvaran_core_fn_method_ptyoutputsink_on_exit(cloneHandle(), exitCode, status);
        });
    });
}

std::shared_ptr<CoreEventSink> FfiConverter<std::shared_ptr<CoreEventSink>>::lift(std::uint64_t handle) {
    return liftSink<CoreEventSink, CoreEventSinkImpl>(handle);
}

std::uint64_t FfiConverter<std::shared_ptr<CoreEventSink>>::lower(const std::shared_ptr<CoreEventSink>& sink) {
    return lowerSink<CoreEventSink, CoreEventSinkImpl>(sink);
}

std::shared_ptr<PtyOutputSink> FfiConverter<std::shared_ptr<PtyOutputSink>>::lift(std::uint64_t handle) {
    return liftSink<PtyOutputSink, PtyOutputSinkImpl>(handle);
}

std::uint64_t FfiConverter<std::shared_ptr<PtyOutputSink>>::lower(const std::shared_ptr<PtyOutputSink>& sink) {
    return lowerSink<PtyOutputSink, PtyOutputSinkImpl>(sink);
}
