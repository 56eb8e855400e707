/*
 * Turns what a user types into an address to load, and turns addresses into the short texts a pane
 * shows. The functions keep no state; the one outside input is the stored search page, read on
 * each call of searchPage. Typed text goes through resolve, which ends in searchAddress when
 * nothing marks it as an address. resolve does not check its result: parses is the separate test
 * for that.
 */
#include "panes/BrowserAddress.h"

#include <QUrl>

#include "foundation/Graphemes.h"
#include "foundation/UserDefaults.h"

namespace {

QString trimmedSpacesAndTabs(const QString& text) {
    const auto blank = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); };
    qsizetype start = 0;
    qsizetype end = text.size();
    while (start < end && blank(text[start])) ++start;
    while (end > start && blank(text[end - 1])) --end;
    return text.sliced(start, end - start);
}

// Query and fragment are refused because searchAddress appends "?q=" by plain concatenation: after
// "#top" the search text would become part of the fragment.
bool isSearchPage(const QUrl& page) {
    return page.isValid() && page.scheme() == QLatin1String("https") && !page.host().isEmpty() && !page.hasQuery() &&
           !page.hasFragment();
}

}  // namespace

QString BrowserAddress::searchPage() {
    const QString stored = UserDefaults::textValue(QStringLiteral("qv.webSearchPage"), QString());
    return isSearchPage(QUrl(stored, QUrl::StrictMode)) ? stored : QString::fromLatin1(defaultSearchPage);
}

std::optional<QString> BrowserAddress::resolve(const QString& typed, const QString& page) {
    const QString text = trimmedSpacesAndTabs(typed);
    if (text.isEmpty()) return std::nullopt;
    if (text.contains(QLatin1String("://"))) return text;
    // at(0) needs at least one character, which the blank check above ensures.
    if (text.contains(QLatin1Char('.')) || text.startsWith(QLatin1String("localhost")) ||
        CharacterClass::isNumeric(Graphemes(text).at(0)))
        return QStringLiteral("http://") + text;
    return searchAddress(text, page);
}

QString BrowserAddress::searchAddress(const QString& text, const QString& page) {
    return page + QStringLiteral("?q=") + QString::fromLatin1(QUrl::toPercentEncoding(text));
}

bool BrowserAddress::parses(const QString& text) {
    const QUrl url(text, QUrl::StrictMode);
    return !text.isEmpty() && url.isValid() && !url.scheme().isEmpty();
}

QString BrowserAddress::host(const QString& address) {
    const QUrl url(address, QUrl::StrictMode);
    return url.isValid() && !url.host().isEmpty() ? url.host() : address;
}

QString BrowserAddress::pageTitle(const QString& title, const QString& address) {
    const QUrl url(address);
    QString shown = url.toString(QUrl::RemoveScheme);
    if (shown.startsWith(QLatin1String("//"))) shown.remove(0, 2);
    for (const QString& form : {address, shown, shown.chopped(shown.endsWith(QLatin1Char('/')) ? 1 : 0)})
        if (title == form) return QString();
    return title;
}

bool BrowserAddress::isLocalHost(const QString& host) {
    return host == QLatin1String("localhost") || host == QLatin1String("127.0.0.1") ||
           host.endsWith(QLatin1String(".localhost"));
}

QString BrowserAddress::nothingOnTitle(const QString& address) {
    const QUrl url(address, QUrl::StrictMode);
    const int port = url.isValid() ? url.port() : -1;
    return QStringLiteral("Nothing on ") + host(address) +
           (port >= 0 ? QStringLiteral(":") + QString::number(port) : QString());
}
