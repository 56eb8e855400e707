/*
 * Builds the display texts of a core error: a case name and a label looked up by kind, around the
 * escaped text, with a prefix for the full form.
 */
#include "bridge/CoreError.h"

namespace {

struct CaseSpelling {
    const char* name;
    const char* label;
};

// Indexed by CoreError::Case, so the rows must stay in the order of that enum.
constexpr CaseSpelling kSpellings[CoreError::caseCount] = {
    {"Io", "msg"},  {"NotFound", "what"}, {"EngineUnavailable", "engine"},
    {"Git", "msg"}, {"Invalid", "msg"},   {"NotImplemented", "feature"},
};

QString quoted(const QString& text) {
    QString out = QStringLiteral("\"");
    for (const QChar c : text) {
        switch (c.unicode()) {
            case '"': out += QStringLiteral("\\\""); break;
            case '\\': out += QStringLiteral("\\\\"); break;
            case '\n': out += QStringLiteral("\\n"); break;
            case '\r': out += QStringLiteral("\\r"); break;
            case '\t': out += QStringLiteral("\\t"); break;
            case 0: out += QStringLiteral("\\0"); break;
            default:
                if (c.unicode() < 0x20 || c.unicode() == 0x7f)
                    out += QStringLiteral("\\u{%1}").arg(c.unicode(), 0, 16);
                else
                    out += c;
        }
    }
    return out + QLatin1Char('"');
}

}  // namespace

QString CoreError::description() const {
    const CaseSpelling& spelling = kSpellings[kind];
    // The three-argument arg() substitutes in one pass, so a "%1" inside the text stays as it is.
    return QStringLiteral("%1(%2: %3)").arg(QLatin1String(spelling.name), QLatin1String(spelling.label), quoted(text));
}

QString CoreError::errorDescription() const { return QStringLiteral("Kelvaran.CoreError.") + description(); }
