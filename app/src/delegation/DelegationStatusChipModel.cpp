/*
 * Turns a delegation status into what a chip displays, deriving the label, colour name and pulse
 * from the one stored status, so a single changed() covers them all.
 */
#include "delegation/DelegationStatusChipModel.h"

DelegationStatusChipModel::DelegationStatusChipModel(QObject* parent) : QObject(parent) {}

void DelegationStatusChipModel::setStatus(const QVariant& status) {
    const Delegation::Status next = status.value<Delegation::Status>();
    // The label is compared as well, so a difference that shows only there still reaches the chip.
    if (next == status_ && next.label() == status_.label()) return;
    status_ = next;
    emit changed();
}

QString DelegationStatusChipModel::colorName(const Delegation::Status& status) {
    switch (status.kind) {
        case Delegation::Status::briefing:
        case Delegation::Status::working:
        case Delegation::Status::verifying: return QStringLiteral("working");
        case Delegation::Status::reviewing:
        case Delegation::Status::changesRequested: return QStringLiteral("accent");
        case Delegation::Status::ready:
            if (status.text == QLatin1String("approve")) return QStringLiteral("success");
            if (status.text == QLatin1String("reject")) return QStringLiteral("danger");
            // A ready status with any other text, an empty one included, is neither success nor
            // danger.
            return QStringLiteral("accent");
        case Delegation::Status::failed: return QStringLiteral("danger");
        case Delegation::Status::merged: return QStringLiteral("success");
        case Delegation::Status::discarded: return QStringLiteral("textMuted");
    }
    return QStringLiteral("textMuted");
}
