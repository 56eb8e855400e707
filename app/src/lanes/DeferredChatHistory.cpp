#include "lanes/DeferredChatHistory.h"

#include <QElapsedTimer>
#include <QTimer>

#include "chatstate/ThreadState.h"
#include "coreclient/CoreClient.h"

void DeferredChatHistory::defer(const std::shared_ptr<ThreadState>& state, CoreClient& client,
                                const QString& persistKey, Applied applied) {
    // Owned by the state: it goes with the chat.
    auto* history = new DeferredChatHistory(state, client, persistKey, std::move(applied));
    history->setParent(state.get());
    state->deferHistory(ThreadState::DeferredHistory{[history = QPointer<DeferredChatHistory>(history)] {
        if (history) history->load();
    }});
}

DeferredChatHistory::DeferredChatHistory(const std::shared_ptr<ThreadState>& state, CoreClient& client,
                                         QString persistKey, Applied applied)
    : state_(state), client_(&client), persistKey_(std::move(persistKey)), applied_(std::move(applied)) {}

void DeferredChatHistory::load() {
    if (!client_) return;
    client_->readHistory(persistKey_,
                         [self = QPointer<DeferredChatHistory>(this)](const CoreResult<QList<ThreadEvent>>& history) {
                             if (self) self->read(history);
                         });
}

void DeferredChatHistory::read(const CoreResult<QList<ThreadEvent>>& history) {
    if (!history.value) {
        finish(history.error);
        return;
    }
    events_ = *history.value;
    if (const std::shared_ptr<ThreadState> state = state_.lock()) {
        // Room for every item at once: a transcript grown a slice at a time was copied whole
        // into each larger block, and each copy (with the fresh pages it touched) held the
        // main thread for tens of milliseconds.
        qsizetype items = 0;
        bool answer = false;
        bool thought = false;
        for (const ThreadEvent& event : std::as_const(events_)) {
            // A run of one kind of streamed text makes one item at most.
            const bool nextAnswer = event.is<ThreadEvent::messageDelta>();
            const bool nextThought = event.is<ThreadEvent::thoughtDelta>();
            if ((nextAnswer && !answer) || (nextThought && !thought) || event.is<ThreadEvent::userMessage>() ||
                event.is<ThreadEvent::toolCallStarted>())
                ++items;
            answer = nextAnswer;
            thought = nextThought;
        }
        state->reserveItems(items);
    }
    applySlice();
}

void DeferredChatHistory::applySlice() {
    if (done_) return;
    const std::shared_ptr<ThreadState> state = state_.lock();
    if (!state) return;
    QElapsedTimer slice;
    slice.start();
    while (next_ < events_.size()) {
        // Read only: the list is still shared with the read's answer, and a write access would
        // copy all of it first.
        state->apply(std::as_const(events_)[next_++], true);
        if (slice.elapsed() >= sliceMs) break;
    }
    if (next_ < events_.size()) {
        // The next slice after what waits on the event loop: input and painting come between.
        QTimer::singleShot(0, this, &DeferredChatHistory::applySlice);
        return;
    }
    finish(std::nullopt);
}

void DeferredChatHistory::finish(const std::optional<QString>& error) {
    done_ = true;
    events_.clear();
    const std::shared_ptr<ThreadState> state = state_.lock();
    if (!state) return;
    state->historyApplied();
    if (applied_) applied_(state, error);
}
