#pragma once

#include <QtGlobal>

// The limits of the loopback listener, in bytes unless named otherwise.
struct MCPHTTPLimits {
    qsizetype buffer = 327680;  // everything received on one connection
    qsizetype head = 16384;  // request line and header lines
    qsizetype body = 262144;  // a fixed-length or decoded chunked body
    qsizetype chunkLine = 1024;  // one chunk-size line
    qint64 read = 65536;  // one read from a connection
    int deadlineMs = 15000;  // from acceptance to a complete request
    int bindMs = 3000;  // for the listener to become ready
    // Open at once, room for the local API's waits and long tool calls; at the limit a newcomer
    // takes the place of the oldest connection still reading its request, and is closed when
    // every one was handed on.
    int connections = 256;
};
