/*
 * Serialises a crash event to JSON and wraps it in the envelope that is posted. toJson() builds
 * the event object, with small helpers for frames, stacks and images, and envelope() puts two
 * header lines before its compact text. Optional values that are unset leave their key out, so a
 * reader can tell "not known" from zero or false.
 */
#include "diagnostics/CrashEvent.h"

#include <QJsonDocument>
#include <QUuid>

namespace {

// Hex text, so 4096 becomes "0x1000"; as a plain number, a reader that holds numbers as doubles
// could lose digits above 2^53.
QString address(quint64 value) { return QStringLiteral("0x") + QString::number(value, 16); }

// Converting to UTC first makes the text independent of the time zone the value was held in.
QString timeText(const QDateTime& time) { return time.toUTC().toString(Qt::ISODateWithMs); }

// Tests whether a value is set, not what it is: `inApp` set to false and a line number of 0 are
// both written. A frame with nothing set becomes an empty object and still keeps its place in the
// stack.
QJsonObject frameJson(const CrashFrame& frame) {
    QJsonObject json;
    if (frame.instructionAddress) json[QStringLiteral("instruction_addr")] = address(*frame.instructionAddress);
    if (frame.imageAddress) json[QStringLiteral("image_addr")] = address(*frame.imageAddress);
    if (frame.symbolAddress) json[QStringLiteral("symbol_addr")] = address(*frame.symbolAddress);
    if (frame.inApp) json[QStringLiteral("in_app")] = *frame.inApp;
    if (frame.package) json[QStringLiteral("package")] = *frame.package;
    if (frame.function) json[QStringLiteral("function")] = *frame.function;
    if (frame.fileName) json[QStringLiteral("filename")] = *frame.fileName;
    if (frame.lineNumber) json[QStringLiteral("lineno")] = *frame.lineNumber;
    return json;
}

// Writes both keys even when they are empty and keeps the frames in the order given, so the caller
// must supply them oldest call first.
QJsonObject stackJson(const CrashStackTrace& stack) {
    QJsonArray frames;
    for (const CrashFrame& frame : stack.frames) frames.append(frameJson(frame));
    QJsonObject registers;
    for (auto entry = stack.registers.begin(); entry != stack.registers.end(); ++entry)
        registers[entry.key()] = entry.value();
    return {{QStringLiteral("frames"), frames}, {QStringLiteral("registers"), registers}};
}

// Addresses are written as text but the size as a signed number, because QJsonValue has no
// unsigned 64-bit form.
QJsonObject imageJson(const CrashImage& image) {
    QJsonObject json{{QStringLiteral("type"), image.type},
                     {QStringLiteral("debug_id"), image.debugId},
                     {QStringLiteral("image_addr"), address(image.imageAddress)},
                     {QStringLiteral("image_size"), static_cast<qint64>(image.imageSize)},
                     {QStringLiteral("image_vmaddr"), address(image.imageVmAddress)}};
    if (!image.codeId.isEmpty()) json[QStringLiteral("code_id")] = image.codeId;
    if (image.codeFile) json[QStringLiteral("code_file")] = *image.codeFile;
    return json;
}

}  // namespace

// Emptiness is judged in two ways. Plain strings, objects and `threads` are left out when empty,
// while the optional fields are left out only when unset: an empty but set `tags` gives an empty
// object, and an empty but set `exceptions` gives an empty "values" list. The id, level, platform
// and breadcrumbs are written regardless.
QJsonObject CrashEvent::toJson() const {
    QJsonObject json{{QStringLiteral("event_id"), eventId},
                     {QStringLiteral("level"), level},
                     {QStringLiteral("platform"), platform},
                     {QStringLiteral("breadcrumbs"), QJsonObject{{QStringLiteral("values"), breadcrumbs}}}};
    if (timestamp) json[QStringLiteral("timestamp")] = timeText(*timestamp);
    if (!release.isEmpty()) json[QStringLiteral("release")] = release;
    if (!distribution.isEmpty()) json[QStringLiteral("dist")] = distribution;
    if (message) json[QStringLiteral("message")] = QJsonObject{{QStringLiteral("formatted"), *message}};
    if (!user.isEmpty()) json[QStringLiteral("user")] = user;
    if (!extra.isEmpty()) json[QStringLiteral("extra")] = extra;
    if (!contexts.isEmpty()) json[QStringLiteral("contexts")] = contexts;
    if (tags) {
        QJsonObject tagJson;
        for (auto entry = tags->begin(); entry != tags->end(); ++entry) tagJson[entry.key()] = entry.value();
        json[QStringLiteral("tags")] = tagJson;
    }
    if (stackTrace) json[QStringLiteral("stacktrace")] = stackJson(*stackTrace);
    if (!threads.isEmpty()) {
        QJsonArray values;
        for (const CrashThread& thread : threads) {
            QJsonObject threadJson;
            if (thread.name) threadJson[QStringLiteral("name")] = *thread.name;
            if (thread.stackTrace) threadJson[QStringLiteral("stacktrace")] = stackJson(*thread.stackTrace);
            // A thread with neither name nor stack is still added, as an empty object, so
            // positions match `threads`.
            values.append(threadJson);
        }
        json[QStringLiteral("threads")] = QJsonObject{{QStringLiteral("values"), values}};
    }
    if (exceptions) {
        QJsonArray values;
        for (const CrashException& exception : *exceptions) {
            QJsonObject exceptionJson{{QStringLiteral("type"), exception.type},
                                      {QStringLiteral("value"), exception.value}};
            if (exception.stackTrace) exceptionJson[QStringLiteral("stacktrace")] = stackJson(*exception.stackTrace);
            values.append(exceptionJson);
        }
        json[QStringLiteral("exception")] = QJsonObject{{QStringLiteral("values"), values}};
    }
    if (debugImages) {
        QJsonArray images;
        for (const CrashImage& image : *debugImages) images.append(imageJson(image));
        json[QStringLiteral("debug_meta")] = QJsonObject{{QStringLiteral("images"), images}};
    }
    return json;
}

// Three lines: the envelope header, the item header and the event. Compact output matters because
// the line break is the separator, and indented JSON would break the headers apart. "length"
// counts the UTF-8 bytes of the body without the closing line break, so a body of `{}` has length
// 2.
QByteArray CrashEvent::envelope(const QDateTime& sentAt) const {
    const QByteArray body = QJsonDocument(toJson()).toJson(QJsonDocument::Compact);
    const QJsonObject header{{QStringLiteral("event_id"), eventId}, {QStringLiteral("sent_at"), timeText(sentAt)}};
    const QJsonObject item{{QStringLiteral("type"), QStringLiteral("event")},
                           {QStringLiteral("length"), static_cast<qint64>(body.size())}};
    return QJsonDocument(header).toJson(QJsonDocument::Compact) + '\n' +
           QJsonDocument(item).toJson(QJsonDocument::Compact) + '\n' + body + '\n';
}

// The Id128 form drops the braces and dashes, which leaves the 32 hex digits `eventId` requires.
QString CrashEvent::newEventId() { return QUuid::createUuid().toString(QUuid::Id128); }
