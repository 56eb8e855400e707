#pragma once

#include <QDate>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>

#include "boundary/BoundaryRecords.h"

// Everything the usage page draws from one load of its rows, grouped once per load rather than at
// each paint. Groups with equal counts are ordered by a second key, so the tables and the chart
// come out the same each time. Dates are those of the system's time zone. Counts and sums stop at
// the largest signed 64-bit value rather than wrap, and a turn never counts more failed tool
// calls than calls. A plain value.
class UsageSummary {
public:
    struct Totals {
        std::int64_t turns = 0;
        std::int64_t seconds = 0;
        std::int64_t input = 0;
        std::int64_t output = 0;
        std::int64_t calls = 0;
        std::int64_t failures = 0;
        bool operator==(const Totals&) const = default;
    };

    // The turns of one chat, by the persist key of its rows; the rows without one are one session
    // with the empty key.
    struct Session {
        QString key;
        std::int64_t turns = 0;
        std::int64_t seconds = 0;
        std::int64_t output = 0;
        // The latest turn's Unix seconds.
        std::int64_t last = 0;
        bool operator==(const Session&) const = default;
    };

    // One turn that made tool calls.
    struct ToolTurn {
        std::int64_t ts = 0;
        std::optional<QString> persistKey;
        std::int64_t calls = 0;
        std::int64_t failures = 0;
        std::int64_t seconds = 0;
        bool operator==(const ToolTurn&) const = default;
    };

    // One segment of an engine's bar of tool calls.
    struct EngineTools {
        QString engine;  // the engine's display name
        QString outcome;  // "Succeeded" or "Failed"
        std::int64_t count = 0;
        QString id() const { return engine + outcome; }
        bool operator==(const EngineTools&) const = default;
    };

    static constexpr qsizetype busiestSessionCount = 8;
    static constexpr qsizetype busiestTurnCount = 5;

    // The turns of one engine (its binary name, as the core stored it).
    struct EngineUsage {
        QString engine;
        Totals totals;
        bool operator==(const EngineUsage&) const = default;
    };

    // The turns of one engine on one calendar day.
    struct DayBucket {
        QDateTime day;  // the start of the day
        QString engine;
        std::int64_t turns = 0;
        std::int64_t seconds = 0;
        // "<seconds of the day's start>.0-<engine>", the bucket's identity.
        QString id() const;
    };

    // The turns per day of the period, stacked by engine, as the chart draws them.
    struct DayChart {
        // One per calendar day from the period's first to today.
        QList<QDate> days;
        // "MMM d" under the days that carry a label (each day up to 10 days, every fifth beyond),
        // empty under the others.
        QStringList labels;
        struct Series {
            QString name;  // the engine's display name
            QList<int> turns;  // one per day
        };
        // One per engine display name, in name order.
        QList<Series> series;
        // The highest stack.
        int maxTurns = 0;
    };

    UsageSummary() = default;
    explicit UsageSummary(const QList<UsageRow>& rows);

    // The rows it was made from, oldest first.
    const QList<UsageRow>& rows() const { return rows_; }
    const Totals& totals() const { return totals_; }
    // What the tokens would have cost at the engines' list prices, in dollars.
    double apiValue() const { return apiValue_; }
    // Oldest day first; within a day by engine.
    const QList<DayBucket>& buckets() const { return buckets_; }
    // Most turns first; equal counts by engine name.
    const QList<EngineUsage>& byEngine() const { return byEngine_; }
    // The chart of the period of `days` days that ends on the day of `now`.
    DayChart dayChart(int days, const QDateTime& now) const;
    // Every chat of the period, in the order of its first turn.
    const QList<Session>& sessions() const { return sessions_; }
    // The chats that wrote the most output, at most eight; equal output by key.
    const QList<Session>& busiestSessions() const { return busiestSessions_; }
    // The turns with the most tool calls, at most five; equal calls newest first, then as the
    // core returned them.
    const QList<ToolTurn>& busiestTurns() const { return busiestTurns_; }
    // Two segments, succeeded then failed, per engine that made tool calls, the engine with most
    // calls first; equal calls by display name.
    const QList<EngineTools>& engineTools() const { return engineTools_; }

    // a + b, or the largest value where the sum would pass it; both are never negative.
    static std::int64_t plus(std::int64_t a, std::int64_t b);
    // A stored count as a signed value, the largest one for a count above it.
    static std::int64_t fitted(std::uint64_t count);

    // Dollars per million tokens, input and output, of an engine's binary name; 0 for engines
    // without a public list price.
    static std::pair<double, double> listPrices(const QString& engine);

private:
    QList<UsageRow> rows_;
    Totals totals_;
    double apiValue_ = 0;
    QList<DayBucket> buckets_;
    QList<EngineUsage> byEngine_;
    QList<Session> sessions_;
    QList<Session> busiestSessions_;
    QList<ToolTurn> busiestTurns_;
    QList<EngineTools> engineTools_;
};
