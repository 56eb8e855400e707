/*
 * Splits a URL text by cutting views of it at its delimiters, and refuses the whole text as soon
 * as one part holds a character outside its set. split() takes the fragment and query off the end
 * first, then the scheme and authority off the front, and what is left is the path.
 * splitAuthority() fills the user, password, host and port fields, and the small character tests
 * above it are shared by these checks and by decoded(). The other methods work on the stored
 * parts: queryItems() decodes only after it has split, so escaped delimiters stay inside their
 * names and values.
 */
#include "connectors/OAuthURL.h"

#include <QByteArray>

namespace {

// Compared by ASCII range, because QChar::isLetter() would also accept letters such as "é", which
// a URL must carry as an escape.
bool isAlpha(QChar c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }
bool isDigit(QChar c) { return c >= u'0' && c <= u'9'; }
bool isHex(QChar c) { return isDigit(c) || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F'); }
bool isUnreserved(QChar c) { return isAlpha(c) || isDigit(c) || c == u'-' || c == u'.' || c == u'_' || c == u'~'; }
bool isSubDelim(QChar c) { return QStringView(u"!$&'()*+,;=").contains(c); }

// Every character is unreserved, a sub-delimiter, one of `extra`, or part of a "%" HEXDIG HEXDIG escape.
bool allowed(QStringView text, QStringView extra) {
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c == u'%') {
            // Both digits must lie inside the text: in "a%4" the "%" is at 1, and 1 + 2 reaches
            // the size 3, so the text is refused before text[3] is read.
            if (i + 2 >= text.size() || !isHex(text[i + 1]) || !isHex(text[i + 2])) return false;
            i += 2;
        } else if (!isUnreserved(c) && !isSubDelim(c) && !extra.contains(c)) {
            return false;
        }
    }
    return true;
}

bool validScheme(QStringView scheme) {
    if (scheme.isEmpty() || !isAlpha(scheme.front())) return false;
    for (QChar c : scheme)
        if (!isAlpha(c) && !isDigit(c) && c != u'+' && c != u'-' && c != u'.') return false;
    return true;
}

bool validHost(QStringView host) {
    if (host.startsWith(u'[')) {
        // The size test refuses "[]". Between the brackets only the characters are checked, not
        // whether they form an address.
        if (!host.endsWith(u']') || host.size() < 3) return false;
        for (QChar c : host.sliced(1, host.size() - 2))
            if (!isHex(c) && c != u':' && c != u'.' && !isUnreserved(c) && !isSubDelim(c)) return false;
        return true;
    }
    // An empty host passes. A ":" does not, so in "a:b:80" the last colon starts the port and the
    // remaining host "a:b" is refused.
    return allowed(host, {});
}

// The authority part "userinfo@host:port" into the URL's fields.
bool splitAuthority(QStringView authority, OAuthURL& url) {
    const qsizetype at = authority.lastIndexOf(u'@');
    if (at >= 0) {
        const QStringView userinfo = authority.first(at);
        if (!allowed(userinfo, u":")) return false;
        // The first colon ends the user: "u:p:q" gives "u" and "p:q". "u:" sets an empty password,
        // while "u" leaves the password unset.
        const qsizetype colon = userinfo.indexOf(u':');
        url.user = (colon < 0 ? userinfo : userinfo.first(colon)).toString();
        if (colon >= 0) url.password = userinfo.sliced(colon + 1).toString();
        authority = authority.sliced(at + 1);
    }
    qsizetype portStart = -1;
    if (authority.startsWith(u'[')) {
        const qsizetype close = authority.indexOf(u']');
        if (close < 0) return false;
        // A literal's own colons must not be taken for the port's, so the port is looked for only
        // after "]". In "[::1]:80" the bracket closes at 4, the colon is at 5 and the port starts
        // at 6.
        if (close + 1 < authority.size()) {
            if (authority[close + 1] != u':') return false;
            portStart = close + 2;
        }
        url.host = authority.first(close + 1).toString();
    } else {
        const qsizetype colon = authority.lastIndexOf(u':');
        url.host = (colon < 0 ? authority : authority.first(colon)).toString();
        if (colon >= 0) portStart = colon + 1;
    }
    if (portStart >= 0) {
        const QStringView port = authority.sliced(portStart);
        for (QChar c : port)
            if (!isDigit(c)) return false;
        url.port = port.toString();
    }
    return validHost(url.host);
}

}  // namespace

std::optional<OAuthURL> OAuthURL::split(const QString& text) {
    // The split of RFC 3986 appendix B: scheme ":", "//" authority, path, "?" query, "#" fragment.
    OAuthURL url;
    QStringView rest(text);
    // The order matters: a fragment may contain "?", and both fragment and query may contain ":"
    // and "/", which would mislead the searches further down.
    const qsizetype fragment = rest.indexOf(u'#');
    if (fragment >= 0) {
        url.fragment = rest.sliced(fragment + 1).toString();
        rest = rest.first(fragment);
    }
    const qsizetype query = rest.indexOf(u'?');
    if (query >= 0) {
        url.query = rest.sliced(query + 1).toString();
        rest = rest.first(query);
    }
    const qsizetype colon = rest.indexOf(u':');
    const qsizetype slash = rest.indexOf(u'/');
    // A colon behind the first slash belongs to the path, so "/a:b" has no scheme.
    if (colon > 0 && (slash < 0 || colon < slash)) {
        if (!validScheme(rest.first(colon))) return std::nullopt;
        url.scheme = rest.first(colon).toString();
        rest = rest.sliced(colon + 1);
    }
    if (rest.startsWith(u"//")) {
        rest = rest.sliced(2);
        const qsizetype end = rest.indexOf(u'/');
        const QStringView authority = end < 0 ? rest : rest.first(end);
        url.hasAuthority = true;
        if (!splitAuthority(authority, url)) return std::nullopt;
        rest = end < 0 ? QStringView() : rest.sliced(end);
    }
    url.path = rest.toString();
    if (!allowed(url.path, u":@/")) return std::nullopt;
    if (url.query && !allowed(*url.query, u":@/?")) return std::nullopt;
    if (url.fragment && !allowed(*url.fragment, u":@/?")) return std::nullopt;
    return url;
}

std::optional<int> OAuthURL::portNumber() const {
    // At most five digits reach toInt(), so the value cannot exceed 99999 and cannot overflow
    // before the range check.
    if (!port || port->isEmpty() || port->size() > 5) return std::nullopt;
    const int value = port->toInt();
    if (value > 65535) return std::nullopt;
    return value;
}

QString OAuthURL::origin() const {
    QString text = scheme.value_or(QString()) + QStringLiteral("://") + host;
    if (port) text += u':' + *port;
    return text;
}

QList<QPair<QString, std::optional<QString>>> OAuthURL::queryItems() const {
    QList<QPair<QString, std::optional<QString>>> items;
    // Splitting an empty string would yield one empty item, so "?" with nothing after it is
    // handled here. "a=1&b&c=x=y" gives a with "1", b without a value and c with "x=y".
    if (!query || query->isEmpty()) return items;
    for (const QString& item : query->split(u'&')) {
        const qsizetype equals = item.indexOf(u'=');
        if (equals < 0)
            items.append({decoded(item), std::nullopt});
        else
            items.append({decoded(item.first(equals)), decoded(item.sliced(equals + 1))});
    }
    return items;
}

QString OAuthURL::decoded(const QString& text) {
    if (!text.contains(u'%')) return text;
    // Escapes stand for UTF-8 bytes, not characters: "%C3%A9" has to become two bytes before they
    // can be read together as "é".
    const QByteArray bytes = text.toUtf8();
    QByteArray out;
    out.reserve(bytes.size());
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        if (bytes[i] == '%' && i + 2 < bytes.size() && isHex(QLatin1Char(bytes[i + 1])) &&
            isHex(QLatin1Char(bytes[i + 2]))) {
            // Decoded bytes go to a separate buffer and are not looked at again, so "%2541"
            // becomes "%41" and not "A".
            out.append(char(QByteArray::fromHex(bytes.mid(i + 1, 2)).at(0)));
            i += 2;
        } else {
            out.append(bytes[i]);
        }
    }
    return QString::fromUtf8(out);
}

QString OAuthURL::encoded(const QString& text) {
    // toPercentEncoding keeps exactly the unreserved set by default and writes upper-case digits.
    return QString::fromLatin1(text.toUtf8().toPercentEncoding());
}

QString OAuthURL::trimmedBlanks(QStringView text) {
    qsizetype from = 0;
    qsizetype to = text.size();
    while (from < to && (text[from] == u' ' || text[from] == u'\t')) ++from;
    while (to > from && (text[to - 1] == u' ' || text[to - 1] == u'\t')) --to;
    // For a text of blanks alone, from has reached to, and the slice is empty.
    return text.sliced(from, to - from).toString();
}
