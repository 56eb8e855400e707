#pragma once

#include <QAbstractListModel>
#include <QDateTime>
#include <QSet>
#include <QUuid>
#include <QtQml/qqmlregistration.h>
#include <chrono>
#include <functional>
#include <optional>

class CommandBus;

// The toasts of the main window: at most four, oldest first. Any part of the
// application raises one by posting "qv.toast" on the command bus with a
// ToastCenter::Toast; the window's centre shows it.
class ToastCenter : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The main window owns the toast centre")
public:
    struct Toast {
        enum class Kind { needsYou, done, info, error };

        QUuid id;
        QString title;
        QString body;
        Kind kind = Kind::info;
        std::optional<QString> laneId;
        QDateTime createdAt;

        // A fresh toast with a random id, created now.
        static Toast make(const QString& title, const QString& body, Kind kind,
                          std::optional<QString> laneId = std::nullopt);
    };

    enum Roles { IdRole = Qt::UserRole + 1, TitleRole, BodyRole, KindRole, LaneIdRole, SymbolRole };

    static constexpr int maximumShown = 4;

    // Runs an action after a delay unless the context object is gone first.
    using Scheduler = std::function<void(std::chrono::milliseconds, QObject* context, std::function<void()>)>;

    explicit ToastCenter(QObject* parent = nullptr);
    ToastCenter(Scheduler scheduler, QObject* parent = nullptr);
    // For the toasts shown from now on.
    void setScheduler(Scheduler scheduler) { scheduler_ = std::move(scheduler); }

    // How long a toast of this kind stays by itself; none for needs-you toasts.
    static std::optional<std::chrono::milliseconds> lifetime(Toast::Kind kind);
    static QString kindName(Toast::Kind kind);
    // The system symbol of a kind's card.
    static QString symbol(Toast::Kind kind);

    // Shows every "qv.toast" posted on the bus whose object is a toast.
    void observe(CommandBus& bus);

    void show(const Toast& toast);
    void dismiss(const QUuid& id);
    const QList<Toast>& toasts() const { return toasts_; }

    // Text forms of the ids, for the view.
    Q_INVOKABLE void dismiss(const QString& id);
    // A click on a card: asks for its lane to be focused, if it names one, and dismisses it.
    Q_INVOKABLE void activate(const QString& id);
    // The pointer resting on a card keeps the toast: a time that runs out meanwhile dismisses it
    // only once the pointer has left.
    Q_INVOKABLE void setHovered(const QString& id, bool hovered);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

signals:
    void laneActivated(const QString& laneId);

private:
    void expire(const QUuid& id);

    Scheduler scheduler_;
    QList<Toast> toasts_;
    QSet<QUuid> hovered_;
    // Toasts whose time ran out under the pointer.
    QSet<QUuid> expired_;
};

Q_DECLARE_METATYPE(ToastCenter::Toast)
