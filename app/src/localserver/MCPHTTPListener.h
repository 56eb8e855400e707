#pragma once

#include <QObject>
#include <atomic>
#include <functional>
#include <memory>

#include "localserver/MCPHTTPLimits.h"
#include "localserver/MCPHTTPReply.h"
#include "localserver/MCPHTTPRequestReader.h"

class QThread;
class MCPHTTPConnections;

// The HTTP/1.1 listener on 127.0.0.1 at a port the system chooses. Its connections live on one
// worker thread, "kelvaran.mcp.http": each reads one request under the limits and answers
// malformed input itself. A complete request reaches the handler on the main thread by a queued
// call; the reply it is given goes back to the worker the same way, and the connection closes
// after it.
class MCPHTTPListener : public QObject {
    Q_OBJECT
public:
    using Reply = std::function<void(const MCPHTTPReply&)>;
    // Called on the main thread; `reply` is called once, on the main thread, now or later.
    using Handler = std::function<void(const MCPHTTPRequest&, Reply reply)>;

    static constexpr const char* bindFailure = "Ormiva MCP could not bind to localhost.";

    explicit MCPHTTPListener(Handler handler, MCPHTTPLimits limits = {}, QObject* parent = nullptr);
    ~MCPHTTPListener() override;

    // Starts listening and blocks until the listener is ready, at most the limit's bind time;
    // returns the port. Throws MCPServerError with bindFailure, leaving nothing running.
    quint16 listen();
    // Closes the listener and every connection; idempotent.
    void stop();
    // Connections open now (for tests and benches).
    int openConnections() const { return open_->load(); }

signals:
    // The listener stopped accepting after it was ready.
    void failed();

private:
    Handler handler_;
    MCPHTTPLimits limits_;
    QThread* thread_ = nullptr;
    MCPHTTPConnections* connections_ = nullptr;
    std::shared_ptr<std::atomic<int>> open_ = std::make_shared<std::atomic<int>>(0);
};
