#pragma once

#include <QByteArray>
#include <QList>
#include <QSet>
#include <QString>
#include <variant>

#include "updates/FeedItem.h"

// The update feed: an RSS document whose items each describe a release:
//   <item><version>1.2.0</version> <releaseChannel>beta</releaseChannel> (optional)
//     <releaseNotesLink>https://…</releaseNotesLink> <link>https://…</link> <majorUpgrade/> (optional)
//     <enclosure url="https://…" length="…" edSignature="…"/></item>
namespace Appcast {

// The items in feed order, or why the document could not be read.
std::variant<QList<FeedItem>, QString> read(const QByteArray& document);

// The newest item above the running version whose channel is the default one or allowed.
std::optional<FeedItem> newest(const QList<FeedItem>& items, const QString& runningVersion,
                               const QSet<QString>& allowedChannels);

// Negative, zero or positive as a is older, the same as or newer than b: dotted numbers compared
// part by part; a version with a suffix ("1.2.0-beta.1") is older than the same numbers without.
int compareVersions(const QString& a, const QString& b);

}  // namespace Appcast
