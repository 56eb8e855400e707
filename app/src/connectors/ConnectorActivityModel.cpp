/*
 * Presents the newest entries of an audit store as list rows. Setting a store subscribes to its
 * signals, and a change of its calls runs refresh, which picks the ids to show, gives them to the
 * base class's reshape and keeps the entries in a hash keyed by id. A read in data goes from row
 * to id to hash entry, so the hash has to cover the ids the row list holds at that moment, even
 * halfway through a change.
 */
#include "connectors/ConnectorActivityModel.h"

#include "connectors/AuditStore.h"

#include <QLocale>
#include <QRegularExpression>

AuditStore* ConnectorActivityModel::audit() const { return audit_; }

void ConnectorActivityModel::setAudit(AuditStore* audit) {
    // Setting the same store again ends here, so its signals are not connected twice.
    if (audit_ == audit) return;
    // Without this the previous store would go on triggering refresh and errorChanged on a model
    // that no longer shows it.
    for (const QMetaObject::Connection& watch : std::as_const(watches_)) disconnect(watch);
    watches_.clear();
    audit_ = audit;
    if (audit) {
        watches_.append(connect(audit, &AuditStore::callsChanged, this, &ConnectorActivityModel::refresh));
        watches_.append(connect(audit, &AuditStore::errorChanged, this, &ConnectorActivityModel::errorChanged));
    }
    // The error text is read from the current store, so a swap changes it too; refresh comes last
    // and, with no store, empties the rows.
    emit auditChanged();
    emit errorChanged();
    refresh();
}

// The guarded pointer becomes null when the store is destroyed, and the error then reads as empty.
QString ConnectorActivityModel::error() const { return audit_ ? audit_->error().value_or(QString()) : QString(); }

QString ConnectorActivityModel::timeOfDay(const QDateTime& time) {
    // The locale's short time without seconds, which some locales' short format carries.
    static const QRegularExpression seconds(QStringLiteral("[:.]ss?"));
    // A short format of "HH:mm:ss" loses ":ss" and becomes "HH:mm"; a format without seconds
    // passes unchanged.
    const QLocale locale;
    return locale.toString(time.toLocalTime().time(), locale.timeFormat(QLocale::ShortFormat).remove(seconds));
}

QString ConnectorActivityModel::outcomeText(const ConnectorCall::Outcome& outcome) {
    if (const auto* ok = std::get_if<ConnectorCall::Ok>(&outcome))
        return QStringLiteral("OK \u00B7 %1 ms").arg(ok->milliseconds);
    return std::holds_alternative<ConnectorCall::Error>(outcome) ? QStringLiteral("Error") : QStringLiteral("Denied");
}

QString ConnectorActivityModel::outcomeTone(const ConnectorCall::Outcome& outcome) {
    if (std::holds_alternative<ConnectorCall::Ok>(outcome)) return QStringLiteral("success");
    return std::holds_alternative<ConnectorCall::Error>(outcome) ? QStringLiteral("danger") : QStringLiteral("muted");
}

QVariant ConnectorActivityModel::data(const QModelIndex& index, int role) const {
    // Rejects invalid and out-of-range indexes before ids().at, which requires a row within the
    // list.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) return {};
    const auto found = calls_.constFind(ids().at(index.row()));
    if (found == calls_.cend()) return {};
    const ConnectorCall& call = *found;
    switch (role) {
        case CallIdRole: return call.id;
        case TimeRole: return timeOfDay(call.time());
        case TitleRole: return call.connector + QStringLiteral(" \u00B7 ") + call.tool;
        case LaneTitleRole: return call.laneTitle;
        case OutcomeRole: return outcomeText(call.outcome);
        case ToneRole: return outcomeTone(call.outcome);
        case FailureRole: {
            const auto* failure = std::get_if<ConnectorCall::Error>(&call.outcome);
            return failure ? failure->text : QString();
        }
        default: return {};
    }
}

QHash<int, QByteArray> ConnectorActivityModel::roleNames() const {
    return {{CallIdRole, "callId"},   {TimeRole, "time"}, {TitleRole, "title"},    {LaneTitleRole, "laneTitle"},
            {OutcomeRole, "outcome"}, {ToneRole, "tone"}, {FailureRole, "failure"}};
}

void ConnectorActivityModel::refresh() {
    QHash<QString, ConnectorCall> calls;
    QStringList ids;
    if (audit_) {
        const QList<ConnectorCall>& all = audit_->calls();
        // The log runs oldest first, so walking back from its end gives newest first: of 60 calls,
        // positions 59 down to 10 are taken.
        for (qsizetype at = all.size() - 1; at >= 0 && ids.size() < shown; --at) {
            ids.append(all[at].id);
            calls.insert(all[at].id, all[at]);
        }
    }
    // Rows that leave are still read while they go: the old calls stay until the rows are in shape.
    calls_.insert(calls);
    // The merged hash also holds the entries of rows about to come in, so they can be read as soon
    // as their ids are in the list.
    reshape(ids);
    // A logged call never changes, so the rows that stay need no update.
    calls_ = std::move(calls);
}
