// The one road by which a prompt leaves the application for an engine, and the
// delivery marks of the user's messages.

#include <QFutureWatcher>

#include "bridge/CoreError.h"
#include "bridge/CoreProxies.h"
#include "bridge/EchoWatch.h"
#include "chatstate/ThreadState.h"

namespace {

const char* const kStartFailed = "Could not start the chat engine. Check the engine connection and try again.";

}  // namespace

void ThreadState::deferHistory(DeferredHistory history) { deferredHistory_ = std::move(history); }

void ThreadState::loadHistory() {
    if (!deferredHistory_ || !deferredHistory_->load) return;
    // Once: the load goes on by itself from here.
    std::exchange(deferredHistory_->load, {})();
}

void ThreadState::afterHistory(std::function<void()> then, std::function<void()> dropped) {
    if (!historyPending()) {
        then();
        return;
    }
    afterHistory_.append({std::move(then), std::move(dropped)});
    loadHistory();
}

void ThreadState::historyApplied() {
    deferredHistory_.reset();
    // After whoever loaded it is done with it too (the switch markers, the notes among it).
    if (!afterHistory_.isEmpty()) QMetaObject::invokeMethod(this, &ThreadState::runAfterHistory, Qt::QueuedConnection);
}

void ThreadState::runAfterHistory() {
    if (deferredHistory_) return;
    // All of them, in order; nothing waits any more, so what they ask for runs at once.
    const auto waiting = std::exchange(afterHistory_, {});
    for (const auto& [then, dropped] : waiting) then();
}

void ThreadState::send() {
    // A copy of the files: sending clears the attachments before the message goes.
    const QStringList files = attachments_;
    deliver(draft_.trimmed(), files, draft_);
}

void ThreadState::sendText(const QString& text) { deliver(text.trimmed(), {}, std::nullopt); }

void ThreadState::deliver(const QString& text, const QStringList& files, const std::optional<QString>& sentDraft) {
    if (historyPending()) {
        // The message follows the stored history; sending meanwhile, so it goes once.
        if (sending_ || text.isEmpty()) return;
        setSending(true);
        afterHistory([this, text, files, sentDraft] {
            setSending(false);
            deliver(text, files, sentDraft);
        });
        return;
    }
    if (vetoed()) return;
    if (text.isEmpty()) return;
    if (sending_ || status_.kind == Status::running) return;
    lastTurnError_.reset();
    if (process_.kind == ProcessState::running) {
        prompt(text, files, sentDraft, std::nullopt);
        return;
    }
    afterStart([this, text, files, sentDraft](bool started) {
        if (started)
            prompt(text, files, sentDraft, std::nullopt);
        else
            lastTurnError_ = QLatin1String(kStartFailed);
    });
}

void ThreadState::sendAgain(const QString& itemId) {
    if (delivery_.value(itemId, Delivery::queued) != Delivery::failed) return;
    if (sending_ || status_.kind == Status::running) return;
    if (vetoed()) return;
    const qsizetype row = indexOf(itemId);
    if (row < 0 || items_[row].kind != Item::user) return;
    const QString text = items_[row].text;
    const QStringList files = messageFiles_.value(itemId);
    setSending(true);
    QMetaObject::invokeMethod(
        this,
        [this, text, files, itemId] {
            if (process_.kind == ProcessState::running) {
                prompt(text, files, std::nullopt, itemId);
                setSending(false);
                return;
            }
            afterStart([this, text, files, itemId](bool started) {
                if (started) prompt(text, files, std::nullopt, itemId);
            });
        },
        Qt::QueuedConnection);
}

void ThreadState::afterStart(std::function<void(bool started)> started) {
    setSending(true);
    // The engine resumes what the stored history holds: it starts once that is applied.
    if (historyPending()) {
        afterHistory([this, started = std::move(started)]() mutable { afterStart(std::move(started)); });
        return;
    }
    // Owned by the state, so a state released meanwhile is simply not prompted; a ready
    // future still answers on a later turn of the event loop.
    auto* watcher = new QFutureWatcher<bool>(this);
    QObject::connect(watcher, &QFutureWatcher<bool>::finished, this, [this, watcher, started = std::move(started)] {
        const QFuture<bool> future = watcher->future();
        watcher->deleteLater();
        started(!future.isCanceled() && future.resultCount() > 0 && future.result());
        setSending(false);
    });
    watcher->setFuture(startProcess ? startProcess() : QtFuture::makeReadyFuture(false));
}

void ThreadState::prompt(const QString& text, const QStringList& files, const std::optional<QString>& originalDraft,
                         const std::optional<QString>& retryId) {
    if (vetoed()) return;
    if (!thread_ || process_.kind != ProcessState::running) return;
    const QString itemId = preparePrompt(text, files, retryId);
    if (originalDraft) {
        if (draft_ == *originalDraft) setDraft(QString());
        if (attachments_ == files) setAttachments({});
    }
    // An echo belongs to the prompt during whose call the core reported it, whatever its
    // text: only a prompt echoed here waits for its echo, a refused one included.
    const EchoWatch echo;
    std::optional<QString> refusal;
    try {
        if (retryId)
            thread_->retryPrompt(text, files);
        else
            thread_->prompt(text, files);
    } catch (const CoreError& error) { refusal = error.description(); }
    if (echo.echoed()) awaitingEcho_.append(itemId);
    if (refusal) {
        setDelivery(itemId, Delivery::failed);
        lastTurnError_ = refusal;
        if (reportError) reportError(*refusal);
        return;
    }
    if (retryId) setDelivery(itemId, Delivery::sent);
    clearStreaming();
    setAwaitingFirstEngineTurn(false);
    setStatus({Status::running});
    setTurnStartedAt(QDateTime::currentDateTimeUtc());
}

QString ThreadState::preparePrompt(const QString& text, const QStringList& files,
                                   const std::optional<QString>& retryId) {
    const QString itemId = retryId ? *retryId : newId();
    if (!retryId) appendItem(Item::make(Item::user, itemId, text));
    messageFiles_.insert(itemId, files);
    if (!files.isEmpty()) sentFiles_.insert(itemId, files);
    setDelivery(itemId, Delivery::queued);
    activeMessage_ = itemId;
    return itemId;
}
