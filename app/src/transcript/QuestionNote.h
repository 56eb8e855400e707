#pragma once

// What the transcript shows of a question put to a named agent, in place of its note: the
// heading's words around the agent's face and name, and the answer, cut to its first 2,000
// characters until the user asks for the rest.

#include <QString>
#include <QVariantMap>

#include "agents/AskNote.h"

namespace QuestionNote {

// The answer folded: its first 2,000 characters, a line break and "…"; whole when not longer.
QString foldedAnswer(const QString& answer);
// More than 2,000 characters, so it folds.
bool isLong(const QString& answer);
// The note as the row binds to it.
QVariantMap view(const AskNote& note);

}  // namespace QuestionNote
