#pragma once

#include <QObject>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

class QJSEngine;
class QQmlEngine;

// The app-wide command bus: any part of the application posts a named
// notification with one value, observers receive it on the main thread. Names
// keep the "qv." prefix.
class CommandBus : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
public:
    static constexpr const char* toast = "qv.toast";
    // Object: the chat's ThreadState id.
    static constexpr const char* threadNeedsYou = "qv.threadNeedsYou";
    static constexpr const char* laneStateChanged = "qv.laneStateChanged";
    // Object: the chat's ThreadState id.
    static constexpr const char* threadTurnCompleted = "qv.threadTurnCompleted";
    // Object: the merged worktree's path.
    static constexpr const char* worktreeMerged = "qv.worktreeMerged";
    // Object: the slot number at which a new session goes, or none.
    static constexpr const char* newLane = "qv.newLane";
    // Object: the closed lane's id.
    static constexpr const char* laneRemoved = "qv.laneRemoved";
    // Object: the SessionPreset the New-session sheet opens prefilled with.
    static constexpr const char* launchPreset = "qv.launchPreset";

    static CommandBus& shared();
    static CommandBus* create(QQmlEngine*, QJSEngine*);

    Q_INVOKABLE void post(const QString& name, const QVariant& object = {});

signals:
    void posted(const QString& name, const QVariant& object);

private:
    explicit CommandBus(QObject* parent = nullptr);
};
