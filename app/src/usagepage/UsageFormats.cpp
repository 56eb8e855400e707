/*
 * Turns raw usage figures into short texts and the stored period choice into a start time. The
 * larger formats build on `count` and `fixed`, which keep digits independent of the locale.
 */
#include "usagepage/UsageFormats.h"

#include <array>
#include <charconv>

namespace UsageFormats {

QString fixed(double value, int decimals) {
    // std::to_chars never reads the C library's locale, which the application object sets from
    // the environment; it rounds the exact binary value as printf does.
    std::array<char, 64> buffer{};
    const auto written =
        std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::fixed, decimals);
    return QString::fromLatin1(buffer.data(), written.ptr - buffer.data());
}

QString count(std::int64_t n) { return QString::number(n); }

// Integer division drops the remainder: 3725 seconds give 1 hour and 125 / 60 = 2 minutes, "1h
// 2m".
QString duration(std::int64_t seconds) {
    if (seconds < 60) return count(seconds) + QLatin1Char('s');
    if (seconds < 3600) return count(seconds / 60) + QLatin1Char('m');
    return count(seconds / 3600) + QStringLiteral("h ") + count(seconds % 3600 / 60) + QLatin1Char('m');
}

// The unit is chosen before rounding, so 999999 becomes 999.999 and is written "1000.0k", not
// "1.00M".
QString compact(std::int64_t n) {
    if (n < 1000) return count(n);
    if (n < 1000000) return fixed(static_cast<double>(n) / 1000, 1) + QLatin1Char('k');
    return fixed(static_cast<double>(n) / 1000000, 2) + QLatin1Char('M');
}

QString ago(const QDateTime& date, const QDateTime& now) {
    // A future date gives a negative number, which falls under the first test.
    const std::int64_t seconds = date.msecsTo(now) / 1000;
    if (seconds < 60) return QStringLiteral("just now");
    if (seconds < 3600) return count(seconds / 60) + QStringLiteral("m ago");
    if (seconds >= 86400) return count(seconds / 86400) + QStringLiteral("d ago");
    return count(seconds / 3600) + QStringLiteral("h ago");
}

QString apiValue(double dollars) {
    // The cut is made on the unrounded value, so 0.009 gives "$0" rather than "$0.01".
    if (dollars < 0.01) return QStringLiteral("$0");
    return QLatin1Char('$') + fixed(dollars, dollars < 10 ? 2 : 0);
}

int days(const QString& range) {
    bool parsed = false;
    const int value = range.toInt(&parsed, 10);
    return parsed ? value : 7;
}

QString periodLabel(int days) {
    return days == 1 ? QStringLiteral("today") : QStringLiteral("in ") + count(days) + QStringLiteral(" days");
}

std::int64_t since(int days, const QDateTime& now) {
    const QDateTime start = now.toLocalTime().date().startOfDay();
    // Today counts as one of the days: for 7, six days or 518400 seconds are subtracted; for 1,
    // none.
    return start.toSecsSinceEpoch() - static_cast<std::int64_t>(days - 1) * 86400;
}

}  // namespace UsageFormats
