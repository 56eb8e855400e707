#pragma once

#include <QDateTime>
#include <QString>
#include <cstdint>

// The texts and the period arithmetic of the usage page. Figures are written with "." as the
// decimal point whatever the process locale, rounded as printf rounds.
namespace UsageFormats {

// "59s", "1m", "1h 0m": seconds up to a minute, whole minutes up to an hour, then hours and minutes.
QString duration(std::int64_t seconds);
// "999", "1.0k", "1000.0k", "1.23M".
QString compact(std::int64_t n);
// "just now" under a minute (and for a date in the future), then "5m ago", "3h ago", "2d ago".
QString ago(const QDateTime& date, const QDateTime& now);
// The list-price value in dollars: "$0" below a cent, "$7.50" below ten dollars, "$1235" from ten on.
QString apiValue(double dollars);
// A decimal count without grouping separators.
QString count(std::int64_t n);
// A value written with `decimals` digits after a "." (printf's "%.Nf").
QString fixed(double value, int decimals);

// The period's length in days for the stored choice ("1", "7", "30"); 7 when it does not parse.
int days(const QString& range);
// "today" for one day, else "in 7 days".
QString periodLabel(int days);
// The first second of the period that ends today, in the system's time zone: the start of today
// minus (days - 1) × 86,400 seconds, so across a change of the clocks it is an hour longer or
// shorter than whole days.
std::int64_t since(int days, const QDateTime& now);

}  // namespace UsageFormats
