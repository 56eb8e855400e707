/*
 * Words the time since the last update check through ICU, and decides whether release notes are
 * offered. The signed distance from now is cut to whole units of the largest unit it fills, or to
 * seconds below a minute.
 */
#include "updates/UpdateTexts.h"

#include <cmath>
#include <memory>
#include <unicode/reldatefmt.h>

namespace {

struct Span {
    double seconds;
    URelativeDateTimeUnit unit;
};

// The largest unit the distance fills at least once, as the platform's phrase picks it.
constexpr Span spans[] = {{365.0 * 86400, UDAT_REL_UNIT_YEAR}, {30.0 * 86400, UDAT_REL_UNIT_MONTH},
                          {7.0 * 86400, UDAT_REL_UNIT_WEEK},   {86400, UDAT_REL_UNIT_DAY},
                          {3600, UDAT_REL_UNIT_HOUR},          {60, UDAT_REL_UNIT_MINUTE}};

}  // namespace

QString UpdateTexts::lastChecked(const QDateTime& lastCheck, const QDateTime& now) {
    if (!lastCheck.isValid()) return QStringLiteral("Last checked: Never");
    // Negative for a check in the past, which ICU words as "ago".
    const double offset = static_cast<double>(now.msecsTo(lastCheck)) / 1000.0;
    Span chosen{1, UDAT_REL_UNIT_SECOND};
    // Sorted from largest to smallest, so the first fit wins: 300 seconds passes over the hour and
    // stops at the minute.
    for (const Span& span : spans) {
        if (std::abs(offset) >= span.seconds) {
            chosen = span;
            break;
        }
    }
    UErrorCode status = U_ZERO_ERROR;
    icu::RelativeDateTimeFormatter formatter(icu::Locale("en_US"), nullptr, UDAT_STYLE_SHORT,
                                             UDISPCTX_CAPITALIZATION_NONE, status);
    icu::UnicodeString phrase;
    // -7100 seconds is -1.97 hours and is worded as 1 hour ago, not 2.
    formatter.formatNumeric(std::trunc(offset / chosen.seconds), chosen.unit, phrase, status);
    if (U_FAILURE(status)) return QStringLiteral("Last checked: Never");
    // The length is passed because ICU's buffer need not end in a null.
    return QStringLiteral("Last checked ") +
           QString(reinterpret_cast<const QChar*>(phrase.getBuffer()), phrase.length());
}

bool UpdateTexts::offersReleaseNotes(const QUrl& address) { return address.scheme() == QLatin1String("https"); }
