#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QTimeZone>
#include <optional>
#include <variant>

// A saved prompt that one named agent runs again and again: by hand, once, hourly, daily or
// weekly. A plain value identified by `id`; equal when every field is.
struct Routine {
    // When a routine runs. Payload integers are kept as stored; every operation clamps them
    // (hour 0…23, weekday 1 = Sunday … 7 = Saturday).
    struct Manual {
        friend bool operator==(const Manual&, const Manual&) = default;
    };
    struct Once {
        QDateTime at;
        friend bool operator==(const Once&, const Once&) = default;
    };
    struct Hourly {
        friend bool operator==(const Hourly&, const Hourly&) = default;
    };
    struct Daily {
        int hour = 0;
        friend bool operator==(const Daily&, const Daily&) = default;
    };
    struct Weekly {
        int weekday = 1;
        int hour = 0;
        friend bool operator==(const Weekly&, const Weekly&) = default;
    };
    struct Cadence {
        std::variant<Manual, Once, Hourly, Daily, Weekly> value;

        // The first run strictly after `after`, found forward in `zone`: a whole hour that the
        // clock skips gives the next existing time, one it passes twice its first occurrence.
        std::optional<QDateTime> nextRun(const QDateTime& after,
                                         const QTimeZone& zone = QTimeZone::systemTimeZone()) const;
        // "Manual", "Once, at Tue 4 Mar, 09:30", "Hourly", "Daily at 07:00", "Weekly on Monday at 07:00".
        QString label() const;
        // "Sunday" … "Saturday", for weekdays 1 … 7.
        static const QStringList& weekdays();

        friend bool operator==(const Cadence&, const Cadence&) = default;
    };

    QString id;
    QString agentId;
    QString name;
    QString prompt;
    Cadence cadence;
    bool enabled = true;
    // The start of the latest run; none until the routine first runs.
    std::optional<QDateTime> lastRunAt;
    QDateTime createdAt;

    // The longest texts a routine keeps, in characters (its chat's title takes a line of the prompt).
    static constexpr qsizetype nameLimit = 200;
    static constexpr qsizetype promptLimit = 1024 * 1024;
    // Cuts the name and the prompt to their limits; what was cut ("name", "prompt"), empty when nothing.
    QStringList cutToLimits();

    // A new routine of the agent: fresh id, empty name and prompt, by hand only, enabled.
    static Routine make(const QString& agentId, const QDateTime& now = QDateTime::currentDateTimeUtc());

    // When the routine falls due next: a one-off routine at its date until it has run (even a
    // past date), any other after its last run, else after its creation.
    std::optional<QDateTime> nextRunAt(const QTimeZone& zone = QTimeZone::systemTimeZone()) const;
    // A one-off routine that has run.
    bool ranOnce() const;

    // The moment a typed one-off date names: "tomorrow 9:30", "in 2 hours", "in 90 minutes" or
    // "2025-03-04 09:30" (in `zone`); none for anything else, a time the clock skips included.
    static std::optional<QDateTime> parseOnce(const QString& text, const QDateTime& now,
                                              const QTimeZone& zone = QTimeZone::systemTimeZone());
    // "Tue 4 Mar, 09:30", in English whatever the user's language.
    static QString displayDate(const QDateTime& date, const QTimeZone& zone = QTimeZone::systemTimeZone());
    // "2025-03-04 09:30", the form `parseOnce` reads back.
    static QString dateInput(const QDateTime& date, const QTimeZone& zone = QTimeZone::systemTimeZone());

    friend bool operator==(const Routine&, const Routine&) = default;
};
