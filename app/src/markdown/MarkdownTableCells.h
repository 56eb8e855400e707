#pragma once

#include <QColor>
#include <QFont>
#include <QPointer>
#include <QStringList>
#include <QTextLayout>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <memory>
#include <vector>

#include "markdown/InlineTextsItem.h"

class MarkdownTableColumns;

// The cells of one pipe table, or one part of a long one, drawn by this one item: a header band
// (unless the part goes on from the one before) over rows of cells, each one line of styled
// inline markdown that never wraps, with a rule above every row. A long table streams in by
// whole parts at a time, so its cells are made and dropped by the hundred: here a cell costs its
// text layout alone. Rows that stay as they were keep their layouts while the rows grow.
//
// Selects by mouse inside one cell as a text field does (drag, double click for a word), copies
// the selection (Ctrl+C), and opens a clicked link whose scheme opens directly.
class MarkdownTableCells : public InlineTextsItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QStringList header READ header WRITE setHeader NOTIFY cellsChanged)
    // Each row a list of cell texts.
    Q_PROPERTY(QVariantList rows READ rows WRITE setRows NOTIFY cellsChanged)
    // A later part: no header drawn, its first row goes on from the part before.
    Q_PROPERTY(bool continued READ continued WRITE setContinued NOTIFY cellsChanged)
    // Shared by the parts of one table: each column as wide as its widest cell in any of them.
    Q_PROPERTY(MarkdownTableColumns* columns READ columns WRITE setColumns NOTIFY columnsChanged)
    Q_PROPERTY(QFont font READ font WRITE setFont NOTIFY styleChanged)
    Q_PROPERTY(QFont headerFont READ headerFont WRITE setHeaderFont NOTIFY styleChanged)
    Q_PROPERTY(QFont codeFont READ codeFont WRITE setCodeFont NOTIFY styleChanged)
    Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY styleChanged)
    Q_PROPERTY(QColor linkColor READ linkColor WRITE setLinkColor NOTIFY styleChanged)
    Q_PROPERTY(QColor headerFill READ headerFill WRITE setHeaderFill NOTIFY styleChanged)
    Q_PROPERTY(QColor codeFill READ codeFill WRITE setCodeFill NOTIFY styleChanged)
    Q_PROPERTY(QColor ruleColor READ ruleColor WRITE setRuleColor NOTIFY styleChanged)
    Q_PROPERTY(QColor selectionColor READ selectionColor WRITE setSelectionColor NOTIFY styleChanged)
    // How far the cells are scrolled sideways: the item shows the cells from there on, so that it
    // is never wider than its window onto them.
    Q_PROPERTY(qreal offset READ offset WRITE setOffset NOTIFY offsetChanged)
    Q_PROPERTY(int columnCount READ columnCount NOTIFY cellsChanged)
    // The width of all columns.
    Q_PROPERTY(qreal contentWidth READ contentWidth NOTIFY contentWidthChanged)
    // The cells as a reader sees them: a tab between cells, a line per row.
    Q_PROPERTY(QString text READ text NOTIFY cellsChanged)

public:
    explicit MarkdownTableCells(QQuickItem* parent = nullptr);
    ~MarkdownTableCells() override;

    QStringList header() const { return header_; }
    void setHeader(const QStringList& header);
    QVariantList rows() const { return rowsValue_; }
    void setRows(const QVariantList& rows);
    bool continued() const { return continued_; }
    void setContinued(bool continued);
    MarkdownTableColumns* columns() const { return columns_; }
    void setColumns(MarkdownTableColumns* columns);
    QFont font() const { return font_; }
    void setFont(const QFont& font);
    QFont headerFont() const { return headerFont_; }
    void setHeaderFont(const QFont& font);
    QFont codeFont() const { return codeFont_; }
    void setCodeFont(const QFont& font);
    QColor color() const { return color_; }
    void setColor(const QColor& color);
    QColor linkColor() const { return linkColor_; }
    void setLinkColor(const QColor& color);
    QColor headerFill() const { return headerFill_; }
    void setHeaderFill(const QColor& color);
    QColor codeFill() const { return codeFill_; }
    void setCodeFill(const QColor& color);
    QColor ruleColor() const { return ruleColor_; }
    void setRuleColor(const QColor& color);
    QColor selectionColor() const { return selectionColor_; }
    void setSelectionColor(const QColor& color);
    qreal offset() const { return offset_; }
    void setOffset(qreal offset);
    int columnCount() const { return columnCount_; }
    qreal contentWidth() const;
    QString text() const;

    // Where `position` of `text` is drawn, in the item, as a text item's cursor rectangle.
    Q_INVOKABLE QRectF positionToRectangle(int position) const;
    // Where a cell is drawn, in the item: row 0 is the header of a part that draws one.
    Q_INVOKABLE QRectF cellRect(int row, int column) const;

    void paint(QPainter* painter) override;

signals:
    void cellsChanged();
    void columnsChanged();
    void styleChanged();
    void offsetChanged();
    void contentWidthChanged();

private:
    struct Cell : InlineLayout {
        qreal natural = 0;  // the width of its text
    };
    struct Row {
        std::vector<Cell> cells;
        bool header = false;
    };
    // Lays out the rows again from `header_` and `rowsValue_`, keeping those whose texts did not change.
    void rebuild(bool restyle);
    void layOut(Cell& cell, const QString& source, const QFont& font);
    void fitColumns();
    qreal columnX(int column) const;
    qreal columnWidth(int column) const;
    qreal rowHeight(const Row& row) const;
    qreal rowTop(int row) const;
    // The cells as texts, a row after another.
    Place placeAt(QPointF point, int text = -1) const override;
    QString linkAt(QPointF point) const override;
    const InlineLayout* textAt(int text) const override;

    QStringList header_;
    QVariantList rowsValue_;
    bool continued_ = false;
    QPointer<MarkdownTableColumns> columns_;
    QFont font_;
    QFont headerFont_;
    QFont codeFont_;
    QColor color_;
    QColor linkColor_;
    QColor headerFill_;
    QColor codeFill_;
    QColor ruleColor_;
    QColor selectionColor_;
    qreal offset_ = 0;
    int columnCount_ = 0;
    std::vector<Row> rows_;
    std::vector<qreal> tops_;  // each row's top, and the bottom of the last
    QList<qreal> naturals_;  // each column's widest cell here, with its padding
    qreal lineHeight_ = 0;
    qreal headerLineHeight_ = 0;
    InlineMarkdownCache parsed_;
};
