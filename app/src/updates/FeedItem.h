#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>
#include <optional>

// One release of the update feed.
struct FeedItem {
    QString version;  // display version; empty when the feed names none
    QString channel;  // empty: the default channel
    std::optional<QUrl> releaseNotes;
    std::optional<QUrl> information;
    bool majorUpgrade = false;
    // The archive; an item without one only informs.
    std::optional<QUrl> archive;
    quint64 length = 0;  // 0 when the feed announces none
    QByteArray signature;  // base64 of the archive's Ed25519 signature, as the feed gives it

    bool informationOnly() const { return !archive.has_value(); }
};
