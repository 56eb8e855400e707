#pragma once

#include <QDateTime>
#include <QJSValue>
#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>
#include <optional>

#include "agents/AgentStore.h"
#include "foundation/Clock.h"
#include "lanes/LaneStore.h"
#include "routines/Routine.h"
#include "routines/RoutineStore.h"

// The state of one agent's routines section behind RoutinesView.qml: which histories are
// unfolded, which row holds the focus, which delete question is open, the page's own run error,
// and the routine form's fields. Every routine it shows or changes is read from the routine
// store at that moment, never from a copy kept since the row was drawn. Made anew for each
// agent page, so another agent starts from nothing unfolded and the form closed. Main thread only.
class RoutinesPage : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QObject* routines READ routinesObject WRITE setRoutines NOTIFY attached)
    Q_PROPERTY(QObject* agents READ agentsObject WRITE setAgents NOTIFY attached)
    Q_PROPERTY(LaneStore* store READ store WRITE setStore NOTIFY attached)
    Q_PROPERTY(QString agentId READ agentId WRITE setAgentId NOTIFY attached)
    // Called before a run starts and before a run's chat opens; false stops the action silently.
    Q_PROPERTY(QJSValue prepareChat READ prepareChatValue WRITE setPrepareChatValue NOTIFY attached)
    // The agent's routine ids, newest first; changes only when the list does.
    Q_PROPERTY(QStringList routineIds READ routineIds NOTIFY routineIdsChanged)
    // Moves on with every change of what the rows show.
    Q_PROPERTY(int revision READ revision NOTIFY changed)
    Q_PROPERTY(QString runError READ runError NOTIFY changed)
    Q_PROPERTY(QString storeRunError READ storeRunError NOTIFY changed)
    Q_PROPERTY(QString persistenceError READ persistenceError NOTIFY changed)
    // The button beside it: "Set file aside" while an unreadable routines file is held, "Retry
    // save" after a failed save, empty when the text only says where the file went.
    Q_PROPERTY(QString persistenceAction READ persistenceAction NOTIFY changed)
    Q_PROPERTY(QString focusedRoutine READ focusedRoutine WRITE setFocusedRoutine NOTIFY focusedRoutineChanged)
    Q_PROPERTY(QString confirmingDeleteId READ confirmingDeleteId WRITE setConfirmingDeleteId NOTIFY changed)

    Q_PROPERTY(bool showingForm READ showingForm NOTIFY formChanged)
    Q_PROPERTY(QString formTitle READ formTitle NOTIFY formChanged)
    Q_PROPERTY(QString editingId READ editingId NOTIFY formChanged)
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY formChanged)
    Q_PROPERTY(QString prompt READ prompt WRITE setPrompt NOTIFY formChanged)
    Q_PROPERTY(QString cadence READ cadence NOTIFY formChanged)
    Q_PROPERTY(QString cadenceTitle READ cadenceTitle NOTIFY formChanged)
    Q_PROPERTY(double hour READ hour WRITE setHour NOTIFY formChanged)
    Q_PROPERTY(int weekday READ weekday WRITE setWeekday NOTIFY formChanged)
    Q_PROPERTY(QString weekdayName READ weekdayName NOTIFY formChanged)
    Q_PROPERTY(QString onceText READ onceText WRITE setOnceText NOTIFY formChanged)
    // "Runs Tue 4 Mar, 09:00", or the hint for a date that is missing or not in the future.
    Q_PROPERTY(QString dateLine READ dateLine NOTIFY formChanged)
    Q_PROPERTY(bool dateLineFails READ dateLineFails NOTIFY formChanged)
    Q_PROPERTY(bool valid READ valid NOTIFY formChanged)
    // {"key", "title", "checked"}: the cadence menu, then the weekday menu (key 1…7).
    Q_PROPERTY(QVariantList cadenceItems READ cadenceItems NOTIFY formChanged)
    Q_PROPERTY(QVariantList weekdayItems READ weekdayItems NOTIFY formChanged)

public:
    explicit RoutinesPage(QObject* parent = nullptr);

    QObject* routinesObject() const;
    void setRoutines(QObject* routines);
    QObject* agentsObject() const;
    void setAgents(QObject* agents);
    LaneStore* store() const { return store_; }
    void setStore(LaneStore* store);
    QString agentId() const { return agentId_; }
    void setAgentId(const QString& id);
    QJSValue prepareChatValue() const { return prepareChatValue_; }
    void setPrepareChatValue(const QJSValue& action);
    // The clock "now" comes from; the system clock unless set.
    void setClock(Clock& clock) { clock_ = &clock; }

    QStringList routineIds() const { return routineIds_; }
    int revision() const { return revision_; }
    QString runError() const { return runError_; }
    QString storeRunError() const;
    QString persistenceError() const;
    QString persistenceAction() const;
    QString focusedRoutine() const { return focusedRoutine_; }
    void setFocusedRoutine(const QString& id);
    QString confirmingDeleteId() const { return confirmingDeleteId_; }
    void setConfirmingDeleteId(const QString& id);
    bool expanded(const QString& id) const { return expanded_.contains(id); }

    bool showingForm() const { return showingForm_; }
    QString formTitle() const;
    QString editingId() const { return editingId_.value_or(QString()); }
    QString name() const { return name_; }
    void setName(const QString& name);
    QString prompt() const { return prompt_; }
    void setPrompt(const QString& prompt);
    QString cadence() const { return cadence_; }
    QString cadenceTitle() const { return cadenceTitle(cadence_); }
    double hour() const { return hour_; }
    void setHour(double hour);
    int weekday() const { return weekday_; }
    void setWeekday(int weekday);
    QString weekdayName() const;
    QString onceText() const { return onceText_; }
    // A typed change of the date: read again at once.
    void setOnceText(const QString& text);
    QString dateLine() const;
    bool dateLineFails() const;
    bool valid() const;
    QVariantList cadenceItems() const;
    QVariantList weekdayItems() const;

    // "Once, at…" for "once", else the key with a capital first letter.
    static QString cadenceTitle(const QString& key);

    // The second line of a routine's row: "Ran once · Completed", "Next Tue 4 Mar, 09:00 · app
    // must be running", "Manual", "Hourly · Paused"…
    QString scheduleLabel(const ::Routine& routine) const;
    // What one row shows: {"id", "name", "enabled", "scheduleLabel", "missed", "expanded",
    // "runTitle", "runEnabled", "runTooltip", "accessibleName", "noRuns"}; empty for an id the
    // store no longer has.
    Q_INVOKABLE QVariantMap row(const QString& id) const;
    // The unfolded history's run ids, newest first.
    Q_INVOKABLE QStringList historyIds(const QString& id) const;
    // One history run's lines for RoutineRunRow.qml, with {"routineId"} added.
    Q_INVOKABLE QVariantMap historyRun(const QString& routineId, const QString& runId) const;

    Q_INVOKABLE void toggleHistory(const QString& id);
    Q_INVOKABLE void moveFocus(const QString& id, int step);
    // "Run now", or for a routine that ran once "Run again", which proposes a new date in the form.
    Q_INVOKABLE void runButton(const QString& id);
    Q_INVOKABLE void run(const QString& id);
    Q_INVOKABLE void openChat(const QString& runId);
    // The enable switch: changes only `enabled` on the routine as the store holds it now.
    Q_INVOKABLE void setRoutineEnabled(const QString& id, bool enabled);
    Q_INVOKABLE void deleteRoutine(const QString& id);

    Q_INVOKABLE void newRoutine();
    Q_INVOKABLE void resetForm();
    Q_INVOKABLE void edit(const QString& id);
    Q_INVOKABLE void chooseCadence(const QString& key);
    Q_INVOKABLE void save();
    Q_INVOKABLE void cancelForm();
    // The persistence action: saves, which first sets an unreadable file aside.
    Q_INVOKABLE void retrySave();

signals:
    void attached();
    void routineIdsChanged();
    void changed();
    void focusedRoutineChanged();
    void formChanged();

private:
    void follow();
    void refresh();
    bool callPrepareChat();
    bool paused() const;
    std::optional<::Routine> find(const QString& id) const;
    QDateTime now() const { return clock_->now(); }
    void fill(const ::Routine& routine);

    QPointer<RoutineStore> routines_;
    QPointer<AgentStore> agents_;
    QPointer<LaneStore> store_;
    QString agentId_;
    QJSValue prepareChatValue_;
    Clock* clock_;
    QList<QMetaObject::Connection> connections_;

    QStringList routineIds_;
    int revision_ = 0;
    QString runError_;
    QString focusedRoutine_;
    QString confirmingDeleteId_;
    QSet<QString> expanded_;

    bool showingForm_ = false;
    std::optional<QString> editingId_;
    QString name_;
    QString prompt_;
    QString cadence_ = QStringLiteral("manual");
    double hour_ = 9;
    int weekday_ = 2;
    QString onceText_ = QStringLiteral("tomorrow 9:00");
    std::optional<QDateTime> onceDate_;
};
