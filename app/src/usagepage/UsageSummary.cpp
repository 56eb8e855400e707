/*
 * Walks the rows once and counts each into the grand totals, its chat, its engine and its engine's
 * day, then sorts those groups for display. While the rows are read, hash maps lead from a group's
 * key to its position in a list, so a group is found without a search and the list keeps the order
 * of first appearance. The tool segments come last because they are built from the finished engine
 * totals. The day chart is made on request from the day buckets, without going back to the rows.
 */
#include "usagepage/UsageSummary.h"

#include <QLocale>
#include <QMap>
#include <algorithm>
#include <limits>

#include "engines/EngineBinaryName.h"
#include "usagepage/UsageFormats.h"

namespace {

constexpr std::int64_t largest = std::numeric_limits<std::int64_t>::max();

// A turn's failed tool calls are among its calls.
std::int64_t failures(const UsageRow& row) {
    // Both counts are fitted before they are compared, so 5 failures against 3 calls count as 3.
    // As this holds for each turn, summed failures cannot pass summed calls either.
    return std::min(UsageSummary::fitted(row.toolFailures), UsageSummary::fitted(row.toolCalls));
}

void add(UsageSummary::Totals& totals, const UsageRow& row) {
    totals.turns = UsageSummary::plus(totals.turns, 1);
    totals.seconds = UsageSummary::plus(totals.seconds, UsageSummary::fitted(row.seconds));
    totals.input = UsageSummary::plus(totals.input, UsageSummary::fitted(row.inputTokens));
    totals.output = UsageSummary::plus(totals.output, UsageSummary::fitted(row.outputTokens));
    totals.calls = UsageSummary::plus(totals.calls, UsageSummary::fitted(row.toolCalls));
    totals.failures = UsageSummary::plus(totals.failures, failures(row));
}

// The local day of a time, remembered from one row to the next: the rows come oldest first, so
// the zone is asked only when a row starts a new day.
class DayFinder {
public:
    QDateTime dayOf(std::int64_t ts) {
        // The range includes its start and not its end. Both begin at 0, which makes it empty, so
        // the first call looks its day up whatever the time.
        if (ts < start_ || ts >= end_) {
            const QDate date = QDateTime::fromSecsSinceEpoch(ts).date();
            day_ = date.startOfDay();
            start_ = day_.toSecsSinceEpoch();
            // The end is the start of the next date rather than 86400 seconds on, because a day on
            // which the clocks change is shorter or longer than that.
            end_ = date.addDays(1).startOfDay().toSecsSinceEpoch();
        }
        return day_;
    }
    // The first second of the last day found.
    std::int64_t start() const { return start_; }

private:
    QDateTime day_;
    std::int64_t start_ = 0;
    std::int64_t end_ = 0;
};

}  // namespace

QString UsageSummary::DayBucket::id() const {
    // A day starts on a whole second, which a double writes in its shortest form with ".0".
    return QString::number(day.toSecsSinceEpoch()) + QStringLiteral(".0-") + engine;
}

// The test comes before the addition because signed overflow is undefined. With b not negative,
// largest - b cannot overflow: for b = 2, an a of largest - 1 gives largest, while an a of largest
// - 2 is added and gives exactly largest.
std::int64_t UsageSummary::plus(std::int64_t a, std::int64_t b) { return a > largest - b ? largest : a + b; }

std::int64_t UsageSummary::fitted(std::uint64_t count) {
    // The comparison is made unsigned, so a count above the signed range is caught before the cast
    // could turn it negative.
    return count > static_cast<std::uint64_t>(largest) ? largest : static_cast<std::int64_t>(count);
}

std::pair<double, double> UsageSummary::listPrices(const QString& engine) {
    if (engine == QLatin1String("claude")) return {3, 15};
    if (engine == QLatin1String("codex") || engine == QLatin1String("gemini")) return {1.25, 10};
    return {0, 0};
}

UsageSummary::UsageSummary(const QList<UsageRow>& rows) : rows_(rows) {
    // These maps hold positions, not pointers, because an append may move a list's elements.
    // Sorting the lists makes the positions stale, so they serve only inside the loop below.
    QHash<QString, qsizetype> engineAt;
    QHash<QString, qsizetype> sessionAt;
    QHash<std::pair<std::int64_t, QString>, qsizetype> bucketAt;
    DayFinder days;
    for (const UsageRow& row : rows) {
        add(totals_, row);
        const QString chatKey = row.persistKey.value_or(QString());
        auto session = sessionAt.constFind(chatKey);
        if (session == sessionAt.constEnd()) {
            // The size before the append is the position the new entry will take, so the insert
            // must come first. The engine and day groups below are added in the same way.
            session = sessionAt.insert(chatKey, sessions_.size());
            sessions_.append({chatKey});
        }
        Session& chat = sessions_[*session];
        chat.turns = plus(chat.turns, 1);
        chat.seconds = plus(chat.seconds, fitted(row.seconds));
        chat.output = plus(chat.output, fitted(row.outputTokens));
        chat.last = std::max(chat.last, row.ts);
        // A turn without tool calls is left out here, so the list of busiest turns can be shorter
        // than its limit or empty.
        if (row.toolCalls != 0)
            busiestTurns_.append({row.ts, row.persistKey, fitted(row.toolCalls), failures(row), fitted(row.seconds)});

        const auto [inputPrice, outputPrice] = listPrices(row.engine);
        // The division is done in doubles so that part of a million still counts: 2,000,000 input
        // and 100,000 output tokens at 3 and 15 dollars add 6 + 1.5 = 7.5.
        apiValue_ += static_cast<double>(row.inputTokens) / 1000000 * inputPrice;
        apiValue_ += static_cast<double>(row.outputTokens) / 1000000 * outputPrice;

        auto engine = engineAt.constFind(row.engine);
        if (engine == engineAt.constEnd()) {
            engine = engineAt.insert(row.engine, byEngine_.size());
            byEngine_.append({row.engine, {}});
        }
        add(byEngine_[*engine].totals, row);

        const QDateTime day = days.dayOf(row.ts);
        // days.start() belongs to the day found last, so dayOf must have run for this row first.
        const std::pair<std::int64_t, QString> key{days.start(), row.engine};
        auto at = bucketAt.constFind(key);
        if (at == bucketAt.constEnd()) {
            at = bucketAt.insert(key, buckets_.size());
            buckets_.append({day, row.engine});
        }
        buckets_[*at].turns += 1;
        buckets_[*at].seconds += static_cast<std::int64_t>(row.seconds);
    }
    // An engine has one entry here, so the name settles every tie and an unstable sort still gives
    // one fixed order.
    std::sort(byEngine_.begin(), byEngine_.end(), [](const EngineUsage& a, const EngineUsage& b) {
        return a.totals.turns != b.totals.turns ? a.totals.turns > b.totals.turns : a.engine < b.engine;
    });
    std::sort(buckets_.begin(), buckets_.end(), [](const DayBucket& a, const DayBucket& b) {
        return a.day != b.day ? a.day < b.day : a.engine < b.engine;
    });

    // A copy is sorted and cut, which leaves sessions_ whole and in the order of first turns.
    busiestSessions_ = sessions_;
    std::sort(busiestSessions_.begin(), busiestSessions_.end(), [](const Session& a, const Session& b) {
        return a.output != b.output ? a.output > b.output : a.key < b.key;
    });
    // The smaller of the two sizes is taken because resize would otherwise pad a short list with
    // empty sessions.
    busiestSessions_.resize(std::min(busiestSessions_.size(), busiestSessionCount));

    // Two turns may have the same calls and the same second, and no key is left to part them, so
    // the sort is stable and keeps their row order.
    std::stable_sort(busiestTurns_.begin(), busiestTurns_.end(), [](const ToolTurn& a, const ToolTurn& b) {
        return a.calls != b.calls ? a.calls > b.calls : a.ts > b.ts;
    });
    busiestTurns_.resize(std::min(busiestTurns_.size(), busiestTurnCount));

    QList<std::pair<QString, Totals>> tools;
    for (const EngineUsage& usage : byEngine_)
        if (usage.totals.calls > 0) tools.append({displayName(engineFromBinaryName(usage.engine)), usage.totals});
    std::sort(tools.begin(), tools.end(), [](const auto& a, const auto& b) {
        return a.second.calls != b.second.calls ? a.second.calls > b.second.calls : a.first < b.first;
    });
    for (const auto& [name, totals] : tools) {
        // Capped failures keep this difference from going below zero: 10 calls with 3 failures
        // give segments of 7 and 3.
        engineTools_.append({name, QStringLiteral("Succeeded"), totals.calls - totals.failures});
        engineTools_.append({name, QStringLiteral("Failed"), totals.failures});
    }
}

UsageSummary::DayChart UsageSummary::dayChart(int days, const QDateTime& now) const {
    DayChart chart;
    const QDate first = QDateTime::fromSecsSinceEpoch(UsageFormats::since(days, now)).date();
    const QDate today = now.toLocalTime().date();
    const QLocale english(QLocale::English, QLocale::UnitedStates);
    // With a stride of 5, a 30-day chart has labels at positions 0, 5, 10, 15, 20 and 25.
    const int stride = days <= 10 ? 1 : 5;
    for (QDate day = first; day <= today; day = day.addDays(1)) {
        // chart.days.size() is the position of the day about to be added, so the label has to be
        // appended before the day. The fixed locale keeps month names English on any system.
        chart.labels.append(chart.days.size() % stride == 0 ? english.toString(day, QStringLiteral("MMM d"))
                                                            : QString());
        chart.days.append(day);
    }
    QMap<QString, QList<int>> byName;
    QList<int> stacks(chart.days.size(), 0);
    for (const DayBucket& bucket : buckets_) {
        const qsizetype index = first.daysTo(bucket.day.date());
        // The buckets cover all loaded rows, so days outside the chart are skipped; an earlier day
        // has a negative index.
        if (index < 0 || index >= chart.days.size()) continue;
        // Engines that share a display name add up in one series. The map is sorted by name, which
        // gives the series their order.
        QList<int>& turns = byName[displayName(engineFromBinaryName(bucket.engine))];
        if (turns.isEmpty()) turns.resize(chart.days.size(), 0);
        turns[index] += static_cast<int>(bucket.turns);
        stacks[index] += static_cast<int>(bucket.turns);
    }
    for (auto it = byName.cbegin(); it != byName.cend(); ++it) chart.series.append({it.key(), it.value()});
    // The scale follows the sum of a day's engines, so 4 and 3 turns on one day make 7. Without
    // days there is no largest element to read, hence the test.
    chart.maxTurns = stacks.isEmpty() ? 0 : *std::max_element(stacks.cbegin(), stacks.cend());
    return chart;
}
