/*
 * Turns two text entries of a build lookup into a usable feed, or into nothing when either entry
 * fails a test; `running` supplies the lookup for the application's own build.
 */
#include "updates/UpdateConfiguration.h"

#include "foundation/BundleInfo.h"

namespace UpdateConfiguration {
namespace {

// An absent entry, or one that is not text, comes out empty, which `read` refuses.
QString trimmedText(const QVariant& value) {
    return value.typeId() == QMetaType::QString ? value.toString().trimmed() : QString();
}

}  // namespace

std::optional<Feed> read(const Bundle& bundle) {
    const QString feed = trimmedText(bundle(QLatin1String(feedURLKey)));
    const QString key = trimmedText(bundle(QLatin1String(publicKeyKey)));
    // The scheme is compared as written: the parsed address would lower-case it.
    if (feed.isEmpty() || !feed.startsWith(QLatin1String("https:"))) return std::nullopt;
    const QUrl address(feed, QUrl::StrictMode);
    if (!address.isValid() || address.scheme() != QLatin1String("https") || address.host().isEmpty())
        return std::nullopt;
    // A character outside Latin-1 becomes "?", which is not base64, so the decoding aborts.
    const auto decoded = QByteArray::fromBase64Encoding(key.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.size() != 32 || key.isEmpty()) return std::nullopt;
    return Feed{address, decoded.decoded};
}

Bundle running() {
    return [](const QString& key) { return BundleInfo::entry(key); };
}

}  // namespace UpdateConfiguration
