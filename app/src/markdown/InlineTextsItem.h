#pragma once

#include <QQuickPaintedItem>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <utility>

#include "markdown/InlineLayout.h"

// An item that draws many short texts of inline markdown itself (a table's cells, a list's items)
// and lets a reader use them as text fields: selects by mouse inside one text (drag, double click
// for a word, Shift+click to extend, Ctrl+A for the whole text), copies the selection (Ctrl+C),
// drops it when clicked elsewhere, shows a pointing hand over a link and opens a clicked link whose
// scheme opens directly. Subclasses say where their texts are.
class InlineTextsItem : public QQuickPaintedItem {
    Q_OBJECT
    QML_ANONYMOUS
    Q_PROPERTY(QString selectedText READ selectedText NOTIFY selectionChanged)

public:
    explicit InlineTextsItem(QQuickItem* parent = nullptr);

    QString selectedText() const;
    Q_INVOKABLE void copySelection() const;

signals:
    void selectionChanged();
    // A link of a text was clicked; it is opened when its scheme opens directly.
    void linkActivated(const QString& link);

protected:
    // A character of one of the texts, by the text's index.
    struct Place {
        int text = -1;
        int at = 0;
        bool valid() const { return text >= 0; }
        friend bool operator==(const Place&, const Place&) = default;
    };

    // The text character nearest to `point` (item coordinates), inside text `text` when given.
    virtual Place placeAt(QPointF point, int text = -1) const = 0;
    // The link drawn under `point`, if any.
    virtual QString linkAt(QPointF point) const = 0;
    virtual const InlineLayout* textAt(int text) const = 0;

    void select(Place anchor, Place cursor);
    // Drops the selection unless its text still holds it, once the texts changed.
    void keepSelectionInItsText();
    // The selected characters of text `text`, as a range to draw.
    std::pair<int, int> selectionIn(int text) const;

    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void hoverMoveEvent(QHoverEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool event(QEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    Place anchor_;
    Place cursor_;
    QString pressedLink_;
};
