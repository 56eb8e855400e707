#pragma once

#include <QQuickPaintedItem>
#include <QRectF>
#include <QString>
#include <QTextLayout>

#include <map>
#include <memory>

class CodeLines;

// A run of the lines of a code block that its nearest viewport shows, or nearly, drawn by this one
// item: a tile across the block, as wide as the part of it in view and a margin. A block streamed
// into a long answer is made and dropped by the hundred, and a text editor per line made each of
// them cost a whole set of script objects; here a line costs its text layout alone, kept while it
// stays in the tile and unchanged.
class ShownCodeLines : public QQuickPaintedItem {
    Q_OBJECT
    // The shown lines as a reader sees them, a line each.
    Q_PROPERTY(QString text READ text NOTIFY shownChanged)
    // The number of the first shown line.
    Q_PROPERTY(int firstLine READ firstLine NOTIFY shownChanged)

public:
    explicit ShownCodeLines(CodeLines* lines);
    ~ShownCodeLines() override;

    QString text() const;
    int firstLine() const { return first_; }
    // Past the last shown line.
    int lastLine() const { return last_; }

    // Shows lines `first` up to `last`, from `left` to `right` of the block (its coordinates).
    void show(int first, int last, qreal left, qreal right);
    // The lines from `line` on changed: their layouts are made again.
    void forget(int line);

    // Where `position` of `text` is drawn, in the item, as a text item's cursor rectangle.
    Q_INVOKABLE QRectF positionToRectangle(int position) const;

    void paint(QPainter* painter) override;

signals:
    void shownChanged();

protected:
    void updatePolish() override;

private:
    // Lays out the lines not laid out yet, then draws them all.
    void redraw();
    const QTextLayout& layoutOf(int line) const;
    // The top of `line` in the item.
    qreal topOf(int line) const;

    CodeLines* lines_;
    int first_ = 0;
    int last_ = 0;
    qreal left_ = 0;
    mutable std::map<int, std::unique_ptr<QTextLayout>> layouts_;
};
