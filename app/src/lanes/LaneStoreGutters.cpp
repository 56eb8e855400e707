// The grid's gutters, computed from the frames of its cards: pure geometry, with a tolerance
// of one point in every adjacency test.
#include "lanes/LaneStore.h"

#include <algorithm>

namespace {

constexpr qreal tolerance = 1;
// How deep the four edge gutters reach into the bounds.
constexpr qreal edgeDepth = 10;
// How far an edge gutter's centre lies from the bounds. It is one point more than the depth, so
// that centre falls just outside the gutter's rect.
constexpr qreal edgeButtonInset = 11;

// Whether `b` lies right of `a` (or, swapped, below it) with nothing between them. The
// geometry is written for side by side; stacked cards are tested with x and y exchanged.
struct Axes {
    // "Along" runs from one card to the next, "across" at right angles to it. For side by side,
    // along is x and across is y.
    qreal (*minAlong)(const QRectF&);
    qreal (*maxAlong)(const QRectF&);
    qreal (*minAcross)(const QRectF&);
    qreal (*maxAcross)(const QRectF&);
};

const Axes sideBySide{[](const QRectF& r) { return r.left(); }, [](const QRectF& r) { return r.right(); },
                      [](const QRectF& r) { return r.top(); }, [](const QRectF& r) { return r.bottom(); }};
const Axes stacked{[](const QRectF& r) { return r.top(); }, [](const QRectF& r) { return r.bottom(); },
                   [](const QRectF& r) { return r.left(); }, [](const QRectF& r) { return r.right(); }};

// The shared stretch must exceed the tolerance. If a ends at 100 and b starts at 99.5, the limit
// is 99 and they do not overlap.
bool overlapsAcross(const Axes& axes, const QRectF& a, const QRectF& b) {
    return axes.minAcross(b) < axes.maxAcross(a) - tolerance && axes.maxAcross(b) > axes.minAcross(a) + tolerance;
}

// Gives the distance from the end of a to the start of b, and nothing when b does not follow a, so
// the order of the arguments matters. Cards overlapping by up to one point still count as
// adjacent.
std::optional<qreal> adjacentGap(const Axes& axes, const QRectF& a, const QRectF& b, const QList<QRectF>& others) {
    const qreal gap = axes.minAlong(b) - axes.maxAlong(a);
    if (gap < -tolerance || !overlapsAcross(axes, a, b)) return std::nullopt;
    // A card blocks the pair only if it lies between them and overlaps both across. With a at 0 to
    // 100, b at 208 to 308 and a third card at 104 to 204 in the same row, a and b get no gutter.
    for (const QRectF& m : others)
        if (overlapsAcross(axes, a, m) && overlapsAcross(axes, b, m) &&
            axes.minAlong(m) >= axes.maxAlong(a) - tolerance && axes.maxAlong(m) <= axes.minAlong(b) + tolerance)
            return std::nullopt;
    // A slight overlap such as -0.5 becomes 0, so no rect gets a negative size.
    return std::max(gap, qreal(0));
}

}  // namespace

// Tests every ordered pair of cards for a gutter between them, then adds four along the bounds.
// Frames whose id is missing from the order are dropped at the start, so each card left has a
// valid index in it.
QList<LaneStore::Gutter> LaneStore::gutters(const QHash<QString, QRectF>& frames, const QStringList& order,
                                            const QRectF& bounds) {
    QList<QPair<QString, QRectF>> kept;
    for (auto frame = frames.cbegin(); frame != frames.cend(); ++frame)
        if (order.contains(frame.key())) kept.append({frame.key(), frame.value()});
    QList<Gutter> result;
    for (const auto& [aId, a] : kept) {
        for (const auto& [bId, b] : kept) {
            if (aId == bId) continue;
            QList<QRectF> others;
            for (const auto& [mId, m] : kept)
                if (mId != aId && mId != bId) others.append(m);
            Gutter gutter;
            gutter.placement = {Gutter::Placement::between, aId, bId};
            // Inserting at b's index puts a new card between the two in the order, directly before
            // b.
            gutter.insertIndex = int(order.indexOf(bId));
            // Side by side is tried first and stacked only after that, so a pair yields at most
            // one gutter. The two ids use different separators for the two cases.
            if (const auto gap = adjacentGap(sideBySide, a, b, others)) {
                const qreal top = std::max(a.top(), b.top());
                gutter.id = aId + QLatin1Char('|') + bId;
                // The gutter covers just the stretch both cards share: tops at 0 and 100 with
                // bottoms at 300 and 400 give a height of 200, starting at 100.
                gutter.rect = QRectF(a.right(), top, *gap, std::min(a.bottom(), b.bottom()) - top);
                gutter.axis = Gutter::Axis::vertical;
            } else if (const auto gap = adjacentGap(stacked, a, b, others)) {
                const qreal left = std::max(a.left(), b.left());
                gutter.id = aId + QLatin1Char('/') + bId;
                gutter.rect = QRectF(left, a.bottom(), std::min(a.right(), b.right()) - left, *gap);
                gutter.axis = Gutter::Axis::horizontal;
            } else {
                continue;
            }
            gutter.center = gutter.rect.center();
            result.append(gutter);
        }
    }
    // QHash has no fixed order, so sorting by id makes the list the same for the same frames.
    std::stable_sort(result.begin(), result.end(), [](const Gutter& x, const Gutter& y) { return x.id < y.id; });
    // Without an order there is no first or last card to name; the result is empty here, as no
    // frame was kept.
    if (order.isEmpty()) return result;
    const QString first = order.first();
    const QString last = order.last();
    const int n = int(order.size());
    const auto edge = [&](const char* id, Gutter::Placement::Kind kind, const QString& slot, const QRectF& rect,
                          const QPointF& center, Gutter::Axis axis, int insertIndex) {
        result.append(Gutter{QLatin1String(id), {kind, slot, {}}, rect, center, axis, insertIndex});
    };
    const QRectF& b = bounds;
    // Left and top insert at the front, right and bottom at the end. They name the first and last
    // card of the order, whichever cards really touch that edge. Being appended after the sort,
    // they come behind the gutters between cards.
    edge("edge.left", Gutter::Placement::leftOf, first, QRectF(b.left(), b.top(), edgeDepth, b.height()),
         QPointF(b.left() + edgeButtonInset, b.center().y()), Gutter::Axis::vertical, 0);
    edge("edge.right", Gutter::Placement::rightOf, last, QRectF(b.right() - edgeDepth, b.top(), edgeDepth, b.height()),
         QPointF(b.right() - edgeButtonInset, b.center().y()), Gutter::Axis::vertical, n);
    edge("edge.top", Gutter::Placement::above, first, QRectF(b.left(), b.top(), b.width(), edgeDepth),
         QPointF(b.center().x(), b.top() + edgeButtonInset), Gutter::Axis::horizontal, 0);
    edge("edge.bottom", Gutter::Placement::below, last, QRectF(b.left(), b.bottom() - edgeDepth, b.width(), edgeDepth),
         QPointF(b.center().x(), b.bottom() - edgeButtonInset), Gutter::Axis::horizontal, n);
    return result;
}

// The first match wins, so where rects overlap a gutter between cards beats an edge. Right and
// bottom borders are excluded, and a gutter of zero width is therefore never hit.
std::optional<LaneStore::Gutter> LaneStore::gutter(const QList<Gutter>& gutters, const QPointF& point) {
    for (const Gutter& gutter : gutters) {
        const QRectF& r = gutter.rect;
        if (r.left() <= point.x() && point.x() < r.right() && r.top() <= point.y() && point.y() < r.bottom())
            return gutter;
    }
    return std::nullopt;
}
