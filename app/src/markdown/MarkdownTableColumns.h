#pragma once

#include <QList>
#include <QObject>
#include <QtQml/qqmlregistration.h>

// The columns one table's parts share: a long table is drawn in parts laid out as they come
// into view, each as wide as the widest cell of its column in every part laid out so far, and
// scrolled sideways together.
class MarkdownTableColumns : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the block model")
    // Changes whenever a column widens or the count grows.
    Q_PROPERTY(int revision READ revision NOTIFY changed)
    Q_PROPERTY(int count READ count NOTIFY changed)
    // The width of all columns.
    Q_PROPERTY(qreal total READ total NOTIFY changed)
    // How far the parts are scrolled sideways.
    Q_PROPERTY(qreal contentX READ contentX WRITE setContentX NOTIFY contentXChanged)

public:
    using QObject::QObject;

    int revision() const { return revision_; }
    int count() const { return int(widths_.size()); }
    qreal total() const { return total_; }
    qreal contentX() const { return contentX_; }
    void setContentX(qreal x);

    // A part holds `count` columns.
    Q_INVOKABLE void hold(int count);
    // A cell of `column` takes `width`: the column is at least as wide.
    Q_INVOKABLE void fit(int column, qreal width);
    Q_INVOKABLE qreal columnWidth(int column) const { return widths_.value(column); }

signals:
    void changed();
    void contentXChanged();

private:
    QList<qreal> widths_;
    qreal total_ = 0;
    int revision_ = 0;
    qreal contentX_ = 0;
};
