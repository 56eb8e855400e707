#pragma once

// The application's half of the serialised value layout the core writes and reads:
// big-endian integers, signed 32-bit counts before texts, byte arrays and lists, one
// tag byte before an optional, records as their fields in order, and enums as a
// signed 32-bit tag (declaration position from 1) followed by the case's fields.

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>
#include <cstdint>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

#include "boundary/BoundaryEnums.h"
#include "boundary/BoundaryValue.h"
#include "bridge/CoreCall.h"
#include "bridge/CoreError.h"

// Reads values from borrowed bytes; every read checks what remains first.
class FfiReader {
public:
    explicit FfiReader(QByteArrayView bytes) : bytes_(bytes) {}

    template <class Int>
    Int readInt() {
        static_assert(std::is_integral_v<Int> && (sizeof(Int) == 1 || sizeof(Int) == 4 || sizeof(Int) == 8));
        const char* at = take(sizeof(Int));
        std::make_unsigned_t<Int> value = 0;
        for (std::size_t i = 0; i < sizeof(Int); ++i) value = (value << 8) | static_cast<std::uint8_t>(at[i]);
        return static_cast<Int>(value);
    }
    // A signed 32-bit length or count; a negative one, or one that promises more
    // items than bytes remain (every item takes at least one), is a buffer overflow.
    qsizetype readCount();
    QByteArray readBytes(qsizetype count) {
        const char* at = take(count);
        return QByteArray(at, count);
    }
    QString readText() {
        const qsizetype count = readCount();
        return QString::fromUtf8(take(count), count);
    }

    bool hasRemaining() const { return offset_ < bytes_.size(); }

private:
    const char* take(qsizetype count);

    QByteArrayView bytes_;
    qsizetype offset_ = 0;
};

// Appends values to a growing byte array.
class FfiWriter {
public:
    template <class Int>
    void writeInt(Int value) {
        static_assert(std::is_integral_v<Int> && (sizeof(Int) == 1 || sizeof(Int) == 4 || sizeof(Int) == 8));
        const auto bits = static_cast<std::make_unsigned_t<Int>>(value);
        for (int shift = int(sizeof(Int) - 1) * 8; shift >= 0; shift -= 8)
            bytes_.append(static_cast<char>((bits >> shift) & 0xff));
    }
    // Counts are signed 32-bit on the wire; a larger one cannot be written at all.
    void writeCount(qsizetype count);
    void writeBytes(QByteArrayView bytes) { bytes_.append(bytes); }
    void writeText(const QString& text) {
        const QByteArray utf8 = text.toUtf8();
        writeCount(utf8.size());
        writeBytes(utf8);
    }

    const QByteArray& bytes() const { return bytes_; }

private:
    QByteArray bytes_;
};

// A case tag of an enum with `caseCount` cases, from 0.
int readCaseIndex(FfiReader& reader, int caseCount);

template <class T>
struct FfiConverter;

// Values that cross as one whole buffer: lift reads exactly one value and releases
// the buffer (also when the read fails); lower hands the bytes to a new core buffer.
template <class T>
struct FfiConverterCoreBuffer {
    static T liftBytes(QByteArrayView bytes) {
        FfiReader reader(bytes);
        T value = FfiConverter<T>::read(reader);
        if (reader.hasRemaining()) throw BridgeInternalError(BridgeInternalError::incompleteData);
        return value;
    }
    static T lift(CoreBuffer buffer) {
        CoreBufferGuard guard(buffer);
        T value = liftBytes(guard.bytes());
        guard.release();
        return value;
    }
    static QByteArray lowerBytes(const T& value) {
        FfiWriter writer;
        FfiConverter<T>::write(value, writer);
        return writer.bytes();
    }
    static CoreBuffer lower(const T& value) { return coreBufferFromBytes(lowerBytes(value)); }
};

template <class T>
struct FfiConverter : FfiConverterCoreBuffer<T> {
    static T read(FfiReader& reader) {
        if constexpr (std::is_same_v<T, bool>) {
            return reader.readInt<std::uint8_t>() != 0;
        } else if constexpr (std::is_integral_v<T>) {
            return reader.readInt<T>();
        } else if constexpr (BoundaryPlainEnum<T>) {
            return static_cast<T>(readCaseIndex(reader, BoundaryEnumTraits<T>::caseCount));
        } else if constexpr (BoundaryTagged<T>) {
            constexpr auto caseCount = std::variant_size_v<typename T::Value>;
            const int index = readCaseIndex(reader, int(caseCount));
            return readCase(reader, std::size_t(index), std::make_index_sequence<caseCount>{});
        } else {
            static_assert(BoundaryRecord<T>, "no serialised form for this type");
            T value{};
            std::apply([&](auto&... field) { ((field = readField(reader, field)), ...); }, value.fields());
            return value;
        }
    }

    static void write(const T& value, FfiWriter& writer) {
        if constexpr (std::is_same_v<T, bool>) {
            writer.writeInt<std::uint8_t>(value ? 1 : 0);
        } else if constexpr (std::is_integral_v<T>) {
            writer.writeInt(value);
        } else if constexpr (BoundaryPlainEnum<T>) {
            writer.writeInt(static_cast<std::int32_t>(value) + 1);
        } else if constexpr (BoundaryTagged<T>) {
            writer.writeInt(static_cast<std::int32_t>(value.value.index()) + 1);
            std::visit([&](const auto& payload) { writeFields(payload, writer); }, value.value);
        } else {
            static_assert(BoundaryRecord<T>, "no serialised form for this type");
            writeFields(value, writer);
        }
    }

private:
    template <class Field>
    static Field readField(FfiReader& reader, const Field&) {
        return FfiConverter<Field>::read(reader);
    }

    template <class Record>
    static void writeFields(const Record& record, FfiWriter& writer) {
        std::apply(
            [&](const auto&... field) {
                (FfiConverter<std::remove_cvref_t<decltype(field)>>::write(field, writer), ...);
            },
            record.fields());
    }

    template <std::size_t... I>
    static T readCase(FfiReader& reader, std::size_t index, std::index_sequence<I...>) {
        T value;
        ((index == I ? (value = T(FfiConverter<std::variant_alternative_t<I, typename T::Value>>::read(reader)), true)
                     : false) ||
         ...);
        return value;
    }
};

// Texts: inside a buffer a count and the UTF-8 bytes; as a whole argument or result,
// the bare UTF-8 bytes. Invalid UTF-8 reads with U+FFFD in place of the bad bytes.
template <>
struct FfiConverter<QString> {
    static QString read(FfiReader& reader) { return reader.readText(); }
    static void write(const QString& value, FfiWriter& writer) { writer.writeText(value); }
    static QString lift(CoreBuffer buffer);
    static CoreBuffer lower(const QString& value);
};

// Byte arrays: a count and the bytes, also as a whole buffer.
template <>
struct FfiConverter<QByteArray> : FfiConverterCoreBuffer<QByteArray> {
    static QByteArray read(FfiReader& reader) { return reader.readBytes(reader.readCount()); }
    static void write(const QByteArray& value, FfiWriter& writer) {
        writer.writeCount(value.size());
        writer.writeBytes(value);
    }
};

template <class T>
struct FfiConverter<std::optional<T>> : FfiConverterCoreBuffer<std::optional<T>> {
    static std::optional<T> read(FfiReader& reader) {
        switch (reader.readInt<std::uint8_t>()) {
            case 0: return std::nullopt;
            case 1: return FfiConverter<T>::read(reader);
            default: throw BridgeInternalError(BridgeInternalError::unexpectedOptionalTag);
        }
    }
    static void write(const std::optional<T>& value, FfiWriter& writer) {
        writer.writeInt<std::uint8_t>(value ? 1 : 0);
        if (value) FfiConverter<T>::write(*value, writer);
    }
};

template <class T>
struct FfiConverter<QList<T>> : FfiConverterCoreBuffer<QList<T>> {
    static QList<T> read(FfiReader& reader) {
        const qsizetype count = reader.readCount();
        QList<T> items;
        items.reserve(count);
        for (qsizetype i = 0; i < count; ++i) items.append(FfiConverter<T>::read(reader));
        return items;
    }
    static void write(const QList<T>& items, FfiWriter& writer) {
        writer.writeCount(items.size());
        for (const T& item : items) FfiConverter<T>::write(item, writer);
    }
};

template <>
struct FfiConverter<Engine> : FfiConverterCoreBuffer<Engine> {
    static Engine read(FfiReader& reader) {
        const auto kind = static_cast<Engine::Case>(readCaseIndex(reader, Engine::caseCount));
        return kind == Engine::other ? Engine(kind, reader.readText()) : Engine(kind);
    }
    static void write(const Engine& value, FfiWriter& writer) {
        writer.writeInt(static_cast<std::int32_t>(value.kind) + 1);
        if (value.kind == Engine::other) writer.writeText(value.binary);
    }
};

template <>
struct FfiConverter<CoreError> : FfiConverterCoreBuffer<CoreError> {
    static CoreError read(FfiReader& reader) {
        const auto kind = static_cast<CoreError::Case>(readCaseIndex(reader, CoreError::caseCount));
        return CoreError{kind, reader.readText()};
    }
    static void write(const CoreError& value, FfiWriter& writer) {
        writer.writeInt(static_cast<std::int32_t>(value.kind) + 1);
        writer.writeText(value.text);
    }
};

// The error handler of every operation declared to fail.
CoreError liftCoreError(CoreBuffer buffer);
