#include "mcpinterface/MCPRedaction.h"

#include <QRegularExpression>
#include <QStringList>

#include "foundation/Graphemes.h"

namespace {

const QRegularExpression& credentialPattern() {
    static const QRegularExpression pattern(
        QStringLiteral("authorization"
                       "|bearer\\s"
                       "|password|passwd|secret"
                       "|api[ _-]?key"
                       // A value under a name that ends in "key": AWS_SECRET_ACCESS_KEY=…, signingKey: ….
                       "|[a-z0-9][_.-]*key[\"']?\\s*[:=]"
                       "|(?:access|refresh)[ _-]?token"
                       "|\\btoken\\b"
                       "|[?&]token="
                       "|cookie\\s*:"
                       // The short secret-key prefix of many AI providers' API keys.
                       "|sk-[a-z0-9]"
                       // GitHub's personal-access, OAuth, user-to-server, server-to-server and refresh
                       // tokens, and its fine-grained personal access tokens.
                       "|gh[pousr]_|github_pat_"
                       // AWS access key ids.
                       "|akia[a-z0-9]"
                       "|[a-z0-9+/=_-]{40,}"),
        QRegularExpression::CaseInsensitiveOption);
    return pattern;
}

// Boundaries and labels in capitals, as PEM writes them.
const QRegularExpression& privateKeyBegin() {
    static const QRegularExpression pattern(QStringLiteral("-----BEGIN [A-Z0-9 ]*PRIVATE KEY-----"));
    return pattern;
}

const QRegularExpression& blockEnd() {
    static const QRegularExpression pattern(QStringLiteral("-----END [A-Z0-9 ]*-----"));
    return pattern;
}

}  // namespace

namespace MCPRedaction {

QString redact(const QString& text) {
    QStringList lines = text.split(u'\n');
    bool inKey = false;
    for (QString& line : lines) {
        if (inKey || line.contains(privateKeyBegin())) {
            inKey = !line.contains(blockEnd());
            line = QStringLiteral("[redacted]");
        } else if (line.contains(credentialPattern())) {
            line = QStringLiteral("[redacted]");
        }
    }
    return lines.join(u'\n');
}

QString lastCharacters(const QString& text, qsizetype count) {
    const Graphemes characters(text);
    return characters.size() <= count ? text : characters.from(characters.size() - count).toString();
}

QString firstCharacters(const QString& text, qsizetype count) {
    const Graphemes characters(text);
    return characters.size() <= count ? text : characters.slice(0, count).toString();
}

}  // namespace MCPRedaction
