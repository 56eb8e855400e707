/*
 * Builds a card's display strings with free functions that keep no state between calls. Engines
 * arrive as stored binary names and are resolved through engineFromBinaryName before a display
 * name or model label is looked up. The date form of the relative time reduces its arguments to
 * seconds and hands them to the numeric form, so thresholds and wording live in one place.
 */
#include "delegation/DelegationCardTexts.h"

#include <cmath>
#include <limits>

#include "engines/EngineBinaryName.h"
#include "engines/EngineModelLabel.h"

namespace DelegationCardTexts {

QString when(double elapsedSeconds) {
    // Truncated toward zero; beyond a 64-bit count (a damaged record) the largest count stands.
    if (std::isnan(elapsedSeconds) || elapsedSeconds < 60) return QStringLiteral("just now");
    // The largest qint64 has no exact double and rounds up to 2^63, which no longer fits.
    // Comparing with >= therefore keeps that value, and infinity, away from the cast, whose result
    // would be undefined.
    constexpr double limit = double(std::numeric_limits<qint64>::max());
    const qint64 seconds = elapsedSeconds >= limit ? std::numeric_limits<qint64>::max() : qint64(elapsedSeconds);
    if (seconds < 3600) return QString::number(seconds / 60) + QStringLiteral("m ago");
    if (seconds < 86400) return QString::number(seconds / 3600) + QStringLiteral("h ago");
    // Each division drops the remainder: 3599 seconds give "59m ago", 7199 give "1h ago" and
    // 172799 give "1d ago".
    return QString::number(seconds / 86400) + QStringLiteral("d ago");
}

QString when(const QDateTime& at, const QDateTime& now) {
    // An invalid date has no distance to measure, so it reads as "just now".
    if (!at.isValid()) return when(0.0);
    return when(double(at.msecsTo(now)) / 1000.0);
}

QString effortLabel(const QString& effort) {
    if (effort == QLatin1String("xhigh")) return QStringLiteral("Extra high");
    QStringList words = effort.split(QLatin1Char(' '));
    for (QString& word : words)
        if (!word.isEmpty()) word = word.left(1).toUpper() + word.mid(1).toLower();
    return words.join(QLatin1Char(' '));
}

QString workerSummary(const Delegation& delegation) {
    const Engine worker = engineFromBinaryName(delegation.workerEngine);
    QString summary = displayName(worker);
    if (delegation.workerModel)
        summary += QStringLiteral(" \u00b7 ") + engineModelLabel(worker, delegation.workerModel);
    if (delegation.workerEffort)
        summary += QStringLiteral(" \u00b7 ") + effortLabel(*delegation.workerEffort) + QStringLiteral(" effort");
    return summary;
}

QString reviewerSummary(const Delegation& delegation) {
    return QStringLiteral("\u2192 review by ") + displayName(engineFromBinaryName(delegation.reviewerEngine));
}

QString roundText(const Delegation& delegation) {
    return QStringLiteral("Round ") + QString::number(delegation.round) + QStringLiteral(" of ") +
           QString::number(delegation.maxRounds);
}

QString accessibleLabel(const Delegation& delegation) {
    return QStringLiteral("Delegation ") + delegation.title + QStringLiteral(", ") + delegation.status.label();
}

QString ownedPathsLine(const Delegation::Request& request) {
    return QStringLiteral("Owned paths: ") + request.ownedPaths.join(QStringLiteral(", "));
}

QString verificationLine(const Delegation::Request& request) {
    return QStringLiteral("Verification: ") + (request.verify.isEmpty() ? QStringLiteral("No commands specified")
                                                                        : request.verify.join(QLatin1Char('\n')));
}

QString findingsHeader(const Delegation::Review& review) {
    return QStringLiteral("Findings \u00b7 ") + displayName(engineFromBinaryName(review.engine)) +
           QStringLiteral(" \u00b7 round ") + QString::number(review.round);
}

}  // namespace DelegationCardTexts
