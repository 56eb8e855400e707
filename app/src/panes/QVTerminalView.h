#pragma once

#include <QColor>
#include <QFont>
#include <QPointer>
#include <QQuickPaintedItem>
#include <QtQml/qqmlregistration.h>
#include <memory>

#include "panes/TerminalScreen.h"
#include "panes/TerminalViewDelegate.h"

class TerminalPaneModel;

// The terminal's screen as a Qt Quick item: draws the screen and its scrollback, turns keys,
// pastes, clicks and the wheel into what the program and the delegate need, and keeps its
// grid fitted to its size. It lives in its pane model and moves between host items.
class QVTerminalView : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("A terminal pane model makes its view")
    Q_PROPERTY(int columns READ columns NOTIFY gridChanged)
    Q_PROPERTY(int rows READ rows NOTIFY gridChanged)

public:
    static constexpr int scrollbackLines = 500;

    explicit QVTerminalView(const QRectF& frame, QQuickItem* parent = nullptr);
    ~QVTerminalView() override;

    QPointer<TerminalPaneModel> paneModel;
    // While set, redraw requests are dropped (a hidden pane is fed but not drawn).
    bool suppressDisplay = false;
    // Set once per process while tracing to standard error: each draw counts in the pane model.
    static void installCountingDraw();

    TerminalScreen& screen() { return *screen_; }
    int columns() const { return screen_->columns(); }
    int rows() const { return screen_->rows(); }

    void setDelegate(TerminalViewDelegate* delegate) { delegate_ = delegate; }
    TerminalViewDelegate* delegate() const { return delegate_; }

    void feed(const QByteArray& bytes);
    void feed(const QString& text);
    // Marks the whole view for drawing unless display is suppressed.
    void needsDisplay();

    void setTerminalFont(const QFont& font);
    void setLineSpacing(double spacing);
    void setColors(const QColor& foreground, const QColor& background, const QColor& caret,
                   const QList<QColor>& palette);
    QFont terminalFont() const { return font_; }
    QSizeF cellSize() const { return cell_; }

    // How many lines the view is scrolled back into the scrollback (0: the live screen).
    int scrollOffset() const { return scrollOffset_; }
    void scrollTo(int offset);
    // The link under a screen cell, if its row shows one there.
    QString linkAt(int row, int column);
    // Pastes text as the program expects pasted text (bracketed when it asked for that).
    void paste(const QString& text);

    void paint(QPainter* painter) override;

signals:
    void gridChanged();

protected:
    void geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    void fitGrid();
    void paintLine(QPainter& painter, const TerminalLine& line, qreal y);

    std::unique_ptr<TerminalScreen> screen_;
    QPointer<TerminalViewDelegate> delegate_;
    QFont font_;
    double lineSpacing_ = 1.25;
    QSizeF cell_{8, 16};
    qreal ascent_ = 12;
    QColor caret_;
    int scrollOffset_ = 0;
};
