#pragma once

#include <functional>
#include <utility>

// A piece of asynchronous connector work the store keeps and may cancel (a connect, a token refresh,
// an approval's time-out). Cancelling only asks: the work sees it and ends on its own.
class ConnectorTask {
public:
    explicit ConnectorTask(std::function<void()> onCancel = {}) : onCancel_(std::move(onCancel)) {}
    virtual ~ConnectorTask() = default;

    void cancel() {
        if (cancelled_) return;
        cancelled_ = true;
        if (onCancel_) onCancel_();
    }
    bool isCancelled() const { return cancelled_; }

private:
    std::function<void()> onCancel_;
    bool cancelled_ = false;
};
