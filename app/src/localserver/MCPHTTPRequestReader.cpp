/*
 * Assembles one HTTP request from whatever pieces a socket delivers and answers each piece with
 * more, request or reject. feed() appends to one buffer, looks for the blank line, has parseHead()
 * fill in the request and choose the body framing, then leaves every later call to readBody(). The
 * body is either counted against its stated length or decoded chunk by chunk, and complete()
 * stores it with its JSON reading. Positions are offsets into the buffer, which is never trimmed.
 * A request or reject is final: the caller feeds nothing after it.
 */
#include "localserver/MCPHTTPRequestReader.h"

#include <QStringDecoder>
#include <limits>

#include "foundation/OutsideJson.h"

namespace {

constexpr QByteArrayView endOfHead = "\r\n\r\n";
constexpr QByteArrayView lineBreak = "\r\n";

bool blank(QChar c) { return c == u'\t' || c.category() == QChar::Separator_Space; }

// Takes digits only, so a sign, a blank or an empty text gives no value.
std::optional<qint64> unsignedDecimal(QStringView text) {
    if (text.isEmpty()) return std::nullopt;
    qint64 value = 0;
    for (QChar c : text) {
        if (c < u'0' || c > u'9') return std::nullopt;
        const int digit = c.unicode() - u'0';
        // Tests before multiplying, so the value cannot overflow: at 922337203685477580 a further
        // 7 gives exactly the qint64 maximum, while an 8 is refused.
        if (value > (std::numeric_limits<qint64>::max() - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

// Reads a chunk size, so "1a" gives 1 * 16 + 10 = 26. A result above the limit means too large,
// and the caller has to compare it.
std::optional<qint64> hexadecimal(QByteArrayView text, qint64 limit) {
    if (text.isEmpty()) return std::nullopt;
    qint64 value = 0;
    for (char c : text) {
        int digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else
            return std::nullopt;
        value = value * 16 + digit;
        // Beyond the limit the size is refused whatever follows; stopping here keeps it in range.
        if (value > limit) return value;
    }
    return value;
}

}  // namespace

MCPHTTPBody MCPHTTPBody::read(QByteArrayView bytes) {
    if (bytes.isEmpty()) return {};
    // Has to come before the parse, so that deeply nested input never reaches the parser.
    if (OutsideJson::nestsDeeper(std::string_view(bytes.data(), size_t(bytes.size())))) return {Kind::tooDeep, nullptr};
    // With exceptions off, malformed text yields a discarded value instead of a throw. The request
    // is still handed on, with the failure recorded in its kind.
    auto value = std::make_shared<nlohmann::json>(nlohmann::json::parse(bytes.begin(), bytes.end(), nullptr, false));
    if (value->is_discarded()) return {Kind::notJson, nullptr};
    return {Kind::json, std::move(value)};
}

QString MCPHTTPRequestReader::trimmedBlanks(QStringView text) {
    qsizetype from = 0, to = text.size();
    while (from < to && blank(text[from])) ++from;
    while (to > from && blank(text[to - 1])) --to;
    return text.sliced(from, to - from).toString();
}

MCPHTTPRequestReader::Step MCPHTTPRequestReader::feed(QByteArrayView bytes, bool peerFinished) {
    buffer_.append(bytes);
    // Counts head, chunk framing and body together, so tiny chunks with long size lines cannot
    // grow the buffer past it even when the decoded body is small.
    if (buffer_.size() > limits_.buffer) return reject(413);
    if (bodyStart_ < 0) {
        // The end of the head may straddle the previous bytes and these.
        const qsizetype end = buffer_.indexOf(endOfHead, std::max<qsizetype>(0, searched_ - 3));
        if (end < 0) {
            // The next search steps back three bytes, one less than the terminator's length. With
            // 10 bytes searched and CR LF CR at 7 to 9, it resumes at 7 and finds the end when the
            // last LF arrives.
            searched_ = buffer_.size();
            if (buffer_.size() > limits_.head) return reject(413);
            return more(peerFinished);
        }
        if (end > limits_.head) return reject(400);
        if (const std::optional<int> status = parseHead(QByteArrayView(buffer_).first(end))) return reject(*status);
        bodyStart_ = end + endOfHead.size();
        chunks_.cursor = bodyStart_;
    }
    return readBody(peerFinished);
}

// Still incomplete: wait for more bytes, or reject with 400 when none will come. A peer that
// closes without sending anything ends here too.
MCPHTTPRequestReader::Step MCPHTTPRequestReader::more(bool peerFinished) const {
    return peerFinished ? reject(400) : Step{};
}

std::optional<int> MCPHTTPRequestReader::parseHead(QByteArrayView head) {
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder.decode(head);
    if (decoder.hasError()) return 400;
    const QStringList lines = text.split(QStringLiteral("\r\n"));
    const QStringList parts = lines.first().split(u' ', Qt::SkipEmptyParts);
    if (parts.size() != 3 || parts[2] != QLatin1String("HTTP/1.1") || !parts[1].startsWith(u'/') ||
        parts[1].startsWith(QLatin1String("//")))
        return 400;
    request_.method = parts[0];
    request_.target = parts[1];
    for (qsizetype index = 1; index < lines.size(); ++index) {
        const QString& line = lines[index];
        const qsizetype colon = line.indexOf(u':');
        if (colon < 0 || line.startsWith(u' ') || line.startsWith(u'\t')) return 400;
        const QString name = line.first(colon).toLower();
        // Names are compared lower-cased, so "Content-Length" and "content-length" count as a
        // repeat. This leaves no choice between two conflicting values.
        if (request_.headers.contains(name)) return 400;
        request_.headers.insert(name, trimmedBlanks(QStringView(line).sliced(colon + 1)));
    }
    if (const auto coding = request_.headers.constFind(QStringLiteral("transfer-encoding"));
        coding != request_.headers.cend()) {
        // Chunked is the one coding accepted, and a length beside it is refused because the two
        // could disagree on where the body ends.
        if (coding->toLower() != QLatin1String("chunked") ||
            request_.headers.contains(QStringLiteral("content-length")))
            return 400;
        chunked_ = true;
        return std::nullopt;
    }
    // Without the header the length is 0, and the request is complete at the blank line.
    const std::optional<qint64> length =
        unsignedDecimal(request_.headers.value(QStringLiteral("content-length"), QStringLiteral("0")));
    if (!length) return 400;
    if (*length > limits_.body) return 413;
    length_ = *length;
    return std::nullopt;
}

MCPHTTPRequestReader::Step MCPHTTPRequestReader::readBody(bool peerFinished) {
    if (chunked_) {
        switch (decodeChunks(buffer_, chunks_, limits_.body, limits_.chunkLine)) {
            case ChunkState::invalid: return reject(400);
            case ChunkState::incomplete: return more(peerFinished);
            case ChunkState::complete: return complete(std::move(chunks_.body));
        }
    }
    // With the body starting at 100 and a length of 20, a buffer of 119 bytes waits, 120 completes
    // and 121 is rejected.
    const qint64 end = bodyStart_ + length_;
    if (buffer_.size() < end) return more(peerFinished);
    // A second request or stray bytes behind the body.
    if (buffer_.size() > end) return reject(400);
    return complete(buffer_.sliced(bodyStart_));
}

MCPHTTPRequestReader::Step MCPHTTPRequestReader::complete(QByteArray body) {
    request_.body = std::move(body);
    request_.json = MCPHTTPBody::read(request_.body);
    return {Step::Kind::request, 0};
}

// Moves the cursor only past chunks that arrived whole, so an incomplete one is read again from
// its size line on the next call. For "5", CR LF, "hello", CR LF from cursor 0, the data starts at
// 3 and the cursor moves to 3 + 5 + 2 = 10.
MCPHTTPRequestReader::ChunkState MCPHTTPRequestReader::decodeChunks(QByteArrayView buffer, Chunks& chunks,
                                                                    qsizetype limit, qsizetype lineLimit) {
    while (true) {
        const qsizetype lineEnd = buffer.indexOf(lineBreak, chunks.cursor);
        // The extra byte allows for a CR whose LF has not arrived: at a line limit of 1024, 1025
        // pending bytes may still be valid and 1026 cannot.
        if (lineEnd < 0) {
            // A size line already past its limit will not become valid.
            return buffer.size() - chunks.cursor > lineLimit + 1 ? ChunkState::invalid : ChunkState::incomplete;
        }
        const QByteArrayView line = buffer.sliced(chunks.cursor, lineEnd - chunks.cursor);
        if (line.size() > lineLimit) return ChunkState::invalid;
        // The decoder decodes only what is read from it.
        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        const QString decoded = decoder.decode(line);
        if (decoder.hasError()) return ChunkState::invalid;
        // Anything from the semicolon on is ignored, though it counts towards the line limit and
        // must be valid UTF-8.
        const qsizetype extension = line.indexOf(';');
        // What the body may still grow by. With 262000 of 262144 bytes stored, 144 remain, so a
        // size of "90" (144) fits and "91" (145) is invalid before its data is awaited.
        const qsizetype room = limit - chunks.body.size();
        const std::optional<qint64> size = hexadecimal(extension < 0 ? line : line.first(extension), room);
        if (!size || *size > room) return ChunkState::invalid;
        const qsizetype dataStart = lineEnd + lineBreak.size();
        if (*size == 0) {
            // Exactly one CR LF ends the body: no trailer fields, nothing behind it.
            if (buffer.size() < dataStart + 2) return ChunkState::incomplete;
            return buffer.size() == dataStart + 2 && buffer.sliced(dataStart) == lineBreak ? ChunkState::complete
                                                                                           : ChunkState::invalid;
        }
        // The size is at most the room left, so this sum cannot overflow. Data is appended only
        // once the CR LF behind it has been checked.
        if (buffer.size() < dataStart + *size + 2) return ChunkState::incomplete;
        if (buffer.sliced(dataStart + *size, 2) != lineBreak) return ChunkState::invalid;
        chunks.body.append(buffer.sliced(dataStart, *size));
        chunks.cursor = dataStart + *size + 2;
    }
}
