/*
 * Translates the status a core call leaves behind into a normal return, an exception or a fatal
 * stop, and wraps the basic core operations on buffers and handles. Error text arrives in a core
 * buffer, so checkCallStatus has to copy what it needs and release that buffer before throwing.
 * The buffer and handle helpers send their calls through makeCoreCall inside orStop, with a phrase
 * naming the operation, so their callers have no failure to handle.
 */
#include "bridge/CoreCall.h"

#include <QtGlobal>
#include <limits>

namespace {

QString textOf(BridgeInternalError::Case kind) {
    switch (kind) {
        case BridgeInternalError::corePanic: return QStringLiteral("The core library panicked");
        case BridgeInternalError::bufferOverflow:
            return QStringLiteral("Reading the requested value would read past the end of the buffer");
        case BridgeInternalError::incompleteData:
            return QStringLiteral("The buffer still has data after lifting its containing value");
        case BridgeInternalError::unexpectedOptionalTag:
            return QStringLiteral("Unexpected optional tag; should be 0 or 1");
        case BridgeInternalError::unexpectedEnumCase: return QStringLiteral("Raw enum value doesn't match any cases");
        case BridgeInternalError::unexpectedNullPointer: return QStringLiteral("Raw pointer value was null");
        case BridgeInternalError::unexpectedCallStatusCode:
            return QStringLiteral("The core library answered with an unexpected call status code");
        case BridgeInternalError::unexpectedCallError: return QStringLiteral("CALL_ERROR but no errorClass specified");
        case BridgeInternalError::unexpectedStaleHandle:
            return QStringLiteral("The object in the handle map has been dropped already");
    }
    // A kind without a branch above would end here, which is undefined behaviour, so every new
    // Case needs its text in this switch.
    Q_UNREACHABLE();
}

}  // namespace

BridgeInternalError::BridgeInternalError(Case kind) : BridgeInternalError(kind, textOf(kind)) {}

// utf8_ is built from the stored description_, not from the moved-from parameter, which relies on
// description_ being declared before utf8_ in the class.
BridgeInternalError::BridgeInternalError(Case kind, QString description)
    : kind_(kind), description_(std::move(description)), utf8_(description_.toUtf8()) {}

// Keeps the given text while the kind stays corePanic, so code that looks at the kind treats it
// like a panic without a message.
BridgeInternalError BridgeInternalError::panic(const QString& message) { return {corePanic, message}; }

void checkCallStatus(CoreCallStatus& status, CoreErrorHandler errorHandler) {
    switch (status.code) {
        case KELVARAN_CORE_CALL_OK: return;
        case KELVARAN_CORE_CALL_ERROR:
            // The handler is given the raw error buffer, and this function does not touch it
            // again. Without a handler nobody would read it, so it is freed before the throw.
            if (errorHandler) throw errorHandler(status.error);
            deallocate(status.error);
            throw BridgeInternalError(BridgeInternalError::unexpectedCallError);
        case KELVARAN_CORE_CALL_INTERNAL_FAILURE: {
            CoreBufferGuard message(status.error);
            // With no text from the core, the fixed description of corePanic is used.
            if (message.bytes().isEmpty()) {
                message.release();
                throw BridgeInternalError(BridgeInternalError::corePanic);
            }
            // Copied into a QString first, because bytes() refers to memory that the next line
            // gives back.
            const QString text = QString::fromUtf8(message.bytes());
            message.release();
            throw BridgeInternalError::panic(text);
        }
        case 3: qFatal("Cancellation not supported yet");
        default: throw BridgeInternalError(BridgeInternalError::unexpectedCallStatusCode);
    }
}

void stopOnBridgeFailure(const char* what, const QString& reason) {
    qFatal("Unexpected failure of %s: %s", what, qUtf8Printable(reason));
}

void deallocate(CoreBuffer buffer) {
    // Freeing is itself a core call with its own status. The buffer is passed by value, so the
    // caller's copy still holds the old pointer and must not be used again.
    orStop([&] { makeCoreCall([&](CoreCallStatus* status) { kelvaran_core_buffer_free(buffer, status); }); },
           "releasing a core buffer");
}

CoreBuffer coreBufferFromBytes(QByteArrayView bytes) {
    // A ByteView counts in signed 32 bits; nothing the application passes comes near that.
    if (bytes.size() > std::numeric_limits<std::int32_t>::max())
        stopOnBridgeFailure("making a core buffer",
                            QStringLiteral("%1 bytes do not fit a byte view").arg(bytes.size()));
    // The check above makes this narrowing exact: 2147483647 bytes still pass, one more stops the
    // application. The view only borrows the caller's bytes, which must stay valid until the core
    // call returns.
    const ByteView view{static_cast<std::int32_t>(bytes.size()), reinterpret_cast<const std::uint8_t*>(bytes.data())};
    return orStop(
        [&] {
            return makeCoreCall([&](CoreCallStatus* status) { return kelvaran_core_buffer_from_bytes(view, status); });
        },
        "making a core buffer");
}

// The result is a handle of its own and needs its own freeCoreHandle; releasing the original does
// not replace that.
std::uint64_t cloneCoreHandle(CoreHandleClone clone, std::uint64_t handle) {
    return orStop([&] { return makeCoreCall([&](CoreCallStatus* status) { return clone(handle, status); }); },
                  "cloning a core handle");
}

void freeCoreHandle(CoreHandleFree free, std::uint64_t handle) {
    // Zero counts as holding nothing, so releasing it makes no core call.
    if (handle == 0) return;
    orStop([&] { makeCoreCall([&](CoreCallStatus* status) { free(handle, status); }); }, "releasing a core handle");
}
