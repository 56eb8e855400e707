#include <QHash>
#include <QMetaObject>

#include "chatstate/ThreadState.h"
#include "coreclient/CoreClient.h"
#include "diagnostics/Diagnostics.h"
#include "foundation/UserDefaults.h"

// The engine lifecycle of every registered chat, noted as markers while reporting runs.
namespace Diagnostics {
namespace {

bool observing_ = false;
// One watch per known chat, by its id; a chat that left the client is no longer watched.
QHash<QString, QMetaObject::Connection> processObservations_;

void noteProcess(const ThreadState::ProcessState& process) {
    std::optional<Marker> marker;
    if (process.kind == ThreadState::ProcessState::running) marker = Marker::engineStart;
    if (process.kind == ThreadState::ProcessState::exited) marker = Marker::engineExit;
    if (!marker || !running() || !UserDefaults::boolValue(QLatin1String(preferenceKey), false)) return;
    backend().note(*marker);
}

void watch(const std::shared_ptr<ThreadState>& state) {
    // Changes from the value it has now; a repeated equal value is no change.
    auto last = std::make_shared<ThreadState::ProcessState>(state->process());
    ThreadState* watched = state.get();
    processObservations_.insert(state->id(),
                                QObject::connect(watched, &ThreadState::processChanged, watched, [watched, last] {
                                    const ThreadState::ProcessState now = watched->process();
                                    if (now == *last) return;
                                    *last = now;
                                    noteProcess(now);
                                }));
}

void followThreads(const QMap<QString, std::shared_ptr<ThreadState>>& threads) {
    for (auto entry = processObservations_.begin(); entry != processObservations_.end();) {
        if (threads.contains(entry.key())) {
            ++entry;
            continue;
        }
        QObject::disconnect(entry.value());
        entry = processObservations_.erase(entry);
    }
    for (auto entry = threads.begin(); entry != threads.end(); ++entry)
        if (!processObservations_.contains(entry.key())) watch(entry.value());
}

}  // namespace

void observeEngines(CoreClient& client) {
    if (observing_) return;
    observing_ = true;
    QObject::connect(&client, &CoreClient::threadsChanged, &client, [&client] { followThreads(client.threads()); });
    followThreads(client.threads());
}

}  // namespace Diagnostics
