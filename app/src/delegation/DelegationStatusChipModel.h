#pragma once

#include <QObject>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include "delegation/Delegation.h"

// What the status chip shows for a delegation's status: the label, the palette colour (by
// its Theme name, so a palette switch recolours dot, text and capsule together) and whether
// the dot pulses (exactly while the delegation is active). `status` is a QVariant holding a
// Delegation::Status; anything else reads as briefing.
class DelegationStatusChipModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QVariant status READ status WRITE setStatus NOTIFY changed)
    Q_PROPERTY(QString label READ label NOTIFY changed)
    Q_PROPERTY(QString colorName READ colorName NOTIFY changed)
    Q_PROPERTY(bool pulses READ pulses NOTIFY changed)

public:
    explicit DelegationStatusChipModel(QObject* parent = nullptr);

    QVariant status() const { return QVariant::fromValue(status_); }
    void setStatus(const QVariant& status);
    QString label() const { return status_.label(); }
    QString colorName() const { return colorName(status_); }
    bool pulses() const { return status_.active(); }

    // The Theme colour of a status; a ready verdict matches only its exact text.
    static QString colorName(const Delegation::Status& status);

signals:
    void changed();

private:
    Delegation::Status status_;
};
