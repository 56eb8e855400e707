#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>
#include <optional>

#include "lanes/LaneStore.h"
#include "sessionrecords/FleetSession.h"

// The strip that offers to launch a fleet's task again with only the seats that worked: the
// lane store checks which seats qualify and builds a preset of them; the bar then brings the
// fleet's workspace to the front and posts "qv.launchPreset", on which the main window opens
// the New-session sheet prefilled with it. The bar itself never starts lanes. It follows its
// fleet record by id, so a seat merged meanwhile counts. Main thread only.
class FleetRelaunchBarModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(LaneStore* store READ store WRITE setStore NOTIFY inputsChanged)
    Q_PROPERTY(QString fleetId READ fleetId WRITE setFleetId NOTIFY inputsChanged)
    Q_PROPERTY(bool shown READ shown NOTIFY changed)
    Q_PROPERTY(QString title READ title NOTIFY changed)
    Q_PROPERTY(QString titleHelp READ titleHelp NOTIFY changed)
    Q_PROPERTY(QString buttonText READ buttonText NOTIFY changed)
    Q_PROPERTY(QString buttonHelp READ buttonHelp CONSTANT)
    Q_PROPERTY(bool checking READ checking NOTIFY changed)
    Q_PROPERTY(QString failure READ failureText NOTIFY changed)

public:
    explicit FleetRelaunchBarModel(QObject* parent = nullptr);

    LaneStore* store() const { return store_; }
    void setStore(LaneStore* store);
    QString fleetId() const { return fleetId_; }
    void setFleetId(const QString& id);

    // The fleet record as the store keeps it now.
    std::optional<FleetSession> fleet() const;
    bool shown() const { return fleet().has_value(); }
    // "Fleet · <n> seats · " and the prompt, or the base branch when there is no prompt.
    QString title() const;
    QString titleHelp() const;
    QString buttonText() const;
    QString buttonHelp() const;
    bool checking() const { return checking_; }
    const std::optional<QString>& failure() const { return failure_; }
    QString failureText() const { return failure_.value_or(QString()); }

    // Checks the seats, then hands the preset of those that worked to the main window.
    Q_INVOKABLE void launch();

signals:
    void inputsChanged();
    void changed();
    // A check came back and the bar is idle again.
    void settled();

private:
    void finish(const QString& workspacePath, const std::optional<SessionPreset>& preset,
                const std::optional<QString>& error);

    QPointer<LaneStore> store_;
    QString fleetId_;
    bool checking_ = false;
    std::optional<QString> failure_;
};
