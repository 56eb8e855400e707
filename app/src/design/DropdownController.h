#pragma once

#include <QJSValue>
#include <QObject>
#include <QPointer>
#include <QRectF>
#include <QWindow>
#include <QtQml/qqmlregistration.h>
#include <functional>
#include <optional>

#include "design/DropdownItem.h"
#include "design/DropdownItemModel.h"

class QQuickItem;

// Drives the one in-window menu of a window content (or modal overlay): what is
// open, which row is highlighted, keyboard navigation while it is open, and giving
// keyboard focus back to the opener when it closes. Draws nothing itself.
class DropdownController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool isOpen READ isOpen NOTIFY presentationChanged)
    Q_PROPERTY(QRectF anchor READ anchor NOTIFY presentationChanged)
    Q_PROPERTY(qreal menuWidth READ menuWidth NOTIFY presentationChanged)
    Q_PROPERTY(QVariant header READ headerValue NOTIFY presentationChanged)
    Q_PROPERTY(int gridColumns READ gridColumns NOTIFY presentationChanged)
    Q_PROPERTY(QString source READ source NOTIFY presentationChanged)
    Q_PROPERTY(int selectedIndex READ selectedIndex NOTIFY selectedIndexChanged)
    Q_PROPERTY(DropdownItemModel* items READ itemModel CONSTANT)

public:
    struct Presentation {
        QRectF anchor;
        qreal width = 0;
        std::optional<QString> header;
        QString source;
        std::function<QList<DropdownItem>()> rebuild;
        int gridColumns = 1;
    };

    static constexpr qreal kMaxWidth = 340;

    explicit DropdownController(QObject* parent = nullptr);
    ~DropdownController() override;

    bool isOpen() const { return presentation_.has_value(); }
    const std::optional<Presentation>& presentation() const { return presentation_; }
    const QList<DropdownItem>& items() const { return items_.items(); }
    DropdownItemModel* itemModel() { return &items_; }
    QRectF anchor() const { return presentation_ ? presentation_->anchor : QRectF(); }
    qreal menuWidth() const { return presentation_ ? presentation_->width : 0; }
    QVariant headerValue() const;
    int gridColumns() const { return presentation_ ? presentation_->gridColumns : 1; }
    QString source() const { return presentation_ ? presentation_->source : QString(); }
    // -1 while nothing is highlighted.
    int selectedIndex() const { return selectedIndex_; }

    // The window whose key presses the open menu handles; set by the host.
    void setHostWindow(QWindow* window) { hostWindow_ = window; }

    void open(QRectF anchor, QList<DropdownItem> items, qreal width, std::optional<QString> header, QString source,
              std::function<QList<DropdownItem>()> rebuild, std::function<void()> restoreFocus, int gridColumns);
    Q_INVOKABLE void open(QRectF anchor, const QJSValue& items, qreal width, const QJSValue& header,
                          const QString& source, const QJSValue& rebuild, const QJSValue& restoreFocus,
                          int gridColumns);
    Q_INVOKABLE void close();
    Q_INVOKABLE void select(int index);
    Q_INVOKABLE void moveSelection(int delta);
    Q_INVOKABLE void activateSelection();
    Q_INVOKABLE void rebuildItems();
    void refresh(const QString& source, QList<DropdownItem> items, std::optional<QString> header);
    Q_INVOKABLE void refresh(const QString& source, const QJSValue& items, const QJSValue& header);

    // A click on a list row: a switch flips and the menu stays; anything else closes, then runs.
    Q_INVOKABLE void activateRow(int index);
    // A click on a row's trailing pill: closes, then runs the pill's action.
    Q_INVOKABLE void activateTrailing(int index, int trailingIndex);
    // A click on a grid cell: closes, then runs; a cell never flips a switch.
    Q_INVOKABLE void activateCell(int index);

    // Where the open menu goes inside a host of this size.
    Q_INVOKABLE QRectF menuFrameIn(qreal hostWidth, qreal hostHeight) const;
    Q_INVOKABLE qreal revealOffset(qreal contentY, qreal viewHeight, qreal top, qreal bottom) const {
        return scrollToReveal(contentY, viewHeight, top, bottom);
    }
    // A fresh opener identity.
    Q_INVOKABLE QString newSource() const;
    // The text a trigger compares to tell that its open menu needs its new items.
    Q_INVOKABLE QString watchText(const QJSValue& items, const QJSValue& header) const;

    static QList<int> enabledIndices(const QList<DropdownItem>& items);
    // Natural height of a list menu, from the fixed row heights.
    static qreal contentHeight(const QList<DropdownItem>& items, bool hasHeader);
    static qreal gridContentHeight(int itemCount, int columns, bool hasHeader);
    // Below the anchor when it fits, else above; at least 8 inside the host's edges.
    static QRectF menuFrame(QSizeF host, QRectF anchor, qreal width, qreal wantedHeight);
    // The least scroll that shows [top, bottom] in a view of the given height.
    static qreal scrollToReveal(qreal contentY, qreal viewHeight, qreal top, qreal bottom);
    static QString watchText(const QList<DropdownItem>& items, const std::optional<QString>& header);

signals:
    void presentationChanged();
    void selectedIndexChanged();

protected:
    bool eventFilter(QObject* receiver, QEvent* event) override;

private:
    void setSelectedIndex(int index);
    // A copy, as closing the menu drops its items before the action runs.
    std::optional<DropdownItem> enabledItem(int index) const;
    void keepSelectionValid();
    void installKeyMonitor();
    void removeKeyMonitor();
    // Whether the key press is one the open menu takes, and what it does then.
    bool handlesKey(int key, Qt::KeyboardModifiers modifiers) const;
    void handleKey(int key);
    bool belongsToOwnerWindow(QObject* receiver) const;

    std::optional<Presentation> presentation_;
    DropdownItemModel items_;
    int selectedIndex_ = -1;
    bool keyMonitor_ = false;
    QPointer<QWindow> hostWindow_;
    QPointer<QWindow> ownerWindow_;
    QPointer<QQuickItem> previousResponder_;
    std::function<void()> restoreTriggerFocus_;
};
