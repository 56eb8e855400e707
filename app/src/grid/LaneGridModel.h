#pragma once

#include <QHash>
#include <QPointer>
#include <QRectF>
#include <QTimer>
#include <QVariant>
#include <QtQml/qqmlregistration.h>
#include <optional>

#include "foundation/IdListModel.h"
#include "grid/GridGeometry.h"
#include "lanes/LaneStore.h"

class DropdownController;

// The Code-mode grid of one workspace: one row per slot (a card), keyed by slot id so a card
// view lives as long as its slot, whatever the layout; each row carries the card's rectangle
// for the store's layout kind and the grid's size, or the maximised rectangle. It also keeps
// the grid's transient state: the gutter under the pointer and its "+" control, the gutter
// whose menu is open, the gutter and the card under a lane drag. Main thread only.
class LaneGridModel : public IdListModel {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(LaneStore* store READ store WRITE setStore NOTIFY storeChanged)
    Q_PROPERTY(QString workspaceId READ workspaceId WRITE setWorkspaceId NOTIFY workspaceIdChanged)
    Q_PROPERTY(QString workspacePath READ workspacePath WRITE setWorkspacePath NOTIFY workspaceIdChanged)
    // The fleets of this workspace's folder, launched as terminals, with a live lane somewhere:
    // each gets a relaunch bar above the grid, in the fleet records' order.
    Q_PROPERTY(QStringList relaunchFleets READ relaunchFleets NOTIFY relaunchFleetsChanged)
    Q_PROPERTY(qreal width READ width WRITE setWidth NOTIFY sizeChanged)
    Q_PROPERTY(qreal height READ height WRITE setHeight NOTIFY sizeChanged)
    Q_PROPERTY(int slotCount READ slotCount NOTIFY arranged)
    // The maximised slot, empty while none is.
    Q_PROPERTY(QString expandedSlotId READ expandedSlotId NOTIFY arranged)
    // The gutter whose "+" shows ({id, x, y: its centre, header, active}), or null.
    Q_PROPERTY(QVariant plusGutter READ plusGutter NOTIFY gutterStateChanged)
    // The gutter under a lane drag ({id, x, y, width, height, vertical}), or null.
    Q_PROPERTY(QVariant dropGutter READ dropGutter NOTIFY gutterStateChanged)
    // The lane whose card shows the drop outline, empty while none.
    Q_PROPERTY(QString dragTargetLaneId READ dragTargetLaneId NOTIFY dragTargetChanged)
    // The dividers between the cells ({split, index, x, y, width, height, vertical, value}),
    // none while a card is maximised.
    Q_PROPERTY(QVariantList dividers READ dividers NOTIFY dividersChanged)
    // While a divider is dragged, the line where it would land ({x, y, width, height}), else null.
    Q_PROPERTY(QVariant splitPreview READ splitPreview NOTIFY splitPreviewChanged)

public:
    enum Roles {
        SlotIdRole = Qt::UserRole + 1,
        CardXRole,
        CardYRole,
        CardWidthRole,
        CardHeightRole,
        ExpandedRole,
        ShownRole
    };
    Q_ENUM(Roles)

    static constexpr int revealDelayMs = 120;
    static constexpr qreal hoverStickiness = 13;

    explicit LaneGridModel(QObject* parent = nullptr);
    ~LaneGridModel() override;

    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    LaneStore* store() const { return store_; }
    void setStore(LaneStore* store);
    QString workspaceId() const { return workspaceId_; }
    void setWorkspaceId(const QString& id);
    QString workspacePath() const { return workspacePath_; }
    void setWorkspacePath(const QString& path);
    QStringList relaunchFleets() const { return relaunchFleets_; }
    qreal width() const { return size_.width(); }
    void setWidth(qreal width);
    qreal height() const { return size_.height(); }
    void setHeight(qreal height);

    int slotCount() const { return int(slots_.size()); }
    QString expandedSlotId() const { return expandedSlotId_.value_or(QString()); }
    QVariant plusGutter() const;
    QVariant dropGutter() const;
    QString dragTargetLaneId() const { return dragTargetLaneId_.value_or(QString()); }

    QVariantList dividers() const { return dividers_; }
    QVariant splitPreview() const;

    // The slots as last arranged, and each card's rectangle by slot id.
    const QList<LaneStore::Slot>& cardSlots() const { return slots_; }
    QRectF cardRect(const QString& slotId) const { return rects_.value(slotId); }
    // The gutters of the current cards, none while a card is maximised.
    QList<LaneStore::Gutter> gutters() const;
    std::optional<LaneStore::Gutter> gutterAt(const QPointF& point) const;
    // The new-pane menu's header for a gutter: "between A and B", "left of A", …; none
    // when a title it names is gone.
    std::optional<QString> gutterHeader(const LaneStore::Gutter& gutter) const;

    // The pointer moved over the grid, or left it.
    Q_INVOKABLE void trackHover(qreal x, qreal y);
    Q_INVOKABLE void endHover();
    // Opens the new-pane menu of the gutter whose "+" shows, anchored at `anchor`; panes
    // made from it take the gutter's place.
    Q_INVOKABLE void openGutterMenu(DropdownController* dropdown, const QRectF& anchor);

    // A lane drag over the grid: marks the gutter under it and says whether it may drop there.
    Q_INVOKABLE bool dragOverGutter(qreal x, qreal y);
    Q_INVOKABLE void dragLeftGutters();
    // Drops a lane on the gutter at the point: it becomes a card of its own there. False
    // where no gutter is.
    Q_INVOKABLE bool dropOnGutter(const QString& laneId, qreal x, qreal y);

    // A divider of a split moved `translation` points along its axis since the drag began:
    // only the preview moves; the cards move once, when the drag ends.
    Q_INVOKABLE void dragDivider(const QString& split, int index, qreal translation);
    Q_INVOKABLE void endDividerDrag(const QString& split, int index, qreal translation);
    // The accessibility increment (+1) or decrement (-1) of a divider.
    Q_INVOKABLE void adjustDivider(const QString& split, int index, int direction);

    // A lane drag entered or left the card (or tab bar) of `laneId`.
    Q_INVOKABLE void dragEntered(const QString& laneId);
    Q_INVOKABLE void dragExited(const QString& laneId);
    // Drops on a card's body (the lane takes the card's place in the order) and on a tab bar
    // or card header (the lane becomes a tab of that card).
    Q_INVOKABLE void dropOnCard(const QString& laneId, const QString& targetId);
    Q_INVOKABLE void dropOnTabs(const QString& laneId, const QString& targetId);

signals:
    void storeChanged();
    void workspaceIdChanged();
    void sizeChanged();
    void arranged();
    void gutterStateChanged();
    void dragTargetChanged();
    void dividersChanged();
    void relaunchFleetsChanged();
    void splitPreviewChanged();

private:
    void refresh();
    void expandedChanged();
    void setHovered(const std::optional<LaneStore::Gutter>& gutter);
    void setShown(const std::optional<LaneStore::Gutter>& gutter);
    void setDropGutter(const std::optional<LaneStore::Gutter>& gutter);
    void menuClosed();
    void refreshFleets();
    const GridGeometry::Split* split(const QString& key) const;
    void commitShares(const QString& key, const QList<qreal>& shares);
    std::optional<WorkspaceInfo> workspace() const;

    QPointer<LaneStore> store_;
    QList<QMetaObject::Connection> storeConnections_;
    QString workspaceId_;
    QString workspacePath_;
    QStringList relaunchFleets_;
    QSizeF size_;
    QList<LaneStore::Slot> slots_;
    QHash<QString, QRectF> rects_;
    // Dragged shares by split, for the layout kind they were dragged in.
    QHash<QString, QList<qreal>> shares_;
    std::optional<LaneStore::GridLayout> sharesLayout_;
    QList<GridGeometry::Split> splits_;
    QVariantList dividers_;
    // The split whose divider is being dragged, its shares when the drag began and the preview.
    QString dragSplit_;
    QList<qreal> dragStart_;
    std::optional<QRectF> preview_;
    std::optional<QString> expandedSlotId_;
    std::optional<LaneStore::Gutter> hovered_;
    std::optional<LaneStore::Gutter> shown_;
    std::optional<LaneStore::Gutter> menuGutter_;
    std::optional<LaneStore::Gutter> dropGutter_;
    std::optional<QString> dragTargetLaneId_;
    QTimer reveal_;
    QPointer<DropdownController> menuDropdown_;
    QMetaObject::Connection menuConnection_;
};
