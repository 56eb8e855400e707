/*
 * Keeps a per-thread chain of watches: constructing one makes it current, destroying it brings
 * back the one before, and an observed user message marks only the innermost.
 */
#include "bridge/EchoWatch.h"

#include "boundary/BoundaryEvents.h"
#include "bridge/ValueCodec.h"

namespace {

thread_local EchoWatch* watching = nullptr;

}  // namespace

EchoWatch::EchoWatch() : outer_(std::exchange(watching, this)) {}

// Nested watches must end in reverse order, on their own thread.
EchoWatch::~EchoWatch() { watching = outer_; }

void EchoWatch::observe(QByteArrayView event) {
    if (!watching) return;
    try {
        const CoreEvent read = FfiConverter<CoreEvent>::liftBytes(event);
        const auto* thread = read.get_if<CoreEvent::thread>();
        if (thread && thread->event.is<ThreadEvent::userMessage>()) watching->echoed_ = true;
    } catch (const BridgeInternalError&) {
        // Bytes that do not read are the sink's to report.
    }
}
