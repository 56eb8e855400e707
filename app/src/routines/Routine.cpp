#include "routines/Routine.h"

#include <QLocale>
#include <QRegularExpression>
#include <QUuid>
#include <algorithm>
#include <cmath>

#include "foundation/Graphemes.h"

namespace {

constexpr int secondsPerHour = 3600;
// 366 days: "in …" reaches no further.
constexpr double longestDelay = 31622400;

int clampedHour(int hour) { return std::clamp(hour, 0, 23); }
int clampedWeekday(int weekday) { return std::clamp(weekday, 1, 7); }

// 1 = Sunday … 7 = Saturday, whatever the user's language.
int weekdayNumber(const QDate& day) { return day.dayOfWeek() % 7 + 1; }

QString timeOfDay(int hour) { return QStringLiteral("%1:00").arg(clampedHour(hour), 2, 10, QLatin1Char('0')); }

// The instants at which the clock of `zone` reads `day` `time`, earliest first: none where the
// clock skips the time, two where it is set back over it. Each candidate is checked by reading it
// back in the zone rather than trusting how QDateTime places a time that does not exist.
QList<QDateTime> wallClockInstants(const QDate& day, const QTime& time, const QTimeZone& zone) {
    const QDateTime naive(day, time, Qt::UTC);
    QList<QDateTime> found;
    // A zone changes its offset at most once within a day and a half on either side.
    for (const int hours : {-36, 0, 36}) {
        const QDateTime candidate = naive.addSecs(-zone.offsetFromUtc(naive.addSecs(qint64(hours) * secondsPerHour)));
        const QDateTime local = candidate.toTimeZone(zone);
        if (local.date() == day && local.time() == time && !found.contains(candidate)) found.append(candidate);
    }
    std::sort(found.begin(), found.end());
    return found;
}

// The first instant the clock reads `day` `time`; where the clock skips it, the moment the clock
// jumps (the next time that exists).
QDateTime firstExisting(const QDate& day, const QTime& time, const QTimeZone& zone) {
    const QList<QDateTime> instants = wallClockInstants(day, time, zone);
    if (!instants.isEmpty()) return instants.first();
    const QDateTime naive(day, time, Qt::UTC);
    const QDateTime afterJump = naive.addSecs(-zone.offsetFromUtc(naive.addSecs(-36 * secondsPerHour)));
    const QTimeZone::OffsetData jump = zone.previousTransition(afterJump.addMSecs(1));
    return jump.atUtc.isValid() ? jump.atUtc : afterJump;
}

std::optional<QDateTime> nextWholeHour(const QDateTime& after, int hour, std::optional<int> weekday,
                                       const QTimeZone& zone) {
    QDate day = after.toTimeZone(zone).date();
    // Eight days reach every weekday once after the starting day.
    for (int step = 0; step <= 8; ++step, day = day.addDays(1)) {
        if (weekday && weekdayNumber(day) != *weekday) continue;
        const QDateTime at = firstExisting(day, QTime(hour, 0), zone);
        if (at > after) return at;
    }
    return std::nullopt;
}

template <class... Cases>
struct Overloaded : Cases... {
    using Cases::operator()...;
};
template <class... Cases>
Overloaded(Cases...) -> Overloaded<Cases...>;

// "tomorrow H:M": the parsed time on the next day of the zone, exactly; none when it does not exist.
std::optional<QDateTime> tomorrowAt(const QString& time, const QDateTime& now, const QTimeZone& zone) {
    static const QRegularExpression number(QStringLiteral("^[+-]?[0-9]+$"));
    const QStringList parts = time.split(QLatin1Char(':'));
    if (parts.size() != 2 || !number.match(parts[0]).hasMatch() || !number.match(parts[1]).hasMatch())
        return std::nullopt;
    bool hourRead = false;
    bool minuteRead = false;
    const int hour = parts[0].toInt(&hourRead);
    const int minute = parts[1].toInt(&minuteRead);
    if (!hourRead || !minuteRead || hour < 0 || hour > 23 || minute < 0 || minute > 59) return std::nullopt;
    const QList<QDateTime> instants =
        wallClockInstants(now.toTimeZone(zone).date().addDays(1), QTime(hour, minute), zone);
    if (instants.isEmpty()) return std::nullopt;
    return instants.first();
}

// "in N hours" / "in N minutes"; none for another unit or a delay of 366 days or more. A count
// that is no positive finite number leaves the text to the date form.
std::optional<std::optional<QDateTime>> inDelay(const QString& count, const QString& unit, const QDateTime& now) {
    bool read = false;
    const double amount = QLocale::c().toDouble(count, &read);
    if (!read || !(amount > 0) || !std::isfinite(amount)) return std::nullopt;
    double factor = 0;
    if (unit == QStringLiteral("hour") || unit == QStringLiteral("hours"))
        factor = secondsPerHour;
    else if (unit == QStringLiteral("minute") || unit == QStringLiteral("minutes"))
        factor = 60;
    else
        return std::optional<QDateTime>();
    const double seconds = amount * factor;
    if (seconds >= longestDelay) return std::optional<QDateTime>();
    return std::optional<QDateTime>(now.addMSecs(qint64(std::llround(seconds * 1000))));
}

// "yyyy-MM-dd HH:mm" in the zone, only when formatting the moment again gives the same text.
std::optional<QDateTime> dateForm(const QString& text, const QTimeZone& zone) {
    static const QRegularExpression form(QStringLiteral("^([0-9]{4})-([0-9]{2})-([0-9]{2}) ([0-9]{2}):([0-9]{2})$"));
    const QRegularExpressionMatch match = form.match(text);
    if (!match.hasMatch()) return std::nullopt;
    const QDate day(match.captured(1).toInt(), match.captured(2).toInt(), match.captured(3).toInt());
    const QTime time(match.captured(4).toInt(), match.captured(5).toInt());
    if (!day.isValid() || !time.isValid()) return std::nullopt;
    const QList<QDateTime> instants = wallClockInstants(day, time, zone);
    if (instants.isEmpty() || Routine::dateInput(instants.first(), zone) != text) return std::nullopt;
    return instants.first();
}

}  // namespace

std::optional<QDateTime> Routine::Cadence::nextRun(const QDateTime& after, const QTimeZone& zone) const {
    return std::visit(
        Overloaded{
            [](const Manual&) { return std::optional<QDateTime>(); },
            [&](const Once& once) { return once.at > after ? std::optional(once.at) : std::nullopt; },
            [&](const Hourly&) { return std::optional(after.addSecs(secondsPerHour)); },
            [&](const Daily& daily) { return nextWholeHour(after, clampedHour(daily.hour), std::nullopt, zone); },
            [&](const Weekly& weekly) {
                return nextWholeHour(after, clampedHour(weekly.hour), clampedWeekday(weekly.weekday), zone);
            }},
        value);
}

const QStringList& Routine::Cadence::weekdays() {
    static const QStringList names{QStringLiteral("Sunday"),    QStringLiteral("Monday"),   QStringLiteral("Tuesday"),
                                   QStringLiteral("Wednesday"), QStringLiteral("Thursday"), QStringLiteral("Friday"),
                                   QStringLiteral("Saturday")};
    return names;
}

QString Routine::Cadence::label() const {
    return std::visit(Overloaded{[](const Manual&) { return QStringLiteral("Manual"); },
                                 [](const Once& once) { return QStringLiteral("Once, at ") + displayDate(once.at); },
                                 [](const Hourly&) { return QStringLiteral("Hourly"); },
                                 [](const Daily& daily) { return QStringLiteral("Daily at ") + timeOfDay(daily.hour); },
                                 [](const Weekly& weekly) {
                                     return QStringLiteral("Weekly on ") +
                                            weekdays()[clampedWeekday(weekly.weekday) - 1] + QStringLiteral(" at ") +
                                            timeOfDay(weekly.hour);
                                 }},
                      value);
}

QStringList Routine::cutToLimits() {
    QStringList cut;
    if (cutToCharacters(name, nameLimit)) cut.append(QStringLiteral("name"));
    if (cutToCharacters(prompt, promptLimit)) cut.append(QStringLiteral("prompt"));
    return cut;
}

Routine Routine::make(const QString& agentId, const QDateTime& now) {
    Routine routine;
    routine.id = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    routine.agentId = agentId;
    routine.cadence = Cadence{Manual{}};
    routine.createdAt = now;
    return routine;
}

std::optional<QDateTime> Routine::nextRunAt(const QTimeZone& zone) const {
    if (const auto* once = std::get_if<Once>(&cadence.value))
        return lastRunAt ? std::nullopt : std::optional<QDateTime>(once->at);
    return cadence.nextRun(lastRunAt.value_or(createdAt), zone);
}

bool Routine::ranOnce() const { return std::holds_alternative<Once>(cadence.value) && lastRunAt.has_value(); }

std::optional<QDateTime> Routine::parseOnce(const QString& text, const QDateTime& now, const QTimeZone& zone) {
    const QString typed = text.trimmed().toLower();
    const QStringList pieces = typed.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (pieces.size() == 2 && pieces[0] == QStringLiteral("tomorrow")) return tomorrowAt(pieces[1], now, zone);
    if (pieces.size() == 3 && pieces[0] == QStringLiteral("in"))
        if (const auto delayed = inDelay(pieces[1], pieces[2], now)) return *delayed;
    return dateForm(typed, zone);
}

QString Routine::displayDate(const QDateTime& date, const QTimeZone& zone) {
    return QLocale(QLocale::English, QLocale::UnitedKingdom)
        .toString(date.toTimeZone(zone), QStringLiteral("ddd d MMM, HH:mm"));
}

QString Routine::dateInput(const QDateTime& date, const QTimeZone& zone) {
    return QLocale::c().toString(date.toTimeZone(zone), QStringLiteral("yyyy-MM-dd HH:mm"));
}
