#pragma once

#include <QDateTime>
#include <QList>
#include <QString>
#include <QTimeZone>
#include <optional>

class Lane;

// What the chat list shows, derived afresh from the lanes each time it is built: the date
// groups, the archived chats and the search results. Nothing here is stored.
namespace ChatListContent {

struct Group {
    QString title;
    QList<Lane*> lanes;
};

struct Result {
    Lane* lane = nullptr;
    QString snippet;
    bool titleMatch = false;
};

// A chat of the list: a chat lane that belongs to no named agent (archived ones included).
bool isListed(const Lane& lane);
// The listed chats of `lanes`, in that order.
QList<Lane*> chats(const QList<Lane*>& lanes);

// The archived chats, latest activity first (stable).
QList<Lane*> archived(const QList<Lane*>& chats);
// "Pinned", "Today", "Yesterday", "Last 7 days", "Older", each only when it holds a chat. The
// day bounds are local midnights of `zone` as of `now`, counted in calendar days.
QList<Group> groups(const QList<Lane*>& chats, const QDateTime& now,
                    const QTimeZone& zone = QTimeZone::systemTimeZone());

// The excerpt of at most 80 characters around the first case-insensitive match of `query`.
std::optional<QString> snippet(const QString& text, const QString& query);
// The chats whose title, first message or last answer holds `query`: title matches first, then
// latest activity, then lane id.
QList<Result> results(const QList<Lane*>& chats, const QString& query);

}  // namespace ChatListContent
