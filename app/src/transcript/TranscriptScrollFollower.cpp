/*
 * Decides, from successive measurements, whether the view stays pinned to its bottom. report()
 * compares a measurement with the stored one to recognize a scroll, while settle() only replaces
 * the stored one, so a layout shift is not taken for a scroll by the next report(). While
 * following, both end by asking for a scroll to the bottom.
 */
#include "transcript/TranscriptScrollFollower.h"

#include <cmath>

#include "foundation/QVTrace.h"

void TranscriptScrollFollower::report(qreal y, qreal height, qreal viewport) {
    const Metrics m{y, height, viewport};
    if (const std::optional<Metrics> p = metrics_) {
        const bool sameViewport = std::abs(p->viewport - m.viewport) < 0.5;
        const bool sameHeight = std::abs(p->height - m.height) < 0.5;
        // The top edge's y rises toward 0 as the user scrolls up. With a viewport of 500 and a
        // height of 1000, going from -500 to -470 puts the content's end at 530, past 516, so
        // following stops.
        const bool movedDown = m.y > p->y && m.height >= p->height;
        // Sub-point layout jitter is not a scroll; a moved top edge over unchanged content is.
        if (sameViewport && m.y != p->y && (movedDown || sameHeight)) setFollowsLatest(atBottom(m));
    }
    metrics_ = m;
    if (atBottom(m)) setHasNewContent(false);
    if (followsLatest_) emit scrollToBottom();
}

void TranscriptScrollFollower::settle(qreal y, qreal height, qreal viewport) {
    const Metrics m{y, height, viewport};
    metrics_ = m;
    if (atBottom(m)) {
        // This path can only turn following on; being away from the bottom leaves it as it was.
        setFollowsLatest(true);
        setHasNewContent(false);
    }
    if (followsLatest_) emit scrollToBottom();
}

void TranscriptScrollFollower::movedUp() { setFollowsLatest(false); }

void TranscriptScrollFollower::contentChanged() {
    if (followsLatest_)
        emit scrollToBottom();
    else
        setHasNewContent(true);
}

void TranscriptScrollFollower::jumpToLatest() {
    setFollowsLatest(true);
    setHasNewContent(false);
    emit scrollToBottom();
}

void TranscriptScrollFollower::setFollowsLatest(bool follows) {
    if (follows == followsLatest_) return;
    followsLatest_ = follows;
    QVTrace::event("transcript.scrollLock",
                   [follows] { return follows ? QStringLiteral("following") : QStringLiteral("reading history"); });
    emit followsLatestChanged();
}

void TranscriptScrollFollower::setHasNewContent(bool hasNew) {
    if (hasNew == hasNewContent_) return;
    hasNewContent_ = hasNew;
    emit hasNewContentChanged();
}
