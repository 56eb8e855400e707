#pragma once

#include <QColor>
#include <QFont>
#include <QPointer>
#include <QQuickPaintedItem>
#include <QtQml/qqmlregistration.h>
#include <functional>
#include <memory>

#include "panes/TerminalScreen.h"
#include "panes/TerminalSelection.h"
#include "panes/TerminalViewDelegate.h"

class TerminalPaneModel;

// The terminal's screen as a Qt Quick item: draws the screen and its scrollback, turns keys,
// pastes, input-method text, clicks and the wheel into what the program and the delegate need
// (mouse reports while the program asks for them, else selection, or arrow keys for the wheel
// on the alternate screen), and keeps its grid fitted to its size. While it has the keyboard
// it takes every Ctrl key before the window's shortcuts. It lives in its pane model and moves
// between host items.
class QVTerminalView : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("A terminal pane model makes its view")
    Q_PROPERTY(int columns READ columns NOTIFY gridChanged)
    Q_PROPERTY(int rows READ rows NOTIFY gridChanged)
    Q_PROPERTY(int scrollOffset READ scrollOffset NOTIFY scrollOffsetChanged)
    // Output arrived while the view was scrolled back.
    Q_PROPERTY(bool newOutputBelow READ newOutputBelow NOTIFY scrollOffsetChanged)
    Q_PROPERTY(bool hasSelection READ hasSelection NOTIFY hasSelectionChanged)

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
    // Skips the front of output about to be fed that would only scroll past the scrollback;
    // returns how many bytes that was (`TerminalScreen::skipScrolledPast`).
    qsizetype skipScrolledPast(const char* bytes, qsizetype length);
    // Marks the whole view for drawing unless display is suppressed.
    void needsDisplay();

    void setTerminalFont(const QFont& font);
    void setLineSpacing(double spacing);
    void setColors(const QColor& foreground, const QColor& background, const QColor& caret,
                   const QList<QColor>& palette);
    QFont terminalFont() const { return font_; }
    QSizeF cellSize() const { return cell_; }

    // How many lines the view is scrolled back into the scrollback (0: the live screen). While
    // scrolled back the view keeps showing the same lines as output arrives.
    int scrollOffset() const { return scrollOffset_; }
    bool newOutputBelow() const { return newOutputBelow_; }
    Q_INVOKABLE void scrollTo(int offset);
    bool hasSelection() const { return !selection_.isEmpty(); }
    QString selectedText() { return selection_.text(*screen_); }
    const TerminalSelection& selection() const { return selection_; }
    // The selection to the clipboard; nothing without one.
    Q_INVOKABLE void copySelection();
    // The link under a screen cell, if its row shows one there.
    QString linkAt(int row, int column);
    // Pastes text as the program expects pasted text (bracketed when it asked for that).
    void paste(const QString& text);

    void paint(QPainter* painter) override;

    QVariant inputMethodQuery(Qt::InputMethodQuery query) const override;

signals:
    void gridChanged();
    void scrollOffsetChanged();
    void hasSelectionChanged();

protected:
    bool event(QEvent* event) override;
    void geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) override;
    void keyPressEvent(QKeyEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void hoverMoveEvent(QHoverEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void itemChange(ItemChange change, const ItemChangeData& value) override;

private:
    struct Cell {
        int row = 0;
        int column = 0;
        int boundary = 0;
    };

    // After the screen took output: the view's place in the scrollback and its selection follow.
    void followOutput(qint64 top, qint64 dropped);
    void fitGrid();
    void paintLine(QPainter& painter, const TerminalLine& line, qint64 absoluteRow, qreal y);
    void setScrollOffset(int offset, bool newOutput);
    void setSelection(const std::function<void()>& change);
    Cell cellAt(const QPointF& position) const;
    qint64 absoluteRow(int screenRow) const { return screen_->firstScreenRow() - scrollOffset_ + screenRow; }
    // The program asked for mouse reports and Shift, which selects instead, is not held.
    bool reportsMouse(Qt::KeyboardModifiers modifiers) const;
    static int reportedButton(Qt::MouseButton button);
    // Ctrl and Ctrl+Alt keys, and the copy and paste keys, are this view's while it has the
    // keyboard.
    static bool takesKey(const QKeyEvent& event);

    std::unique_ptr<TerminalScreen> screen_;
    QPointer<TerminalViewDelegate> delegate_;
    QFont font_;
    double lineSpacing_ = 1.25;
    QSizeF cell_{8, 16};
    qreal ascent_ = 12;
    QColor caret_;
    QColor selectionColor_;
    int scrollOffset_ = 0;
    bool newOutputBelow_ = false;
    TerminalSelection selection_;
    bool selecting_ = false;
    // Press times and places count the clicks of a double or triple click.
    quint64 lastPressTime_ = 0;
    QPointF lastPressPosition_;
    int clickCount_ = 0;
    Qt::MouseButtons reportedButtons_;
    // Wheel movement not yet a whole step.
    int wheelRemainder_ = 0;
    QString preedit_;
    // A window that renders on a thread of its own holds the main thread at its next
    // synchronisation until the frame before is on screen: a redraw asked for while a frame is
    // on its way waits for that frame to be swapped.
    QMetaObject::Connection frameSwapped_;
    bool frameOnItsWay_ = false;
    bool redrawWaiting_ = false;
};
