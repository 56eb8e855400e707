#pragma once

// Whether a transcript follows its newest content. It follows until the user scrolls up
// (the wheel turned up over it, or a scroll that moved its top edge without the content
// changing) and follows again once the view is back within 16 points of the bottom.

#include <QObject>
#include <QtQml/qqmlregistration.h>
#include <optional>

class TranscriptScrollFollower : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool followsLatest READ followsLatest NOTIFY followsLatestChanged)
    Q_PROPERTY(bool hasNewContent READ hasNewContent NOTIFY hasNewContentChanged)

public:
    // One measurement of the transcript: its content's top edge in the viewport (0 at the
    // top, negative when scrolled down), the content's height and the viewport's height.
    struct Metrics {
        qreal y = 0;
        qreal height = 0;
        qreal viewport = 0;
        bool operator==(const Metrics&) const = default;
    };

    static constexpr qreal bottomSlack = 16;

    using QObject::QObject;

    bool followsLatest() const { return followsLatest_; }
    bool hasNewContent() const { return hasNewContent_; }

    // A new measurement while the user moves the transcript; asks to scroll to the bottom
    // while following.
    Q_INVOKABLE void report(qreal y, qreal height, qreal viewport);
    // A new measurement the user did not cause (rows laid out, a list's estimated heights
    // corrected): never read as a scroll away from the bottom; at the bottom it follows.
    Q_INVOKABLE void settle(qreal y, qreal height, qreal viewport);
    // The user turned the wheel up over the transcript.
    Q_INVOKABLE void movedUp();
    // The transcript's rows changed.
    Q_INVOKABLE void contentChanged();
    // The user asked for the newest content ("Jump to latest"): following again.
    Q_INVOKABLE void jumpToLatest();

signals:
    void followsLatestChanged();
    void hasNewContentChanged();
    void scrollToBottom();

private:
    static bool atBottom(const Metrics& m) { return m.y + m.height <= m.viewport + bottomSlack; }
    void setFollowsLatest(bool follows);
    void setHasNewContent(bool hasNew);

    bool followsLatest_ = true;
    bool hasNewContent_ = false;
    std::optional<Metrics> metrics_;
};
