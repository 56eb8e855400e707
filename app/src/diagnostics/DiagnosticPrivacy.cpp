#include "diagnostics/DiagnosticPrivacy.h"

namespace DiagnosticPrivacy {

std::optional<QString> scrubPath(const std::optional<QString>& value, const QString& home) {
    if (!value) return std::nullopt;
    const QString& text = *value;
    // Other users' folders too: on this platform below /home/, as below /Users/ elsewhere.
    const bool userFiles = (!home.isEmpty() && (text.contains(home + QLatin1Char('/')) || text == home)) ||
                           text.contains(QLatin1String("/home/")) || text.contains(QLatin1String("/Users/")) ||
                           text.startsWith(QLatin1String("~/"));
    if (userFiles) return QStringLiteral("~/…");
    if (text.contains(QLatin1Char('/')) || text.contains(QLatin1Char('\\'))) return QStringLiteral("[path]");
    return text;
}

}  // namespace DiagnosticPrivacy
