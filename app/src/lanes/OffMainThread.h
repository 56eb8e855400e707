#pragma once

#include <QCoreApplication>
#include <QMetaObject>
#include <QThreadPool>

// Runs `work` on a pool thread, then `then` with its result on the main thread.
template <class Work, class Then>
void offMainThread(Work work, Then then) {
    QThreadPool::globalInstance()->start([work = std::move(work), then = std::move(then)]() mutable {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [then = std::move(then), result = work()]() mutable { then(std::move(result)); }, Qt::QueuedConnection);
    });
}
