#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>

#include "localserver/MCPHTTPLimits.h"

// A request's body read as JSON where it arrived, on the listener's thread, so the window never
// parses one: its depth is checked by a scan of its bytes before any parse.
struct MCPHTTPBody {
    enum class Kind { empty, json, notJson, tooDeep };
    Kind kind = Kind::empty;
    // The document, when `json`; shared, so the request passes between threads uncopied.
    std::shared_ptr<const nlohmann::json> value;

    static MCPHTTPBody read(QByteArrayView bytes);
};

// One request as the loopback listener read it.
struct MCPHTTPRequest {
    QString method;
    QString target;
    // Names lower-cased, values trimmed of blank characters; each name once.
    QHash<QString, QString> headers;
    QByteArray body;
    MCPHTTPBody json;
};

// Reads exactly one HTTP/1.1 request from the bytes of one connection as they arrive, with a
// fixed-length or chunked body, under the limits. The search for the end of the head and the
// chunk decoding go on where the previous bytes left them, so a request fed one byte at a time
// costs no more than one fed at once.
class MCPHTTPRequestReader {
public:
    struct Step {
        enum class Kind { more, request, reject };
        Kind kind = Kind::more;
        int status = 0;  // of a rejection
    };

    explicit MCPHTTPRequestReader(MCPHTTPLimits limits = {}) : limits_(limits) {}

    // Takes the next bytes; `peerFinished` when the peer sends nothing more (a request still
    // incomplete then is rejected).
    Step feed(QByteArrayView bytes, bool peerFinished);
    // The complete request, once feed answered `request`.
    const MCPHTTPRequest& request() const { return request_; }

    // The text without blank characters (spaces, tabs, other space separators; not line breaks) at its ends.
    static QString trimmedBlanks(QStringView text);

    // A chunked body being decoded: the position of the next size line and the data so far.
    struct Chunks {
        qsizetype cursor = 0;
        QByteArray body;
    };
    enum class ChunkState { incomplete, complete, invalid };
    // Decodes the chunked body that starts at `chunks.cursor` in `buffer`, going on from where the
    // last call stopped; the limit is the largest body.
    static ChunkState decodeChunks(QByteArrayView buffer, Chunks& chunks, qsizetype limit, qsizetype lineLimit);

private:
    Step more(bool peerFinished) const;
    static Step reject(int status) { return {Step::Kind::reject, status}; }
    // Reads the head before the blank line; a status to reject with, or none.
    std::optional<int> parseHead(QByteArrayView head);
    Step readBody(bool peerFinished);
    // The whole body arrived: it is read as JSON here, on the listener's thread.
    Step complete(QByteArray body);

    MCPHTTPLimits limits_;
    QByteArray buffer_;
    qsizetype searched_ = 0;  // bytes already searched for the end of the head
    qsizetype bodyStart_ = -1;  // once the head was read
    bool chunked_ = false;
    qint64 length_ = 0;
    Chunks chunks_;
    MCPHTTPRequest request_;
};
