#pragma once

#include <QColor>
#include <QFont>
#include <QFontMetricsF>
#include <QList>
#include <QPointer>
#include <QQuickItem>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <map>
#include <utility>
#include <vector>

#include "markdown/GrowingText.h"
#include "markdown/Highlighter.h"
#include "markdown/ViewportMoves.h"

class ShownCodeLines;

// The lines of a code block, of which only those the nearest viewport (the
// transcript) shows, and a few around them, are highlighted and drawn (by
// ShownCodeLines children, each line coloured from what the lines before it
// left open, in `kindColors`). Code that grows touches only the
// lines it changed: the height follows from the line count, the width from
// the widest line, each kept as the code grows. Selects by mouse across lines
// and copies the selection (Ctrl+C) or the whole code.
class CodeLines : public QQuickItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString code READ code WRITE setCode NOTIFY codeChanged)
    // A growing code to follow by its additions instead of `code`: the code of a block that
    // streams, each delta reaching the lines as the delta alone.
    Q_PROPERTY(GrowingText* growing READ growing WRITE setGrowing NOTIFY growingChanged)
    Q_PROPERTY(QString language READ language WRITE setLanguage NOTIFY languageChanged)
    Q_PROPERTY(QFont font READ font WRITE setFont NOTIFY fontChanged)
    Q_PROPERTY(qreal lineSpacing READ lineSpacing WRITE setLineSpacing NOTIFY lineSpacingChanged)
    // One colour per highlighter kind, in the kinds' order; the first is the plain text's.
    Q_PROPERTY(QList<QColor> kindColors READ kindColors WRITE setKindColors NOTIFY styleChanged)
    Q_PROPERTY(QColor selectionColor READ selectionColor WRITE setSelectionColor NOTIFY styleChanged)
    Q_PROPERTY(QColor selectedTextColor READ selectedTextColor WRITE setSelectedTextColor NOTIFY styleChanged)
    // Around the lines, inside the item.
    Q_PROPERTY(qreal padding READ padding WRITE setPadding NOTIFY paddingChanged)
    Q_PROPERTY(int lineCount READ lineCount NOTIFY lineCountChanged)
    Q_PROPERTY(qreal lineHeight READ lineHeight NOTIFY lineHeightChanged)
    // The width of the widest line, without the padding.
    Q_PROPERTY(qreal naturalWidth READ naturalWidth NOTIFY naturalWidthChanged)
    Q_PROPERTY(QString selectedText READ selectedText NOTIFY selectionChanged)

public:
    explicit CodeLines(QQuickItem* parent = nullptr);

    QString code() const { return code_; }
    void setCode(const QString& code);
    GrowingText* growing() const { return growing_; }
    void setGrowing(GrowingText* growing);
    QString language() const { return language_; }
    void setLanguage(const QString& language);
    QFont font() const { return font_; }
    void setFont(const QFont& font);
    qreal lineSpacing() const { return lineSpacing_; }
    void setLineSpacing(qreal spacing);
    QList<QColor> kindColors() const { return kindColors_; }
    void setKindColors(const QList<QColor>& colors);
    QColor selectionColor() const { return selectionColor_; }
    void setSelectionColor(const QColor& color);
    QColor selectedTextColor() const { return selectedTextColor_; }
    void setSelectedTextColor(const QColor& color);
    qreal padding() const { return padding_; }
    void setPadding(qreal padding);
    int lineCount() const { return int(lines_.size()); }
    qreal lineHeight() const { return lineHeight_; }
    qreal naturalWidth() const { return naturalWidth_; }
    QString selectedText() const;
    const QString& lineText(int line) const { return lines_[size_t(line)].text; }
    // What the lines before `line` leave open.
    Highlighter::Carry carryOf(int line) const { return lines_[size_t(line)].carry; }
    // The columns of `line` inside the selection, as [from, to).
    std::pair<int, int> selectedColumns(int line) const;

    // Clears the clipboard, then puts the whole code on it as plain text.
    Q_INVOKABLE void copy() const;
    Q_INVOKABLE void copySelection() const;
    Q_INVOKABLE void selectAll();
    // The column and line under a point of the item, as x and y.
    Q_INVOKABLE QPoint positionAt(QPointF point) const;

    // The pitch of the lines of `font` with `lineSpacing`, as a text item's document lays them.
    static qreal linePitch(const QFont& font, qreal lineSpacing);

signals:
    void codeChanged();
    void growingChanged();
    void languageChanged();
    void fontChanged();
    void lineSpacingChanged();
    void styleChanged();
    void paddingChanged();
    void lineCountChanged();
    void lineHeightChanged();
    void naturalWidthChanged();
    void selectionChanged();

protected:
    void componentComplete() override;
    void itemChange(ItemChange change, const ItemChangeData& value) override;
    void geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) override;
    void updatePolish() override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool event(QEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    struct Line {
        QString text;
        Highlighter::Carry carry = Highlighter::Carry::none;  // what the lines before leave open
        qreal width = 0;
    };

    // Appends what `code` adds to the code written so far, if it only adds.
    bool grow(const QString& code);
    void append(QStringView added);
    // Makes lines of `added`, at the end of the code written so far.
    void addLines(QStringView added);
    // The width of a line's text.
    qreal widthOf(const QString& text, const QFontMetricsF& metrics) const;
    void rebuild();
    // Highlights lines from `first` on for what they leave open, and measures them.
    void refresh(qsizetype first);
    void updateMetrics();
    void setNaturalWidth(qreal width);
    void updateImplicitHeight();
    void select(QPoint anchor, QPoint cursor);
    QPoint ordered(bool start) const;
    void hideTiles();
    // The lines from `line` on changed: the tiles draw them again.
    void forget(int line);
    void redrawTiles();

    QString code_;
    QPointer<GrowingText> growing_;
    QList<QMetaObject::Connection> following_;
    QString language_;
    QFont font_;
    qreal lineSpacing_ = 0;
    QList<QColor> kindColors_;
    QColor selectionColor_;
    QColor selectedTextColor_;
    qreal padding_ = 0;
    qreal lineHeight_ = 0;
    qreal naturalWidth_ = 0;
    // The advance of every printable ASCII character in a monospaced font, 0 in another font:
    // most lines of code are then measured without being shaped.
    qreal asciiAdvance_ = 0;
    std::vector<Line> lines_;
    int shownLineCount_ = 1;  // the count lineCountChanged() last announced
    // The tiles of shown lines by number (tile n draws lines from n times the tile's run on),
    // and tiles not in use, hidden.
    std::map<int, ShownCodeLines*> tiles_;
    std::vector<ShownCodeLines*> spareTiles_;
    // What the tiles cover sideways.
    qreal shownLeft_ = 0;
    qreal shownRight_ = 0;
    // The moves of every item up to the viewport, which move the lines shown.
    ViewportMoves* moves_;
    QPoint anchor_{-1, -1};
    QPoint cursor_{-1, -1};
};
