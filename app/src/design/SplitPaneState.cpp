/*
 * Holds the arithmetic of a split and the state of one split that uses it. Shares are fractions of
 * the length left after the gaps, so they survive a change of window size. A drag computes
 * previews from a snapshot taken at its start, and only its end, or adjust(), writes shares_.
 * Effective shares are worked out on each read, so the setters merely store a value and signal.
 */
#include "design/SplitPaneState.h"

#include <algorithm>
#include <cmath>

#include "foundation/QVTrace.h"

namespace SplitMath {

// A length of 616 with three panes leaves 600 after two gaps.
qreal available(qreal length, int count) { return std::max<qreal>(0, length - gap * std::max(count - 1, 0)); }

QList<qreal> effective(const QList<qreal>& shares, int count) {
    if (shares.size() == count) return shares;
    return QList<qreal>(std::max(count, 0), 1.0 / std::max(count, 1));
}

QList<qreal> effective(const QList<qreal>& shares, int count, qreal firstPreferred, qreal available, bool vertical) {
    // Stored shares for every pane win over the preferred length, so that length stops counting
    // once the user has resized.
    if (shares.size() == count || count < 2 || firstPreferred <= 0 || available <= 0) return effective(shares, count);
    const qreal others = (vertical ? minimumStacked : minimumSideBySide) * (count - 1);
    // With 1000 available, three panes side by side and 700 asked for, the others keep 400, so the
    // first gets 600 and the shares are 0.6, 0.2 and 0.2.
    const qreal first = std::min(firstPreferred, std::max(available - others, available / count));
    QList<qreal> result(count, (1 - first / available) / (count - 1));
    result[0] = first / available;
    return result;
}

QList<qreal> resized(int divider, qreal delta, qreal available, const QList<qreal>& shares, bool vertical) {
    return resized(divider, delta, available, shares,
                   QList<qreal>(shares.size(), vertical ? minimumStacked : minimumSideBySide));
}

QList<qreal> resized(int divider, qreal delta, qreal available, const QList<qreal>& shares,
                     const QList<qreal>& minimums) {
    // The last pane has no divider after it, so its index is refused too and the shares come back
    // unchanged.
    if (available <= 0 || divider < 0 || divider + 1 >= shares.size() || minimums.size() != shares.size())
        return shares;
    const qreal pair = shares[divider] + shares[divider + 1];
    qreal first = minimums[divider] / available;
    qreal second = minimums[divider + 1] / available;
    // Both minimums can't fit, so they shrink to fill the pair exactly and fix the divider's
    // place. With 600 available, minimums of 200 and a pair of 0.5, each becomes 0.25.
    if (first + second > pair) {
        const qreal scale = pair / (first + second);
        first *= scale;
        second *= scale;
    }
    // With 1000 available, shares of 0.5 each, minimums of 200 and a delta of 400, the wanted 0.9
    // is held to 0.8 and the neighbour gets 0.2.
    const qreal moved = std::min(pair - second, std::max(first, shares[divider] + delta / available));
    QList<qreal> result = shares;
    result[divider] = moved;
    result[divider + 1] = pair - moved;
    return result;
}

QList<qreal> fitted(const QList<qreal>& shares, const QList<qreal>& minimums, qreal available) {
    const qsizetype count = shares.size();
    if (count == 0 || available <= 0 || minimums.size() != count) return shares;
    qreal total = 0;
    for (qreal minimum : minimums) total += minimum;
    QList<qreal> result(count);
    if (total >= available) {
        for (qsizetype i = 0; i < count; ++i) result[i] = total > 0 ? minimums[i] / total : 1.0 / count;
        return result;
    }
    // Pin the panes that fall short to their minimum, share the rest among the others, again
    // until none falls short.
    QList<bool> pinned(count, false);
    // Pinning one pane shrinks what the others share, which can push another below its minimum.
    // Shares 0.1, 0.3, 0.6 of 1000 with minimums 200, 290, 100 pin the first pane, then the second
    // (267 is under 290), and end at 0.2, 0.29, 0.51. Each repeated round pins at least one pane,
    // so count + 1 rounds are enough.
    for (qsizetype round = 0; round <= count; ++round) {
        qreal rest = available;
        qreal free = 0;
        for (qsizetype i = 0; i < count; ++i) {
            if (pinned[i])
                rest -= minimums[i];
            else
                free += shares[i];
        }
        bool pinnedMore = false;
        for (qsizetype i = 0; i < count; ++i) {
            if (pinned[i]) continue;
            const qreal length = free > 0 ? rest * shares[i] / free : 0;
            if (length < minimums[i]) pinned[i] = pinnedMore = true;
        }
        if (pinnedMore) continue;
        for (qsizetype i = 0; i < count; ++i)
            result[i] = (pinned[i] ? minimums[i] : (free > 0 ? rest * shares[i] / free : 0)) / available;
        return result;
    }
    return shares;
}

qreal dividerPosition(int divider, qreal available, const QList<qreal>& shares) {
    qreal sum = 0;
    for (int i = 0; i <= divider && i < shares.size(); ++i) sum += shares[i];
    // Only the gaps before this divider count: with three equal panes in 600, divider 1 starts at
    // 8 + 400 = 408.
    return gap * divider + available * sum;
}

QString percentText(qreal share) {
    return QString::number(static_cast<long long>(std::trunc(share * 100))) + QStringLiteral(" percent");
}

}  // namespace SplitMath

SplitPaneState::SplitPaneState(QObject* parent) : QObject(parent) {}

void SplitPaneState::setCount(int count) {
    if (count == count_) return;
    // shares_ is kept as it is; while its size differs from the count, effective() passes over it,
    // and it applies again if the old count returns.
    count_ = count;
    emit layoutChanged();
}

void SplitPaneState::setVertical(bool vertical) {
    if (vertical == vertical_) return;
    vertical_ = vertical;
    emit layoutChanged();
}

void SplitPaneState::setLength(qreal length) {
    if (length == length_) return;
    length_ = length;
    emit layoutChanged();
}

void SplitPaneState::setFirstPreferred(qreal length) {
    if (length == firstPreferred_) return;
    firstPreferred_ = length;
    emit layoutChanged();
}

QList<qreal> SplitPaneState::dividerPositions() const {
    QList<qreal> positions;
    const QList<qreal> shares = effectiveShares();
    for (int i = 0; i + 1 < count_; ++i) positions.append(SplitMath::dividerPosition(i, available(), shares));
    return positions;
}

QStringList SplitPaneState::dividerValues() const {
    QStringList values;
    const QList<qreal> shares = effectiveShares();
    // A divider's value is the share of the pane before it.
    for (int i = 0; i + 1 < count_; ++i) values.append(SplitMath::percentText(shares[i]));
    return values;
}

qreal SplitPaneState::previewPosition() const {
    return previewIndex_ < 0 ? 0 : SplitMath::dividerPosition(previewIndex_, available(), previewShares_);
}

QList<qreal> SplitPaneState::dragBase() const { return dragging_ ? dragStart_ : effectiveShares(); }

void SplitPaneState::dragChanged(int divider, qreal translation) {
    if (!dragging_) {
        // The translation is measured from the start of the drag, so each step must begin from
        // this snapshot; starting from the last preview would add the movement up repeatedly.
        dragStart_ = effectiveShares();
        dragging_ = true;
    }
    previewIndex_ = divider;
    previewShares_ = SplitMath::resized(divider, translation, available(), dragStart_, vertical_);
    emit previewChanged();
}

void SplitPaneState::dragEnded(int divider, qreal translation) {
    // This must come before dragging_ and dragStart_ are reset, since dragBase() reads both.
    // Without an earlier dragChanged() it starts from the effective shares.
    shares_ = SplitMath::resized(divider, translation, available(), dragBase(), vertical_);
    dragging_ = false;
    dragStart_.clear();
    previewIndex_ = -1;
    previewShares_.clear();
    emit previewChanged();
    emit layoutChanged();
    QVTrace::event("split.commit", [] { return QStringLiteral("one layout update on release"); });
}

void SplitPaneState::adjust(int divider, int direction) {
    // With 400 available, one step moves 24 / 400 = 0.06 of the length between the two panes,
    // within the same minimums as a drag.
    shares_ = SplitMath::resized(divider, direction * SplitMath::accessibilityStep, available(), effectiveShares(),
                                 vertical_);
    emit layoutChanged();
}
