#include "agentpages/RelativeTimeText.h"

#include <QLocale>
#include <array>

namespace {

struct Unit {
    const char* singular;
    const char* plural;
    // The names English gives one unit back and one ahead; none for the units it only counts.
    const char* last;
    const char* next;
};

constexpr std::array<Unit, 7> units{{
    {"year", "years", "last year", "next year"},
    {"month", "months", "last month", "next month"},
    {"week", "weeks", "last week", "next week"},
    {"day", "days", "yesterday", "tomorrow"},
    {"hour", "hours", nullptr, nullptr},
    {"minute", "minutes", nullptr, nullptr},
    {"second", "seconds", nullptr, nullptr},
}};

// The whole years, months, weeks, days, hours, minutes and seconds from `from` to the later `to`,
// stepped on the calendar as a clock on the wall counts them.
std::array<qint64, 7> components(const QDateTime& from, const QDateTime& to) {
    qint64 years = to.date().year() - from.date().year();
    if (from.addYears(int(years)) > to) --years;
    QDateTime cursor = from.addYears(int(years));
    qint64 months = (to.date().year() - cursor.date().year()) * 12 + to.date().month() - cursor.date().month();
    if (cursor.addMonths(int(months)) > to) --months;
    cursor = cursor.addMonths(int(months));
    qint64 days = cursor.date().daysTo(to.date());
    if (cursor.addDays(days) > to) --days;
    cursor = cursor.addDays(days);
    const qint64 seconds = cursor.secsTo(to);
    return {years, months, days / 7, days % 7, seconds / 3600, seconds % 3600 / 60, seconds % 60};
}

}  // namespace

namespace RelativeTimeText {

QString named(const QDateTime& date, const QDateTime& now) {
    const QDateTime when = date.toLocalTime();
    const QDateTime reference = now.toLocalTime();
    const bool past = when <= reference;
    const std::array<qint64, 7> counts = past ? components(when, reference) : components(reference, when);
    const QLocale english(QLocale::English, QLocale::UnitedStates);
    for (std::size_t index = 0; index < units.size(); ++index) {
        const qint64 count = counts[index];
        if (count == 0) continue;
        const Unit& unit = units[index];
        if (count == 1 && unit.last) return QString::fromLatin1(past ? unit.last : unit.next);
        const QString amount =
            english.toString(count) + QLatin1Char(' ') + QLatin1String(count == 1 ? unit.singular : unit.plural);
        return past ? amount + QStringLiteral(" ago") : QStringLiteral("in ") + amount;
    }
    return QStringLiteral("now");
}

}  // namespace RelativeTimeText
