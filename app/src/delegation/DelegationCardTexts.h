#pragma once

// The texts a delegation card writes from its record alone: relative times, the top line's
// worker summary and round, the proposal block, the findings header, the command status of
// a verification entry. No state, no lanes.

#include <QDateTime>
#include <QString>
#include <QStringList>

#include "delegation/Delegation.h"

namespace DelegationCardTexts {

// The relative-time text of a moment `elapsedSeconds` ago: "just now" under a minute (a
// future moment included), else whole minutes, hours or days with "m ago", "h ago", "d ago".
// Any number, also beyond the range of a 64-bit count or not a number, gives a text.
QString when(double elapsedSeconds);
// The same measured from `now` (by default the current time).
QString when(const QDateTime& at, const QDateTime& now = QDateTime::currentDateTimeUtc());

// "Extra high" for "xhigh", else every space-separated word capitalised.
QString effortLabel(const QString& effort);
// The worker engine's name, then " · " and the model label and the effort when stored.
QString workerSummary(const Delegation& delegation);
// "→ review by " and the reviewer engine's name.
QString reviewerSummary(const Delegation& delegation);
// "Round <round> of <maxRounds>", as stored.
QString roundText(const Delegation& delegation);
// What assistive technology reads for the whole card.
QString accessibleLabel(const Delegation& delegation);

// The proposal block's lines below its goal.
QString ownedPathsLine(const Delegation::Request& request);
QString verificationLine(const Delegation::Request& request);

// "Findings · <engine> · round <round>".
QString findingsHeader(const Delegation::Review& review);

}  // namespace DelegationCardTexts
