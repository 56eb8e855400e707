#pragma once

#include "connectors/ConnectorTask.h"
#include "connectors/MCPResult.h"
#include "connectors/MCPToolDescriptor.h"

#include <QList>
#include <optional>
#include <utility>

// One connect of a connector. Every caller that asks while it runs waits on it and gets the same
// tool list or the same failure; the first waiter is the caller that started it.
class ConnectTask : public ConnectorTask {
public:
    using Tools = QList<MCPToolDescriptor>;

    void await(MCPDone<Tools> done) {
        if (outcome_) return done(*outcome_);
        waiters_.append(std::move(done));
    }
    void finish(MCPResult<Tools> outcome) {
        if (outcome_) return;
        outcome_ = std::move(outcome);
        const QList<MCPDone<Tools>> waiters = std::exchange(waiters_, {});
        for (const MCPDone<Tools>& done : waiters) done(*outcome_);
    }
    bool finished() const { return outcome_.has_value(); }

private:
    std::optional<MCPResult<Tools>> outcome_;
    QList<MCPDone<Tools>> waiters_;
};
