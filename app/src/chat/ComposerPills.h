#pragma once

#include <QObject>
#include <memory>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>
#include <optional>

#include "CoreClient.h"
#include "DropdownItem.h"
#include "Lane.h"
#include "LaneStore.h"
#include "ThreadState.h"

// The look of one pill of the composer's control bar.
struct ComposerPill {
    std::optional<QString> icon;
    QString text;
    bool chevron = false;
    bool active = false;
    bool danger = false;
    bool operator==(const ComposerPill&) const = default;
};

// The pills of the composer's control bar, read afresh from the chat, its lane and the
// engine list at every change: engine, working directory, model, reasoning effort and
// permissions, each with its label, whether it is shown and enabled, and the items of
// its menu, whose actions change the chat.
class ComposerPills : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Each composer makes its pills")
    Q_PROPERTY(QVariantMap engine READ engineValue NOTIFY changed)
    Q_PROPERTY(QVariantMap workingDirectory READ workingDirectoryValue NOTIFY changed)
    Q_PROPERTY(QVariantMap model READ modelValue NOTIFY changed)
    Q_PROPERTY(QVariantMap effort READ effortValue NOTIFY changed)
    Q_PROPERTY(QVariantMap permissions READ permissionsValue NOTIFY changed)

public:
    struct Pill {
        ComposerPill label;
        bool disabled = false;
        // A pill without a menu is a plain label.
        bool hasMenu = true;
        qreal menuWidth = 0;
        QString header;
        std::optional<QString> tooltip;
        std::optional<QString> accessibilityLabel;
        QList<DropdownItem> items;
    };

    ComposerPills(std::shared_ptr<ThreadState> state, Lane& lane, LaneStore& store, CoreClient& client,
                  QObject* parent = nullptr);

    // The chat's thread state changes when the chat restarts.
    void setState(std::shared_ptr<ThreadState> state);
    // While the chat moves into its worktree the engine cannot be switched.
    void setMovingToWorktree(bool moving);

    // Absent when the pill is not shown.
    std::optional<Pill> enginePill() const;
    std::optional<Pill> workingDirectoryPill() const;
    std::optional<Pill> modelPill() const;
    std::optional<Pill> effortPill() const;
    Pill permissionsPill() const;

    // Runs the action of item `index` of the named pill's current menu.
    Q_INVOKABLE void choose(const QString& pill, int index);

    // "Extra high" for "xhigh"; otherwise each word with its first letter in upper case.
    static QString effortLabel(const QString& effort);

signals:
    void changed();

private:
    // Copies a model the engine confirmed into the lane and saves the layout at once.
    void keepSelectedModel();
    std::optional<Pill> pill(const QString& name) const;
    QVariantMap value(const std::optional<Pill>& pill) const;
    QVariantMap engineValue() const { return value(enginePill()); }
    QVariantMap workingDirectoryValue() const { return value(workingDirectoryPill()); }
    QVariantMap modelValue() const { return value(modelPill()); }
    QVariantMap effortValue() const { return value(effortPill()); }
    QVariantMap permissionsValue() const { return value(permissionsPill()); }

    std::shared_ptr<ThreadState> m_state;
    Lane& m_lane;
    LaneStore& m_store;
    CoreClient& m_client;
    bool m_movingToWorktree = false;
    QList<QMetaObject::Connection> m_stateConnections;
};
