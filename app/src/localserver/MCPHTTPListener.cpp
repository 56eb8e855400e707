/*
 * Runs the loopback listener on its own worker thread and carries requests and replies across the
 * thread boundary. listen() creates the thread and the connections object, then waits for the
 * result of the bind; stop() takes them down again and is what the destructor, a restart and a
 * failed bind go through.
 */
#include "localserver/MCPHTTPListener.h"

#include <QPointer>
#include <QSemaphore>
#include <QThread>

#include "localserver/MCPHTTPConnections.h"
#include "mcpinterface/MCPServer.h"

MCPHTTPListener::MCPHTTPListener(Handler handler, MCPHTTPLimits limits, QObject* parent)
    : QObject(parent), handler_(std::move(handler)), limits_(limits) {}

MCPHTTPListener::~MCPHTTPListener() { stop(); }

quint16 MCPHTTPListener::listen() {
    stop();
    thread_ = new QThread;
    thread_->setObjectName(QStringLiteral("kelvaran.mcp.http"));
    // A complete request goes to the main thread; its reply comes back to the worker.
    auto received = [listener = QPointer<MCPHTTPListener>(this), self = this](quint64 id,
                                                                              const MCPHTTPRequest& request) {
        QMetaObject::invokeMethod(
            self,
            [listener, id, request] {
                if (!listener || !listener->connections_) return;
                listener->handler_(request, [listener, id](const MCPHTTPReply& reply) {
                    // Checked again because the handler may reply later, when stop() has cleared
                    // the connections or the listener is gone; such a reply is dropped.
                    if (!listener || !listener->connections_) return;
                    QMetaObject::invokeMethod(
                        listener->connections_,
                        [connections = listener->connections_, id, data = reply.data()] {
                            connections->send(id, data);
                        },
                        Qt::QueuedConnection);
                });
            },
            Qt::QueuedConnection);
    };
    connections_ = new MCPHTTPConnections(limits_, open_, received);
    connections_->moveToThread(thread_);
    connect(connections_, &MCPHTTPConnections::failed, this, &MCPHTTPListener::failed, Qt::QueuedConnection);
    thread_->start();
    struct Bound {
        QSemaphore ready;
        std::atomic<quint16> port = 0;
    };
    // Held by the queued call as well, so the semaphore and port outlive whichever side finishes
    // first.
    auto bound = std::make_shared<Bound>();
    QMetaObject::invokeMethod(
        connections_,
        [connections = connections_, bound] {
            bound->port = connections->bind();
            bound->ready.release();
        },
        Qt::QueuedConnection);
    // The port is stored before the release, so it is set once the wait succeeds. After a timeout,
    // the shutdown in stop() queues behind the bind, so a late bind is closed again.
    if (!bound->ready.tryAcquire(1, limits_.bindMs) || bound->port == 0) {
        stop();
        throw MCPServerError(bindFailure);
    }
    return bound->port;
}

void MCPHTTPListener::stop() {
    if (!thread_) return;
    // Notifiers and timers must be destroyed on the thread they live on. The call blocks until
    // that is done, so stop() would deadlock if called from the worker itself.
    QMetaObject::invokeMethod(
        connections_, [connections = connections_] { connections->shutdown(); }, Qt::BlockingQueuedConnection);
    thread_->quit();
    thread_->wait();
    delete std::exchange(connections_, nullptr);
    delete std::exchange(thread_, nullptr);
}
