#pragma once

// Notices the user turning the scroll wheel up over a transcript, which its geometry
// alone cannot tell from new content. It watches the wheel events of its window without
// taking or changing any; it never takes a click or a scroll of its own.

#include <QPointer>
#include <QQuickItem>
#include <QtQml/qqmlregistration.h>

class TranscriptScrollIntent : public QQuickItem {
    Q_OBJECT
    QML_ELEMENT
    // The scrolling view whose wheel events count.
    Q_PROPERTY(QQuickItem* flickable READ flickable WRITE setFlickable NOTIFY flickableChanged)

public:
    explicit TranscriptScrollIntent(QQuickItem* parent = nullptr);
    ~TranscriptScrollIntent() override;

    QQuickItem* flickable() const { return flickable_; }
    void setFlickable(QQuickItem* flickable);

signals:
    void flickableChanged();
    void movedUp();

protected:
    void itemChange(ItemChange change, const ItemChangeData& value) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void watch(QQuickWindow* window);

    QPointer<QQuickItem> flickable_;
    QPointer<QQuickWindow> watched_;
};
