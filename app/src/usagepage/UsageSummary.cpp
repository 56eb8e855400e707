#include "usagepage/UsageSummary.h"

#include <QLocale>
#include <QMap>
#include <algorithm>

#include "engines/EngineBinaryName.h"
#include "usagepage/UsageFormats.h"

namespace {

void add(UsageSummary::Totals& totals, const UsageRow& row) {
    totals.turns += 1;
    totals.seconds += static_cast<std::int64_t>(row.seconds);
    totals.input += static_cast<std::int64_t>(row.inputTokens);
    totals.output += static_cast<std::int64_t>(row.outputTokens);
}

// The local day of a time, remembered from one row to the next: the rows come oldest first, so
// the zone is asked only when a row starts a new day.
class DayFinder {
public:
    QDateTime dayOf(std::int64_t ts) {
        if (ts < start_ || ts >= end_) {
            const QDate date = QDateTime::fromSecsSinceEpoch(ts).date();
            day_ = date.startOfDay();
            start_ = day_.toSecsSinceEpoch();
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

std::pair<double, double> UsageSummary::listPrices(const QString& engine) {
    if (engine == QLatin1String("claude")) return {3, 15};
    if (engine == QLatin1String("codex") || engine == QLatin1String("gemini")) return {1.25, 10};
    return {0, 0};
}

UsageSummary::UsageSummary(const QList<UsageRow>& rows) : rows_(rows) {
    QHash<QString, qsizetype> engineAt;
    QHash<std::pair<std::int64_t, QString>, qsizetype> bucketAt;
    DayFinder days;
    for (const UsageRow& row : rows) {
        add(totals_, row);
        const auto [inputPrice, outputPrice] = listPrices(row.engine);
        apiValue_ += static_cast<double>(row.inputTokens) / 1000000 * inputPrice;
        apiValue_ += static_cast<double>(row.outputTokens) / 1000000 * outputPrice;

        auto engine = engineAt.constFind(row.engine);
        if (engine == engineAt.constEnd()) {
            engine = engineAt.insert(row.engine, byEngine_.size());
            byEngine_.append({row.engine, {}});
        }
        add(byEngine_[*engine].totals, row);

        const QDateTime day = days.dayOf(row.ts);
        const std::pair<std::int64_t, QString> key{days.start(), row.engine};
        auto at = bucketAt.constFind(key);
        if (at == bucketAt.constEnd()) {
            at = bucketAt.insert(key, buckets_.size());
            buckets_.append({day, row.engine});
        }
        buckets_[*at].turns += 1;
        buckets_[*at].seconds += static_cast<std::int64_t>(row.seconds);
    }
    std::sort(byEngine_.begin(), byEngine_.end(), [](const EngineUsage& a, const EngineUsage& b) {
        return a.totals.turns != b.totals.turns ? a.totals.turns > b.totals.turns : a.engine < b.engine;
    });
    std::sort(buckets_.begin(), buckets_.end(), [](const DayBucket& a, const DayBucket& b) {
        return a.day != b.day ? a.day < b.day : a.engine < b.engine;
    });
}

UsageSummary::DayChart UsageSummary::dayChart(int days, const QDateTime& now) const {
    DayChart chart;
    const QDate first = QDateTime::fromSecsSinceEpoch(UsageFormats::since(days, now)).date();
    const QDate today = now.toLocalTime().date();
    const QLocale english(QLocale::English, QLocale::UnitedStates);
    const int stride = days <= 10 ? 1 : 5;
    for (QDate day = first; day <= today; day = day.addDays(1)) {
        chart.labels.append(chart.days.size() % stride == 0 ? english.toString(day, QStringLiteral("MMM d"))
                                                            : QString());
        chart.days.append(day);
    }
    QMap<QString, QList<int>> byName;
    QList<int> stacks(chart.days.size(), 0);
    for (const DayBucket& bucket : buckets_) {
        const qsizetype index = first.daysTo(bucket.day.date());
        if (index < 0 || index >= chart.days.size()) continue;
        QList<int>& turns = byName[displayName(engineFromBinaryName(bucket.engine))];
        if (turns.isEmpty()) turns.resize(chart.days.size(), 0);
        turns[index] += static_cast<int>(bucket.turns);
        stacks[index] += static_cast<int>(bucket.turns);
    }
    for (auto it = byName.cbegin(); it != byName.cend(); ++it) chart.series.append({it.key(), it.value()});
    chart.maxTurns = stacks.isEmpty() ? 0 : *std::max_element(stacks.cbegin(), stacks.cend());
    return chart;
}
