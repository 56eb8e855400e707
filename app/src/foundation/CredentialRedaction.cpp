#include "foundation/CredentialRedaction.h"

#include <QRegularExpression>
#include <array>

namespace {

const QString kRedacted = QStringLiteral("[redacted]");

struct Rule {
    QRegularExpression pattern;
    // Kept in front of "[redacted]": the label before the secret, when there is one.
    QString replacement;
};

const std::array<Rule, 6>& rules() {
    static const std::array<Rule, 6> all{{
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
        // A value named like a secret: key=value, key: value, "key": "value".
        {QRegularExpression(QStringLiteral(
             "(?i)([\"']?\\b[\\w.-]*(?:api[_-]?key|apikey|secret|password|passwd|passphrase|token|credentials?|"
             "private[_-]?key|session[_-]?key)[\"']?\\s*[:=]\\s*)(\"[^\"]*\"|'[^']*'|[^\\s,;&\"'}]+)")),
         QStringLiteral("\\1") + kRedacted},
        // Token shapes of common services, wherever they stand.
        {QRegularExpression(QStringLiteral(
             "\\b(?:sk-[A-Za-z0-9_-]{16,}|gh[pousr]_[A-Za-z0-9]{20,}|github_pat_[A-Za-z0-9_]{20,}|"
             "glpat-[A-Za-z0-9_-]{20,}|xox[abprs]-[A-Za-z0-9-]{10,}|AKIA[0-9A-Z]{16}|AIza[0-9A-Za-z_-]{35}|"
             "eyJ[A-Za-z0-9_-]{8,}\\.[A-Za-z0-9_-]{8,}\\.[A-Za-z0-9_-]{8,})")),
         QString()},
    }};
    return all;
}

}  // namespace

QString redactCredentials(const QString& text) {
    QString result = text;
    for (const Rule& rule : rules())
        result.replace(rule.pattern, rule.replacement.isEmpty() ? kRedacted : rule.replacement);
    return result;
}
