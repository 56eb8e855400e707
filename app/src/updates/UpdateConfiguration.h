#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>
#include <QVariant>
#include <functional>
#include <optional>

// The build's update entries, read through a lookup of the build's configuration, so tests hand
// in their own.
namespace UpdateConfiguration {

// A build entry by key; an invalid variant when the build has none.
using Bundle = std::function<QVariant(const QString& key)>;

// Build entries.
inline constexpr const char* feedURLKey = "FeedUpdaterFeedURL";
inline constexpr const char* publicKeyKey = "FeedUpdaterPublicKey";
inline constexpr const char* versionKey = "CFBundleShortVersionString";
inline constexpr const char* buildKey = "CFBundleVersion";
// Preferences of the updater's own, in the standard user defaults (the automatic-check one may
// also come from the build).
inline constexpr const char* automaticallyChecksKey = "FeedUpdaterEnableAutomaticChecks";
inline constexpr const char* sendsSystemProfileKey = "FeedUpdaterSendsSystemProfile";
inline constexpr const char* lastCheckTimeKey = "FeedUpdaterLastCheckTime";
inline constexpr const char* channelKey = "qv.updateChannel";

struct Feed {
    QUrl address;
    QByteArray publicKey;  // 32 bytes
};

// The feed and key when both are usable: an https address with a host, and a key that is strict
// base64 of exactly 32 bytes; surrounding whitespace is ignored.
std::optional<Feed> read(const Bundle& bundle);

// The build's own entries.
Bundle running();

}  // namespace UpdateConfiguration
