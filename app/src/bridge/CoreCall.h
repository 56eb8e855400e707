#pragma once

// The one way into the core library: every exported call goes through makeCoreCall,
// whose call status becomes a result, a thrown error or a fatal stop.

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <cstdint>
#include <exception>
#include <type_traits>
#include <utility>

#include "bridge/BindingCheck.h"
#include "bridge/CoreError.h"
#include "kelvaran_core.h"

// A failure of the bridge itself rather than of the operation.
class BridgeInternalError : public std::exception {
public:
    enum Case {
        corePanic,
        bufferOverflow,
        incompleteData,
        unexpectedOptionalTag,
        unexpectedEnumCase,
        unexpectedNullPointer,
        unexpectedCallStatusCode,
        unexpectedCallError,
        unexpectedStaleHandle,
    };

    explicit BridgeInternalError(Case kind);
    static BridgeInternalError panic(const QString& message);

    Case kind() const { return kind_; }
    // The text the error displays; for corePanic, the core's message.
    QString errorDescription() const { return description_; }
    const char* what() const noexcept override { return utf8_.constData(); }

private:
    BridgeInternalError(Case kind, QString description);

    Case kind_;
    QString description_;
    QByteArray utf8_;
};

// Reads a CoreError from a whole error buffer and releases the buffer.
using CoreErrorHandler = CoreError (*)(CoreBuffer);

// Returns for code 0; otherwise throws CoreError or BridgeInternalError, or stops the application.
void checkCallStatus(CoreCallStatus& status, CoreErrorHandler errorHandler);

// Runs one exported call with a fresh status. `call` takes the status's address and
// returns the export's raw result; lifting that result is the caller's next step.
template <class Call>
auto makeCoreCall(Call&& call, CoreErrorHandler errorHandler = nullptr) {
    BindingCheck::ensureCoreInitialized();
    CoreCallStatus status{KELVARAN_CORE_CALL_OK, CoreBuffer{0, 0, nullptr}};
    if constexpr (std::is_void_v<decltype(call(&status))>) {
        call(&status);
        checkCallStatus(status, errorHandler);
    } else {
        auto result = call(&status);
        checkCallStatus(status, errorHandler);
        return result;
    }
}

// Stops the application with a message naming `what` failed and why.
[[noreturn]] void stopOnBridgeFailure(const char* what, const QString& reason);

// Releases a buffer the core made; a failure stops the application.
void deallocate(CoreBuffer buffer);

// A new core buffer holding a copy of the bytes; a failure stops the application.
CoreBuffer coreBufferFromBytes(QByteArrayView bytes);

// Object and sink handles: a new counted reference of the same object, and the release
// of one reference (handle 0 holds nothing and is skipped). A failure stops the application.
using CoreHandleClone = std::uint64_t (*)(std::uint64_t, CoreCallStatus*);
using CoreHandleFree = void (*)(std::uint64_t, CoreCallStatus*);
std::uint64_t cloneCoreHandle(CoreHandleClone clone, std::uint64_t handle);
void freeCoreHandle(CoreHandleFree free, std::uint64_t handle);

// Owns one counted reference of a core object or core-side sink and hands every call a
// fresh clone, which the core releases when the call ends; the own reference goes with
// the owner. Proxies derive from it and are shared through std::shared_ptr.
template <CoreHandleClone Clone, CoreHandleFree Free>
class CoreHandleOwner {
public:
    // An owner without an object: releases nothing and must never reach the core.
    struct NoHandle {};

    // Takes over one reference the core returned.
    explicit CoreHandleOwner(std::uint64_t unsafeFromHandle) : handle_(unsafeFromHandle) {}
    explicit CoreHandleOwner(NoHandle) {}
    CoreHandleOwner(const CoreHandleOwner&) = delete;
    CoreHandleOwner& operator=(const CoreHandleOwner&) = delete;
    ~CoreHandleOwner() { freeCoreHandle(Free, handle_); }

    std::uint64_t cloneHandle() const { return cloneCoreHandle(Clone, handle_); }

private:
    const std::uint64_t handle_ = 0;
};

// Owns a core buffer until it is released, explicitly or at the end of the scope.
class CoreBufferGuard {
public:
    explicit CoreBufferGuard(CoreBuffer buffer) : buffer_(buffer) {}
    CoreBufferGuard(const CoreBufferGuard&) = delete;
    CoreBufferGuard& operator=(const CoreBufferGuard&) = delete;
    ~CoreBufferGuard() { release(); }

    QByteArrayView bytes() const {
        return buffer_.data ? QByteArrayView(buffer_.data, qsizetype(buffer_.length)) : QByteArrayView();
    }
    void release() {
        if (released_) return;
        released_ = true;
        deallocate(buffer_);
    }

private:
    CoreBuffer buffer_;
    bool released_ = false;
};

// For operations that cannot fail: any error of the call or of lifting its result
// stops the application, with a message naming `what` failed.
template <class Operation>
auto orStop(Operation&& operation, const char* what = "a core call that cannot fail") -> decltype(operation()) {
    try {
        return operation();
    } catch (const BridgeInternalError& error) {
        stopOnBridgeFailure(what, error.errorDescription());
    } catch (const CoreError& error) { stopOnBridgeFailure(what, error.description()); }
}
