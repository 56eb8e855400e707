#pragma once

#include <QFuture>
#include <QFutureWatcher>
#include <QObject>
#include <QPromise>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

// How an OAuth operation ended: its value, its failure, or cancelled (the cancellation error).
template <typename T>
struct OAuthOutcome {
    std::optional<T> value;
    std::exception_ptr error;

    bool cancelled() const { return !value && !error; }
};

// The outcome of a finished future. A failed QFuture also counts as cancelled to Qt, so the stored
// exception is looked for before the cancellation.
template <typename T>
OAuthOutcome<T> outcomeOf(QFuture<T> future) {
    OAuthOutcome<T> outcome;
    if (future.resultCount() > 0) {
        outcome.value = future.result();
        return outcome;
    }
    try {
        future.waitForFinished();
    } catch (...) { outcome.error = std::current_exception(); }
    return outcome;
}

// Calls done(future) on the context's thread once the future has finished (at once, through the
// event loop, when it already has); nothing when the context is gone first.
template <typename T, typename Done>
void whenFinished(const QFuture<T>& future, QObject* context, Done done) {
    auto* watcher = new QFutureWatcher<T>(context);
    QObject::connect(watcher, &QFutureWatcherBase::finished, context, [watcher, done = std::move(done)]() mutable {
        watcher->deleteLater();
        done(watcher->future());
    });
    watcher->setFuture(future);
}

// The producing side of an OAuth future, copied freely into continuations: it settles at most once,
// and settling after a consumer cancelled changes nothing.
template <typename T>
class OAuthPromise {
public:
    OAuthPromise() : promise_(std::make_shared<QPromise<T>>()) { promise_->start(); }

    QFuture<T> future() const { return promise_->future(); }
    bool settled() const { return promise_->future().isFinished(); }
    bool cancelled() const { return promise_->isCanceled(); }

    void resolve(T value) const {
        if (settled()) return;
        promise_->addResult(std::move(value));
        promise_->finish();
    }
    void fail(std::exception_ptr error) const {
        if (settled()) return;
        promise_->setException(std::move(error));
        promise_->finish();
    }
    template <typename Error>
    void fail(const Error& error) const {
        fail(std::make_exception_ptr(error));
    }
    // Ends with the cancellation error.
    void cancel() const {
        if (settled()) return;
        promise_->future().cancel();
        promise_->finish();
    }
    // Settles with another outcome.
    void settle(const OAuthOutcome<T>& outcome) const {
        if (outcome.value)
            resolve(*outcome.value);
        else if (outcome.error)
            fail(outcome.error);
        else
            cancel();
    }
    // Runs stop on the context's thread when a consumer cancels the future before it settled.
    void onCancelled(QObject* context, std::function<void()> stop) const {
        auto* watcher = new QFutureWatcher<T>(context);
        const OAuthPromise self = *this;
        QObject::connect(watcher, &QFutureWatcherBase::canceled, context, [self, stop] {
            if (!self.settled()) stop();
        });
        QObject::connect(watcher, &QFutureWatcherBase::finished, watcher, &QObject::deleteLater);
        watcher->setFuture(future());
    }

private:
    std::shared_ptr<QPromise<T>> promise_;
};

// The future of `next` applied to the outcome of `first`, run on the context's thread; cancelling the
// result cancels `first` while it runs.
template <typename B, typename A, typename Next>
QFuture<B> follow(QFuture<A> first, QObject* context, Next next) {
    OAuthPromise<B> promise;
    promise.onCancelled(context, [first]() mutable { first.cancel(); });
    whenFinished(first, context, [promise, next = std::move(next)](QFuture<A> done) mutable {
        if (promise.settled()) return;
        if (promise.cancelled()) return promise.cancel();
        next(outcomeOf(done), promise);
    });
    return promise.future();
}
