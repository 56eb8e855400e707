/*
 * Holds the range checks that serialised counts, byte runs and case tags pass through, and the
 * whole-buffer forms of texts and core errors. A reader's offset moves only after its check, so a
 * failed take leaves it in place.
 */
#include "bridge/ValueCodec.h"

#include <limits>

qsizetype FfiReader::readCount() {
    const auto count = readInt<std::int32_t>();
    // Checked before anything is allocated for the items.
    if (count < 0 || count > bytes_.size() - offset_) throw BridgeInternalError(BridgeInternalError::bufferOverflow);
    return count;
}

const char* FfiReader::take(qsizetype count) {
    // Comparing with the remainder avoids a sum that could overflow: at offset 8 of 10 bytes, a
    // count of 3 exceeds 2 and throws.
    if (count > bytes_.size() - offset_) throw BridgeInternalError(BridgeInternalError::bufferOverflow);
    const char* at = bytes_.data() + offset_;
    offset_ += count;
    return at;
}

void FfiWriter::writeCount(qsizetype count) {
    if (count > std::numeric_limits<std::int32_t>::max())
        stopOnBridgeFailure("writing a value for the core",
                            QStringLiteral("a count of %1 does not fit the signed 32-bit prefix").arg(count));
    writeInt(static_cast<std::int32_t>(count));
}

int readCaseIndex(FfiReader& reader, int caseCount) {
    const auto tag = reader.readInt<std::int32_t>();
    // With three cases, tags 1 to 3 become 0 to 2, while 0 and 4 throw.
    if (tag < 1 || tag > caseCount) throw BridgeInternalError(BridgeInternalError::unexpectedEnumCase);
    return tag - 1;
}

QString FfiConverter<QString>::lift(CoreBuffer buffer) {
    CoreBufferGuard guard(buffer);
    return QString::fromUtf8(guard.bytes());
}

CoreBuffer FfiConverter<QString>::lower(const QString& value) { return coreBufferFromBytes(value.toUtf8()); }

CoreError liftCoreError(CoreBuffer buffer) { return FfiConverter<CoreError>::lift(buffer); }
