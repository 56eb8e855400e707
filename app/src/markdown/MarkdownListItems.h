#pragma once

#include <QColor>
#include <QFont>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <vector>

#include "markdown/InlineTextsItem.h"

// The items of one list, or one part of a long one, drawn by this one item: each item at its
// depth (10 points a level) after its marker ("N." for a numbered list, a bullet otherwise) on
// its first baseline, its inline markdown wrapping at the width. A long list streams in by whole
// parts at a time, so its items are made and dropped by the hundred: here an item costs its text
// layout alone. Items that stay as they were keep their layouts while the list grows.
//
// Selects by mouse inside one item as a text field does (drag, double click for a word), copies
// the selection (Ctrl+C), and opens a clicked link whose scheme opens directly.
class MarkdownListItems : public InlineTextsItem {
    Q_OBJECT
    QML_ELEMENT
    // Each item a map of its `depth` (0 for the list's own items), `number` in its own list (0 for
    // text that goes on from the item before without a marker), `ordered` and `text`.
    Q_PROPERTY(QVariantList items READ items WRITE setItems NOTIFY itemsChanged)
    Q_PROPERTY(QFont font READ font WRITE setFont NOTIFY styleChanged)
    Q_PROPERTY(QFont codeFont READ codeFont WRITE setCodeFont NOTIFY styleChanged)
    Q_PROPERTY(qreal lineSpacing READ lineSpacing WRITE setLineSpacing NOTIFY styleChanged)
    // The space between two items.
    Q_PROPERTY(qreal itemSpacing READ itemSpacing WRITE setItemSpacing NOTIFY styleChanged)
    Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY styleChanged)
    Q_PROPERTY(QColor markerColor READ markerColor WRITE setMarkerColor NOTIFY styleChanged)
    Q_PROPERTY(QColor linkColor READ linkColor WRITE setLinkColor NOTIFY styleChanged)
    Q_PROPERTY(QColor codeFill READ codeFill WRITE setCodeFill NOTIFY styleChanged)
    Q_PROPERTY(QColor selectionColor READ selectionColor WRITE setSelectionColor NOTIFY styleChanged)
    Q_PROPERTY(int count READ count NOTIFY itemsChanged)
    // The items as a reader sees them, without their markers, a line apart.
    Q_PROPERTY(QString text READ text NOTIFY itemsChanged)

public:
    explicit MarkdownListItems(QQuickItem* parent = nullptr);
    ~MarkdownListItems() override;

    QVariantList items() const { return itemsValue_; }
    void setItems(const QVariantList& items);
    QFont font() const { return font_; }
    void setFont(const QFont& font);
    QFont codeFont() const { return codeFont_; }
    void setCodeFont(const QFont& font);
    qreal lineSpacing() const { return lineSpacing_; }
    void setLineSpacing(qreal spacing);
    qreal itemSpacing() const { return itemSpacing_; }
    void setItemSpacing(qreal spacing);
    QColor color() const { return color_; }
    void setColor(const QColor& color);
    QColor markerColor() const { return markerColor_; }
    void setMarkerColor(const QColor& color);
    QColor linkColor() const { return linkColor_; }
    void setLinkColor(const QColor& color);
    QColor codeFill() const { return codeFill_; }
    void setCodeFill(const QColor& color);
    QColor selectionColor() const { return selectionColor_; }
    void setSelectionColor(const QColor& color);
    int count() const { return int(entries_.size()); }
    QString text() const;

    // Where `position` of `text` is drawn, in the item, as a text item's cursor rectangle.
    Q_INVOKABLE QRectF positionToRectangle(int position) const;
    // Item `index`: where its text is drawn, in the item, the text as a reader sees it, and its
    // marker as drawn.
    Q_INVOKABLE QRectF itemRect(int index) const;
    Q_INVOKABLE QString itemText(int index) const;
    Q_INVOKABLE QString marker(int index) const;

    void paint(QPainter* painter) override;

signals:
    void itemsChanged();
    void styleChanged();

protected:
    void componentComplete() override;
    void geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) override;

private:
    struct Entry : InlineLayout {
        int depth = 0;
        int number = 0;
        bool ordered = false;
        QString marker;
        qreal markerWidth = 0;
        // Where the text is drawn, in the item, and the width its lines were broken at.
        QPointF origin;
        qreal height = 0;
        qreal brokenAt = -1;
    };
    // Lays out the items again from `itemsValue_`, keeping those whose texts did not change.
    void rebuild(bool restyle);
    // Places the items one under the other, breaking the lines of those whose width changed.
    void place();
    void breakLines(Entry& entry, qreal width) const;
    // The items' texts, in their order.
    Place placeAt(QPointF point, int text = -1) const override;
    QString linkAt(QPointF point) const override;
    const InlineLayout* textAt(int text) const override;
    template <class T>
    void restyle(T& field, const T& value, bool relayout);

    QVariantList itemsValue_;
    QFont font_;
    QFont codeFont_;
    qreal lineSpacing_ = 0;
    qreal itemSpacing_ = 0;
    QColor color_;
    QColor markerColor_;
    QColor linkColor_;
    QColor codeFill_;
    QColor selectionColor_;
    std::vector<Entry> entries_;
    InlineMarkdownCache parsed_;
};
