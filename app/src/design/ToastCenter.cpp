/*
 * Keeps the list of shown toasts as a model for the view and decides when each one leaves. Toasts
 * arrive from the command bus or a direct show(), which appends the toast, trims the list and
 * schedules its expiry. When the time runs out, expire() dismisses the toast, or only marks it
 * while the pointer rests on it; setHovered() finishes the job later. The hover and expiry sets
 * are keyed by toast id and are cleaned whenever a toast leaves.
 */
#include "design/ToastCenter.h"

#include <QTimer>

#include "foundation/CommandBus.h"

using namespace std::chrono_literals;

namespace {

// The default scheduler. Qt drops the single shot if the context object is destroyed before the
// delay ends.
void runOnTimer(std::chrono::milliseconds delay, QObject* context, std::function<void()> action) {
    QTimer::singleShot(delay, context, std::move(action));
}

}  // namespace

ToastCenter::Toast ToastCenter::Toast::make(const QString& title, const QString& body, Kind kind,
                                            std::optional<QString> laneId) {
    return Toast{QUuid::createUuid(), title, body, kind, std::move(laneId), QDateTime::currentDateTimeUtc()};
}

ToastCenter::ToastCenter(QObject* parent) : ToastCenter(runOnTimer, parent) {}

ToastCenter::ToastCenter(Scheduler scheduler, QObject* parent)
    : QAbstractListModel(parent), scheduler_(std::move(scheduler)) {}

std::optional<std::chrono::milliseconds> ToastCenter::lifetime(Toast::Kind kind) {
    switch (kind) {
        // No lifetime means show() schedules nothing: the toast stays until it is dismissed,
        // activated or pushed out.
        case Toast::Kind::needsYou: return std::nullopt;
        case Toast::Kind::done:
        case Toast::Kind::info: return 6s;
        case Toast::Kind::error: return 10s;
    }
    return std::nullopt;
}

QString ToastCenter::kindName(Toast::Kind kind) {
    switch (kind) {
        case Toast::Kind::needsYou: return QStringLiteral("needsYou");
        case Toast::Kind::done: return QStringLiteral("done");
        case Toast::Kind::info: return QStringLiteral("info");
        case Toast::Kind::error: return QStringLiteral("error");
    }
    return {};
}

// These names must exist in the table of SystemSymbols, whose glyph() returns an empty string for
// unknown ones.
QString ToastCenter::symbol(Toast::Kind kind) {
    switch (kind) {
        case Toast::Kind::needsYou: return QStringLiteral("hand.raised");
        case Toast::Kind::done: return QStringLiteral("checkmark");
        case Toast::Kind::info: return QStringLiteral("info.circle");
        case Toast::Kind::error: return QStringLiteral("exclamationmark.circle");
    }
    return {};
}

void ToastCenter::observe(CommandBus& bus) {
    connect(&bus, &CommandBus::posted, this, [this](const QString& name, const QVariant& object) {
        // The payload must hold exactly a Toast; a message with the right name but another type is
        // ignored.
        if (name != QLatin1String(CommandBus::toast) || object.metaType() != QMetaType::fromType<Toast>()) return;
        show(object.value<Toast>());
    });
}

void ToastCenter::show(const Toast& toast) {
    // The view must be told of a row change before and after it happens, so the list is altered
    // only between the begin and end calls.
    beginInsertRows({}, static_cast<int>(toasts_.size()), static_cast<int>(toasts_.size()));
    toasts_.append(toast);
    endInsertRows();
    // A new arrival pushes out the oldest toasts, whatever their kind.
    if (toasts_.size() > maximumShown) {
        // With four toasts shown, a fifth makes the excess 1 and row 0 leaves.
        const int excess = static_cast<int>(toasts_.size()) - maximumShown;
        beginRemoveRows({}, 0, excess - 1);
        for (int row = 0; row < excess; ++row) {
            hovered_.remove(toasts_[row].id);
            expired_.remove(toasts_[row].id);
        }
        toasts_.remove(0, excess);
        endRemoveRows();
    }
    if (const auto delay = lifetime(toast.kind)) {
        // The id is copied because the action runs long after the reference to the toast may have
        // ended.
        const QUuid id = toast.id;
        // The context ends the timer with the centre; a toast already gone makes it a no-op.
        scheduler_(*delay, this, [this, id] { expire(id); });
    }
}

void ToastCenter::expire(const QUuid& id) {
    if (hovered_.contains(id))
        expired_.insert(id);
    else
        dismiss(id);
}

// An info toast hovered from second 4 to second 9 is marked expired at second 6 and dismissed at
// second 9. If the pointer leaves at second 5, nothing is marked and the timer dismisses it at
// second 6.
void ToastCenter::setHovered(const QString& id, bool hovered) {
    const QUuid uuid = QUuid::fromString(id);
    if (hovered) {
        hovered_.insert(uuid);
        return;
    }
    hovered_.remove(uuid);
    if (expired_.remove(uuid)) dismiss(uuid);
}

void ToastCenter::dismiss(const QUuid& id) {
    hovered_.remove(id);
    expired_.remove(id);
    // Going backwards keeps the rows still to be visited in place after a removal; every toast
    // with this id goes.
    for (int row = static_cast<int>(toasts_.size()) - 1; row >= 0; --row) {
        if (toasts_[row].id != id) continue;
        beginRemoveRows({}, row, row);
        toasts_.removeAt(row);
        endRemoveRows();
    }
}

void ToastCenter::dismiss(const QString& id) { dismiss(QUuid::fromString(id)); }

void ToastCenter::activate(const QString& id) {
    const QUuid uuid = QUuid::fromString(id);
    for (const Toast& toast : std::as_const(toasts_)) {
        if (toast.id != uuid) continue;
        // The lane is announced while the toast is still in the list; the dismissal follows for
        // toasts with and without a lane.
        if (toast.laneId) emit laneActivated(*toast.laneId);
        break;
    }
    dismiss(uuid);
}

int ToastCenter::rowCount(const QModelIndex& parent) const {
    // A flat list: only the invisible root has rows.
    return parent.isValid() ? 0 : static_cast<int>(toasts_.size());
}

QVariant ToastCenter::data(const QModelIndex& index, int role) const {
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) return {};
    const Toast& toast = toasts_[index.row()];
    switch (role) {
        // QUuid::fromString() reads this form without braces and in capitals, so the view can hand
        // it back to dismiss(), activate() and setHovered().
        case IdRole: return toast.id.toString(QUuid::WithoutBraces).toUpper();
        case TitleRole: return toast.title;
        case BodyRole: return toast.body;
        case KindRole: return kindName(toast.kind);
        case LaneIdRole: return toast.laneId.value_or(QString());
        case SymbolRole: return symbol(toast.kind);
        default: return {};
    }
}

QHash<int, QByteArray> ToastCenter::roleNames() const {
    // Delegates bind to these names, so renaming one here means changing the QML that uses it.
    return {{IdRole, "toastId"}, {TitleRole, "title"},   {BodyRole, "body"},
            {KindRole, "kind"},  {LaneIdRole, "laneId"}, {SymbolRole, "symbol"}};
}
