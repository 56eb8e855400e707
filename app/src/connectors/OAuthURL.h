#pragma once

#include <QList>
#include <QPair>
#include <QString>
#include <optional>

// A URL text split into its RFC 3986 components exactly as written: nothing is lower-cased, decoded
// or re-encoded (QUrl would lower-case the scheme and re-encode the path, and the OAuth rules compare
// texts as the server wrote them).
struct OAuthURL {
    std::optional<QString> scheme;
    bool hasAuthority = false;
    std::optional<QString> user;
    std::optional<QString> password;
    QString host;  // as written; an IPv6 literal keeps its brackets
    std::optional<QString> port;  // the digits after ":", possibly empty
    QString path;  // percent-escapes kept
    std::optional<QString> query;
    std::optional<QString> fragment;

    // Nothing when the text breaks RFC 3986 (characters outside its set, a bad escape, a port that is
    // not digits, a scheme that is not a scheme).
    static std::optional<OAuthURL> split(const QString& text);

    // The port as a number; nothing when absent, empty or above 65,535.
    std::optional<int> portNumber() const;
    // scheme "://" host [":" port]: the origin the URL names.
    QString origin() const;
    // The query's items split at "&" and the first "=", names and values percent-decoded (no "+"
    // rule); an item without "=" has no value.
    QList<QPair<QString, std::optional<QString>>> queryItems() const;

    // The text without spaces and tabs at both ends (the HTTP header and challenge rule).
    static QString trimmedBlanks(QStringView text);
    // Percent-decodes a text; invalid escapes stay as written.
    static QString decoded(const QString& text);
    // Percent-encodes every UTF-8 byte outside the unreserved set with upper-case digits.
    static QString encoded(const QString& text);
};
