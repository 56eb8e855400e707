#pragma once

#include <QColor>
#include <QFont>
#include <QList>
#include <QPointF>
#include <QRectF>
#include <QString>
#include <QTextLayout>
#include <QTextOption>

#include <memory>
#include <utility>

#include "markdown/InlineMarkdown.h"

class QPainter;

// One short text of inline markdown drawn by an item that draws many of them (a table's cells, a
// list's items) instead of a text edit each: its styled text shaped once, with where its code
// spans and links lie. The item lays out the lines and says where they are drawn; positions here
// are in the layout's own coordinates.
struct InlineLayout {
    QString source;
    // As a reader sees it, without the markup.
    QString text;
    std::unique_ptr<QTextLayout> layout;
    // The code spans' and links' character ranges.
    QList<std::pair<int, int>> codeSpans;
    QList<std::pair<std::pair<int, int>, QString>> links;

    // Styles `source` as an inline text view does (code spans in `codeFont`, links in `linkColor`)
    // and shapes it; the lines are left to the caller. A line end in the text breaks the line.
    void style(const QString& source, InlineMarkdownCache& parsed, const QFont& font, const QColor& color,
               const QFont& codeFont, const QColor& linkColor, const QTextOption& option);

    // The line at height `y`, the nearest one above or below outside the lines.
    QTextLine lineAt(qreal y) const;
    // The place between characters nearest to `point`: the start above the lines, the end below.
    int cursorAt(QPointF point) const;
    // Where `position` is drawn: a cursor's rectangle as high as its line.
    QRectF cursorRect(int position) const;
    // The link drawn under `point`, if any.
    QString linkAt(QPointF point) const;
    // The word around `position`, as a double click selects it.
    std::pair<int, int> wordAt(int position) const;
    // Draws the text at `origin`: code spans on soft rounded `codeFill` backgrounds, the
    // characters from `selection.first` to `selection.second` on `selectionColor`.
    void draw(QPainter* painter, QPointF origin, const QColor& codeFill, std::pair<int, int> selection,
              const QColor& selectionColor, const QColor& selectedColor) const;
};
