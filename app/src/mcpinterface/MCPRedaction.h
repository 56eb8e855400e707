#pragma once

#include <QString>

// The whole-line credential rule of everything the local servers hand out: every line that
// looks like it carries a credential, and every line of a PEM private-key block, becomes
// "[redacted]"; the number of lines stays. No state; any thread.
namespace MCPRedaction {

QString redact(const QString& text);
// The last (or first) `count` user-perceived characters of the text.
QString lastCharacters(const QString& text, qsizetype count);
QString firstCharacters(const QString& text, qsizetype count);

}  // namespace MCPRedaction
