#pragma once

#include <QHash>
#include <QObject>
#include <QString>

class LaneStore;
class ToastCenter;

// Keeps the window's needs-you toasts about a chat in step with the requests they announce: a
// chat never shows more of them than it has requests waiting, so answering a request takes its
// toast away (the oldest first, as the banner asks in that order), and closing the chat takes
// them all. Toasts that name no chat are left alone.
class NeedsYouToasts : public QObject {
    Q_OBJECT
public:
    NeedsYouToasts(ToastCenter& toasts, LaneStore& store, QObject* parent = nullptr);

private:
    void toastsInserted(int first, int last);
    // Dismisses the lane's needs-you toasts beyond its waiting requests.
    void settle(const QString& laneId);
    void settleAll();

    ToastCenter& toasts_;
    LaneStore& store_;
    // The chats whose requests are followed, by lane id: the connection to their request list.
    QHash<QString, QMetaObject::Connection> followed_;
};
