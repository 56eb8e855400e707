#pragma once

#include <QObject>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>
#include <array>
#include <memory>
#include <optional>

#include "chatstate/ThreadState.h"
#include "coreclient/CoreClient.h"
#include "design/DropdownItem.h"
#include "lanes/Lane.h"
#include "lanes/LaneStore.h"

// The look of one pill of the composer's control bar.
struct ComposerPill {
    std::optional<QString> icon;
    QString text;
    bool chevron = false;
    bool active = false;
    bool danger = false;
    bool operator==(const ComposerPill&) const = default;
};

// The pills of the composer's control bar, read from the chat, its lane and the engine
// list: engine, working directory, model, reasoning effort and permissions, each with
// its label, whether it is shown and enabled, and the items of its menu, whose actions
// change the chat. A pill is rebuilt, and its own signal emitted, only when what it
// shows changed: a streamed answer changes the transcript many times a second.
class ComposerPills : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Each composer makes its pills")
    Q_PROPERTY(QVariantMap engine READ engineValue NOTIFY engineChanged)
    Q_PROPERTY(QVariantMap workingDirectory READ workingDirectoryValue NOTIFY workingDirectoryChanged)
    Q_PROPERTY(QVariantMap model READ modelValue NOTIFY modelChanged)
    Q_PROPERTY(QVariantMap effort READ effortValue NOTIFY effortChanged)
    Q_PROPERTY(QVariantMap permissions READ permissionsValue NOTIFY permissionsChanged)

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

    // Each pill read afresh; absent when the pill is not shown.
    std::optional<Pill> enginePill() const;
    std::optional<Pill> workingDirectoryPill() const;
    std::optional<Pill> modelPill() const;
    std::optional<Pill> effortPill() const;
    Pill permissionsPill() const;

    // Runs the action of item `index` of the named pill's menu as shown.
    Q_INVOKABLE void choose(const QString& pill, int index);

    // "Extra high" for "xhigh"; otherwise each word with its first letter in upper case.
    static QString effortLabel(const QString& effort);

signals:
    void engineChanged();
    void workingDirectoryChanged();
    void modelChanged();
    void effortChanged();
    void permissionsChanged();

private:
    enum Which { engine, workingDirectory, model, effort, permissions, pillCount };
    // A pill as the bar shows it: the menu whose actions run, and its value for the view.
    struct Shown {
        std::optional<Pill> pill;
        QVariantMap value;
        // The value without the item ids, which are new at every build.
        QVariantMap look;
    };

    // Copies a model the engine confirmed into the lane and saves the layout at once.
    void keepSelectedModel();
    std::optional<Pill> build(Which which) const;
    // Builds the pill and publishes it when it looks different from the one shown.
    void refresh(Which which);
    void refreshAll();
    static QVariantMap value(const std::optional<Pill>& pill, bool withIds);
    QVariantMap engineValue() const { return shown_[engine].value; }
    QVariantMap workingDirectoryValue() const { return shown_[workingDirectory].value; }
    QVariantMap modelValue() const { return shown_[model].value; }
    QVariantMap effortValue() const { return shown_[effort].value; }
    QVariantMap permissionsValue() const { return shown_[permissions].value; }

    std::shared_ptr<ThreadState> state_;
    Lane& lane_;
    LaneStore& store_;
    CoreClient& client_;
    bool movingToWorktree_ = false;
    QList<QMetaObject::Connection> stateConnections_;
    std::array<Shown, pillCount> shown_;
};
