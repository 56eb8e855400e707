#pragma once

#include <QList>
#include <QQuickItem>
#include <QQuickTextDocument>
#include <QRectF>
#include <QString>
#include <QTextDocument>

// The text items a view draws: shown (no hidden item on the way up), with their documents.
namespace DrawnText {

// Whether `item` draws text a reader can select: a text edit, the cells of a table, the items of a
// list, or the shown lines of a code block.
inline bool drawsText(QQuickItem* item) {
    return item->inherits("QQuickTextEdit") || item->inherits("MarkdownTableCells") ||
           item->inherits("MarkdownListItems") || item->inherits("ShownCodeLines");
}

// Every shown text item below `root`.
inline QList<QQuickItem*> shownTextItems(QQuickItem* root) {
    QList<QQuickItem*> found;
    QList<QQuickItem*> pending{root};
    while (!pending.isEmpty()) {
        QQuickItem* item = pending.takeLast();
        if (!item->isVisible()) continue;
        pending += item->childItems();
        if (drawsText(item)) found << item;
    }
    return found;
}

// A text edit's document read whole, a table's cells a tab apart, a row a line, or a list's items or
// code lines a line each.
inline QString textOf(QQuickItem* textItem) {
    if (!textItem->inherits("QQuickTextEdit")) return textItem->property("text").toString();
    return textItem->property("textDocument").value<QQuickTextDocument*>()->textDocument()->toPlainText();
}

// Whether `words` are drawn inside `area` (scene coordinates): in a shown text item, at a place
// inside the area.
inline bool drawnIn(QQuickItem* root, const QString& words, const QRectF& area) {
    for (QQuickItem* item : shownTextItems(root)) {
        const qsizetype at = textOf(item).indexOf(words);
        if (at < 0) continue;
        QRectF place;
        QMetaObject::invokeMethod(item, "positionToRectangle", Q_RETURN_ARG(QRectF, place), Q_ARG(int, int(at)));
        if (area.contains(item->mapToScene(place.center()))) return true;
    }
    return false;
}

}  // namespace DrawnText
