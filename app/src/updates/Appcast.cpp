/*
 * Turns a feed document into release items and picks the one to offer. read() walks the XML in one
 * forward pass and hands each item element to readItem(); newest() then filters the items by
 * version and channel, using compareVersions() for the order. Missing fields stay empty in the
 * item, and the choice is left to newest().
 */
#include "updates/Appcast.h"

#include <QVersionNumber>
#include <QXmlStreamReader>

namespace Appcast {
namespace {

// Strict parsing rejects a malformed address instead of repairing it. Blank text also gives no
// address.
std::optional<QUrl> address(const QString& text) {
    const QUrl url(text.trimmed(), QUrl::StrictMode);
    if (text.trimmed().isEmpty() || !url.isValid()) return std::nullopt;
    return url;
}

// Reads one <item> whose start the reader has just passed.
FeedItem readItem(QXmlStreamReader& reader) {
    FeedItem item;
    // Each branch must consume its child element to the end, by reading its text or skipping it;
    // otherwise the loop would go on inside that child and lose its place in the item.
    while (reader.readNextStartElement()) {
        const auto name = reader.name();
        if (name == QLatin1String("version")) {
            item.version = reader.readElementText().trimmed();
        } else if (name == QLatin1String("releaseChannel")) {
            item.channel = reader.readElementText().trimmed();
        } else if (name == QLatin1String("releaseNotesLink")) {
            item.releaseNotes = address(reader.readElementText());
        } else if (name == QLatin1String("link")) {
            item.information = address(reader.readElementText());
        } else if (name == QLatin1String("majorUpgrade")) {
            // The element's presence is what counts; its content is ignored.
            item.majorUpgrade = true;
            reader.skipCurrentElement();
        } else if (name == QLatin1String("enclosure")) {
            const QXmlStreamAttributes attributes = reader.attributes();
            item.archive = address(attributes.value(QLatin1String("url")).toString());
            // A missing or unreadable number converts to 0, the value that stands for an
            // unannounced length.
            item.length = attributes.value(QLatin1String("length")).toULongLong();
            item.signature = attributes.value(QLatin1String("edSignature")).toString().trimmed().toLatin1();
            reader.skipCurrentElement();
        } else {
            reader.skipCurrentElement();
        }
    }
    return item;
}

}  // namespace

std::variant<QList<FeedItem>, QString> read(const QByteArray& document) {
    QXmlStreamReader reader(document);
    QList<FeedItem> items;
    if (!reader.readNextStartElement() || reader.name() != QLatin1String("rss"))
        return QStringLiteral("The update feed is not an RSS document");
    while (reader.readNextStartElement()) {
        if (reader.name() != QLatin1String("channel")) {
            reader.skipCurrentElement();
            continue;
        }
        while (reader.readNextStartElement()) {
            if (reader.name() == QLatin1String("item"))
                items.append(readItem(reader));
            else
                reader.skipCurrentElement();
        }
    }
    // Malformed XML ends the loops above just as the end of the document does, so the error is
    // checked here, and the items read until then are not returned.
    if (reader.hasError()) return QStringLiteral("The update feed could not be read: ") + reader.errorString();
    return items;
}

// The suffix index is where the dotted number ends. For "1.2.0" against "1.2.0-beta.1" the numbers
// are equal, only the first has nothing after them, and the result is 1. "1.10.0" is above "1.9.0"
// because the parts compare as numbers.
int compareVersions(const QString& a, const QString& b) {
    qsizetype aSuffix = 0, bSuffix = 0;
    const QVersionNumber aNumber = QVersionNumber::fromString(a, &aSuffix);
    const QVersionNumber bNumber = QVersionNumber::fromString(b, &bSuffix);
    if (const int order = QVersionNumber::compare(aNumber, bNumber)) return order;
    const bool aPlain = aSuffix >= a.size(), bPlain = bSuffix >= b.size();
    if (aPlain != bPlain) return aPlain ? 1 : -1;
    return a.mid(aSuffix).compare(b.mid(bSuffix));
}

std::optional<FeedItem> newest(const QList<FeedItem>& items, const QString& runningVersion,
                               const QSet<QString>& allowedChannels) {
    std::optional<FeedItem> best;
    for (const FeedItem& item : items) {
        // A version that does not begin with a number cannot be ordered, so its item is passed
        // over.
        if (item.version.isEmpty() || QVersionNumber::fromString(item.version).isNull()) continue;
        if (!item.channel.isEmpty() && !allowedChannels.contains(item.channel)) continue;
        if (compareVersions(item.version, runningVersion) <= 0) continue;
        // Strictly greater, so of two items with equal versions the earlier one in the feed stays.
        if (!best || compareVersions(item.version, best->version) > 0) best = item;
    }
    return best;
}

}  // namespace Appcast
