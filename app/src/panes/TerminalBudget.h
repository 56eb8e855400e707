#pragma once

#include <QMap>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <memory>

class TerminalPaneModel;

// With tracing to standard error on, every 5 s one "terminal.budget" line: per live terminal,
// its draws, feeds and fed kilobytes per second and what is still pending. Without that
// tracing nothing registers and no timer runs. Main thread only.
class TerminalBudget {
public:
    struct Entry {
        QPointer<TerminalPaneModel> model;
        quint64 sampledAt = 0;
        int draws = 0;
        int feeds = 0;
        qint64 bytes = 0;
    };

    static TerminalBudget& shared();

    void registerModel(TerminalPaneModel& model);
    void remove(TerminalPaneModel& model);
    // One tick: the sample lines joined by " | " (empty when no model is left).
    QString sample();

    const QMap<QString, Entry>& entries() const { return entries_; }
    bool timerRunning() const { return timer_ != nullptr; }

private:
    void stopIfEmpty();

    QMap<QString, Entry> entries_;
    std::unique_ptr<QTimer> timer_;
};
