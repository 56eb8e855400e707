#pragma once

// How many tool calls a chat made and how many distinct files its edits changed, kept up to
// date from the transcript's own changes (items added, a call updated) instead of counted over
// every item at each of them: a long turn changes its transcript hundreds of times a second.

#include <QHash>
#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

class ThreadState;

class TranscriptCounts : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    // The chat counted; it changes when the chat restarts.
    void setState(ThreadState* state);

    int toolCalls() const { return toolCalls_; }
    int filesEdited() const { return int(files_.size()); }

signals:
    // Either count changed.
    void changed();

private:
    void recount();
    void itemsInserted(int first, int last);
    void itemsChanged(int first, int last, const QList<int>& roles);
    // Counts the paths of the tool item at `row` under its call id, instead of what it counted before.
    void countPaths(int row);
    void notifyIfChanged(int toolCalls, qsizetype files);

    QPointer<ThreadState> state_;
    QList<QMetaObject::Connection> connections_;
    int toolCalls_ = 0;
    // Call id → the paths its edit changed; path → the number of calls that changed it.
    QHash<QString, QStringList> callPaths_;
    QHash<QString, int> files_;
};
