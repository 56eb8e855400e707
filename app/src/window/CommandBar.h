#pragma once

#include <QAbstractListModel>
#include <QPointer>
#include <QQuickWindow>
#include <QRectF>
#include <QtQml/qqmlregistration.h>
#include <functional>

#include "window/CommandBarItems.h"

class DropdownController;

// The command palette's state: the typed query, the ranked rows and the highlighted one.
// It rebuilds and re-ranks its rows whenever the query or a store it reads changes, and
// runs a row then asks the window to close it. Main thread only.
class CommandBar : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The main window makes its command palette")
    Q_PROPERTY(QString query READ query WRITE setQuery NOTIFY queryChanged)
    Q_PROPERTY(int selection READ selection NOTIFY selectionChanged)
    Q_PROPERTY(int count READ rowCount NOTIFY rowsChanged)
    // The list's height: its natural height, at most 380.
    Q_PROPERTY(double listHeight READ listHeight NOTIFY rowsChanged)
    Q_PROPERTY(DropdownController* dropdown READ dropdown WRITE setDropdown NOTIFY dropdownChanged)
    // The search row in the window's coordinates: where the menus rows open are anchored.
    Q_PROPERTY(QRectF searchFrame READ searchFrame NOTIFY searchFrameChanged)

public:
    enum Roles {
        IdRole = Qt::UserRole + 1,
        GroupRole,
        TitleRole,
        SubtitleRole,
        SymbolRole,
        ShortcutRole,
        StartsGroupRole,
        MonoSubtitleRole
    };

    static constexpr double maximumListHeight = 380;

    // `sources` are the stores the rows read; `dismiss` closes the palette.
    CommandBar(CommandBarItems::Sources sources, std::function<void()> dismiss, QObject* parent = nullptr);

    QString query() const { return query_; }
    void setQuery(const QString& query);
    int selection() const { return selection_; }
    double listHeight() const;
    const QList<CommandBarItem>& rows() const { return rows_; }
    DropdownController* dropdown() const { return sources_.dropdown; }
    void setDropdown(DropdownController* dropdown);
    QRectF searchFrame() const { return sources_.searchFrame; }
    void setSearchFrame(const QRectF& frame);
    Q_INVOKABLE void placeSearchRow(double x, double y, double width, double height) {
        setSearchFrame(QRectF(x, y, width, height));
    }
    // The stores the rows read, for those that arrive after the palette was made.
    CommandBarItems::Sources& sources() { return sources_; }
    void setAgents(AgentStore* agents);
    void setDelegations(DelegationStore* delegations);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // Each opening starts afresh (an empty query, the first row highlighted); while closed
    // the rows do not follow the stores.
    void setShown(bool shown);
    bool shown() const { return shown_; }
    // Up and Down, without wrapping.
    Q_INVOKABLE void moveSelection(int step);
    // The pointer over a row highlights it, once the pointer has moved since the palette opened,
    // the rows changed or the keys moved the highlight: a row that comes to lie under a resting
    // pointer does not take the highlight.
    Q_INVOKABLE void hover(int row);
    // The window whose pointer moves `hover` waits for.
    Q_INVOKABLE void followPointer(QQuickWindow* window);
    // Return: runs the highlighted row and closes; with no rows nothing happens.
    Q_INVOKABLE void runSelection();
    // A click on a row: runs it and closes.
    Q_INVOKABLE void activate(int row);

signals:
    void queryChanged();
    void selectionChanged();
    void rowsChanged();
    void dropdownChanged();
    void searchFrameChanged();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void open();
    void close();
    void rebuild();
    void setSelection(int selection);

    CommandBarItems::Sources sources_;
    std::function<void()> dismiss_;
    QString query_;
    int selection_ = 0;
    bool shown_ = false;
    QList<CommandBarItem> rows_;
    QPointer<QQuickWindow> window_;
    bool pointerMoved_ = false;
};
