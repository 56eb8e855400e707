#pragma once

#include <QQuickItem>
#include <QString>
#include <QtQml/qqmlregistration.h>
#include <optional>

// An invisible item placed behind the composer's editor. It finds the text editor
// lying under it, measures the height of its laid-out text and reports it clamped to
// the editor's range, with whether the text is taller (the editor then scrolls); it
// switches the editor's scroll bar and overshoot accordingly, and registers the editor
// for prompt insertion under the lane id. Measurements are coalesced to one per pass
// of the event loop.
class ComposerTextLayout : public QQuickItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(qreal editorHeight READ editorHeight NOTIFY editorHeightChanged)
    Q_PROPERTY(bool scrolls READ scrolls NOTIFY scrollsChanged)
    // Not read by the measurement: a change of the draft only triggers one.
    Q_PROPERTY(QString text READ text WRITE setText NOTIFY textChanged)
    // Empty: no lane, nothing registered.
    Q_PROPERTY(QString laneId READ laneId WRITE setLaneId NOTIFY laneIdChanged)

public:
    static constexpr qreal kMinimumHeight = 34;
    static constexpr qreal kMaximumHeight = 140;

    explicit ComposerTextLayout(QQuickItem* parent = nullptr);

    qreal editorHeight() const { return editorHeight_; }
    bool scrolls() const { return scrolls_; }
    QString text() const { return text_; }
    void setText(const QString& text);
    QString laneId() const { return laneId_; }
    void setLaneId(const QString& laneId);

    // The height of a text editor's laid-out text with its top and bottom padding,
    // rounded up to a whole point; none for an item that is not a text editor.
    static std::optional<qreal> contentHeight(const QQuickItem* textView);

    // Queues one measurement unless one is queued already.
    void scheduleMeasurement();

signals:
    void editorHeightChanged();
    void scrollsChanged();
    void textChanged();
    void laneIdChanged();
    // Each measurement that found the editor, with its unclamped height.
    void measured(qreal height);

protected:
    void geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) override;
    void itemChange(ItemChange change, const ItemChangeData& value) override;

private:
    void measure();
    // The first text editor in a scrolling view that overlaps this item, depth first.
    QQuickItem* textEditor(QQuickItem* root) const;
    void applyHeight(qreal height);

    qreal editorHeight_ = kMinimumHeight;
    bool scrolls_ = false;
    QString text_;
    QString laneId_;
    bool scheduled_ = false;
};
