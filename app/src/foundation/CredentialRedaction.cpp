#include "foundation/CredentialRedaction.h"

#include <QRegularExpression>
#include <array>

#include "foundation/Graphemes.h"

namespace {

const QString kRedacted = QStringLiteral("[redacted]");

struct Rule {
    QRegularExpression pattern;
    // Kept in front of "[redacted]": the label before the secret, when there is one.
    QString replacement;
};

// The rules before the named values, whose match is a secret wherever it stands: a key block
// or an address goes whole before its parts could look like a named value.
const std::array<Rule, 4>& framedRules() {
    static const std::array<Rule, 4> all{{
        // A private key block, armour included.
        {QRegularExpression(
             QStringLiteral("-----BEGIN [A-Z ]*PRIVATE KEY-----[\\s\\S]*?(-----END [A-Z ]*PRIVATE KEY-----|$)")),
         QString()},
        // The password of user:password@host in an address.
        {QRegularExpression(QStringLiteral("\\b([a-zA-Z][a-zA-Z0-9+.-]*://[^\\s/:@]+:)[^\\s/@]+@")),
         QStringLiteral("\\1") + kRedacted + QLatin1Char('@')},
        // Authorization headers and bearer or basic credentials.
        {QRegularExpression(
             QStringLiteral("(?i)\\b((?:proxy-)?authorization\\s*[:=]\\s*)(?:(?:bearer|basic|token)\\s+)?\\S+")),
         QStringLiteral("\\1") + kRedacted},
        {QRegularExpression(QStringLiteral("(?i)\\b(bearer\\s+)[A-Za-z0-9._~+/=-]{8,}")),
         QStringLiteral("\\1") + kRedacted},
    }};
    return all;
}

// Token shapes of common services, wherever they stand.
const QRegularExpression& serviceTokens() {
    static const QRegularExpression pattern(
        QStringLiteral("\\b(?:sk-[A-Za-z0-9_-]{16,}|gh[pousr]_[A-Za-z0-9]{20,}|github_pat_[A-Za-z0-9_]{20,}|"
                       "glpat-[A-Za-z0-9_-]{20,}|xox[abprs]-[A-Za-z0-9-]{10,}|AKIA[0-9A-Z]{16}|AIza[0-9A-Za-z_-]{35}|"
                       "eyJ[A-Za-z0-9_-]{8,}\\.[A-Za-z0-9_-]{8,}\\.[A-Za-z0-9_-]{8,})"));
    return pattern;
}

// A value named like a secret: key=value, key: value, "key": "value". A name ends in a secret's
// word, or in "key" after at least one character (AWS_SECRET_ACCESS_KEY, signingKey; a bare "key"
// names anything). Group 1 is the name with its separator, group 2 the value, quotes included.
const QRegularExpression& namedValue() {
    static const QRegularExpression pattern(QStringLiteral(
        "(?i)([\"']?\\b[\\w.-]*(?:secret|password|passwd|passphrase|token|credentials?|[a-z0-9][_.-]*key)"
        "[\"']?\\s*[:=]\\s*)(\"[^\"]*\"|'[^']*'|[^\\s,;&\"'}]+)"));
    return pattern;
}

// A quoted literal of at least 8 characters is a value written out, whatever its letters (a
// passphrase of words, a generated key without digits); one word of at least 8 characters with
// letters and digits is a key or a generated password. An expression (a call, an index, a field)
// is no secret.
bool secretShaped(QStringView value) {
    if (value.size() >= 2 && (value.front() == u'"' || value.front() == u'\'') && value.back() == value.front())
        return Graphemes(value.sliced(1, value.size() - 2)).size() >= 8;
    static const QRegularExpression word(QStringLiteral("\\A[^\\s()\\[\\]{}<>`]{8,}\\z"));
    static const QRegularExpression letter(QStringLiteral("[A-Za-z]"));
    static const QRegularExpression digit(QStringLiteral("[0-9]"));
    const QString text = value.toString();
    return word.match(text).hasMatch() && letter.match(text).hasMatch() && digit.match(text).hasMatch();
}

QString redacted(const QString& text, bool onlyShapedValues) {
    QString framed = text;
    for (const Rule& rule : framedRules())
        framed.replace(rule.pattern, rule.replacement.isEmpty() ? kRedacted : rule.replacement);
    QString result;
    qsizetype at = 0;
    for (QRegularExpressionMatchIterator it = namedValue().globalMatch(framed); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        if (onlyShapedValues && !secretShaped(match.capturedView(2))) continue;
        result += QStringView(framed).sliced(at, match.capturedStart(2) - at);
        result += kRedacted;
        at = match.capturedEnd(2);
    }
    result += QStringView(framed).sliced(at);
    return result.replace(serviceTokens(), kRedacted);
}

}  // namespace

QString redactCredentials(const QString& text) { return redacted(text, false); }

QString redactSecretShapes(const QString& text) { return redacted(text, true); }
