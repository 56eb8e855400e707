/*
 * Turns the running draw, feed and byte totals of registered terminals into rates and traces them.
 * The first registration starts a timer; each tick compares a model's totals with those kept at
 * the previous tick, then stores the new ones as the next baseline. The timer goes with the last
 * entry, and a later registration makes another.
 */
#include "panes/TerminalBudget.h"

#include "foundation/QVTrace.h"
#include "panes/TerminalOutputSink.h"
#include "panes/TerminalPaneModel.h"

TerminalBudget& TerminalBudget::shared() {
    static TerminalBudget budget;
    return budget;
}

void TerminalBudget::registerModel(TerminalPaneModel& model) {
    if (!QVTrace::stderrEnabled()) return;
    // A model that registers again, as on a restart, keeps its entry and so its baseline.
    if (!entries_.contains(model.id))
        entries_.insert(model.id, Entry{&model, TerminalPaneModel::Pipeline::uptimeNanoseconds(), 0, 0, 0});
    if (timer_) return;
    timer_ = std::make_unique<QTimer>();
    timer_->setInterval(5000);
    QObject::connect(timer_.get(), &QTimer::timeout, [this] {
        const QString detail = sample();
        if (!detail.isEmpty()) QVTrace::event("terminal.budget", [&] { return detail; });
        stopIfEmpty();
    });
    timer_->start();
}

void TerminalBudget::remove(TerminalPaneModel& model) {
    entries_.remove(model.id);
    stopIfEmpty();
}

QString TerminalBudget::sample() {
    const quint64 now = TerminalPaneModel::Pipeline::uptimeNanoseconds();
    QStringList lines;
    // QMap keeps its keys in ascending order: the lines come ordered by model id.
    for (auto entry = entries_.begin(); entry != entries_.end();) {
        TerminalPaneModel* model = entry->model;
        // The pointer is null once a model was destroyed without remove(); its entry is dropped
        // here.
        if (!model) {
            entry = entries_.erase(entry);
            continue;
        }
        // The floor keeps the divisions below from dividing by zero. With 5 s elapsed, 50 more
        // draws read as 10.0 draws/s and 10240 more bytes as 2.0 fedKB/s.
        const double elapsed = std::max(1e-9, double(now - entry->sampledAt) / 1e9);
        lines << u"lane="_qs + model->laneID.left(8) + u" presentation="_qs + model->presentationName() + u' ' +
                     QString::asprintf("draws/s=%.1f feeds/s=%.1f fedKB/s=%.1f",
                                       (model->budgetDraws - entry->draws) / elapsed,
                                       (model->budgetFeeds - entry->feeds) / elapsed,
                                       double(model->budgetBytes - entry->bytes) / 1024 / elapsed) +
                     u" pending="_qs + QString::number(model->pendingBytes()) + u'B';
        *entry = Entry{model, now, model->budgetDraws, model->budgetFeeds, model->budgetBytes};
        ++entry;
    }
    return lines.join(u" | "_qs);
}

// release() empties timer_ at once, so a new timer can be made before the old one is deleted.
void TerminalBudget::stopIfEmpty() {
    // Deleted later: this may run inside the timer's own tick.
    if (entries_.isEmpty() && timer_) timer_.release()->deleteLater();
}
