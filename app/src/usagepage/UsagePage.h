#pragma once

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include "usagepage/UsageSummary.h"
#include "usagepage/UsageTableModel.h"

class AppSettings;
class Clock;
class CoreClient;
class Lane;
class LaneStore;
class QThreadPool;

// The state of one showing of the usage page: the chosen period and the core's usage rows of it,
// loaded when the view appears, when the period changes, when a chat completes a turn and when
// the local day changes, each load summed up once into what the sections show. A failed load
// keeps the rows shown and publishes the core's error text until a load succeeds. The tables that
// lead back to the work follow the open lanes, agents and routines as they change. The page
// stores nothing. Main thread only.
class UsagePage : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_MOC_INCLUDE("coreclient/CoreClient.h")
    Q_MOC_INCLUDE("foundation/AppSettings.h")
    Q_MOC_INCLUDE("lanes/Lane.h")
    Q_MOC_INCLUDE("lanes/LaneStore.h")
    Q_PROPERTY(CoreClient* client READ client WRITE setClient NOTIFY clientChanged)
    Q_PROPERTY(LaneStore* store READ store WRITE setStore NOTIFY storeChanged)
    // The named agents' store (an AgentStore), which openAgent selects in.
    Q_PROPERTY(QObject* agents READ agents WRITE setAgents NOTIFY agentsChanged)
    // The routines' store (a RoutineStore), which names the routines of the runs.
    Q_PROPERTY(QObject* routines READ routines WRITE setRoutines NOTIFY routinesChanged)
    Q_PROPERTY(AppSettings* settings READ settings WRITE setSettings NOTIFY settingsChanged)
    // "1", "7" or "30"; a new value loads again.
    Q_PROPERTY(QString range READ range WRITE setRange NOTIFY rangeChanged)
    Q_PROPERTY(int days READ days NOTIFY rangeChanged)
    Q_PROPERTY(QString periodLabel READ periodLabel NOTIFY rangeChanged)
    // True until the first answer to a load arrives, good or failed, and while a load is asked for
    // a period other than the one of the figures shown: the figures are being computed.
    Q_PROPERTY(bool loading READ loading NOTIFY loadingChanged)
    // Whether a load brought figures; a failed first load leaves none to show.
    Q_PROPERTY(bool hasFigures READ hasFigures NOTIFY loaded)
    // The core's error text of the last load when it failed, else empty.
    Q_PROPERTY(QString error READ error NOTIFY loaded)
    // The failure of the last load in words, else empty; `error` holds its details.
    Q_PROPERTY(QString errorSummary READ errorSummary NOTIFY loaded)
    Q_PROPERTY(bool hasRows READ hasRows NOTIFY loaded)
    // The five stat cards: {title, value, detail, symbol}.
    Q_PROPERTY(QVariantList cards READ cards NOTIFY loaded)
    // The turns per day: {labels: [text per day, empty where none], series: [{name, turns: [per
    // day]}], maxTurns}.
    Q_PROPERTY(QVariantMap chart READ chart NOTIFY loaded)
    // By engine, most turns first: engine, name, symbol, turns, time, input, output.
    Q_PROPERTY(UsageTableModel* byEngine READ byEngine CONSTANT)
    // The chats with most output: key, lane (null when gone), turns, time, output.
    Q_PROPERTY(UsageTableModel* sessions READ sessions CONSTANT)
    // The routines' runs: routine, name, agentId (empty: nothing to open), agentName, runs,
    // lastRun, time, help.
    Q_PROPERTY(UsageTableModel* routineStats READ routineStats CONSTANT)
    // The turns with most tool calls: lane, calls, failed, failedAlert, time.
    Q_PROPERTY(UsageTableModel* busiestTurns READ busiestTurns CONSTANT)
    // The tools section: calls, cards, engines, succeeded, failed, chartHeight.
    Q_PROPERTY(QVariantMap tools READ tools NOTIFY loaded)

public:
    // On the system clock.
    explicit UsagePage(QObject* parent = nullptr);
    // On `clock`, which must outlive the page.
    explicit UsagePage(Clock& clock, QObject* parent = nullptr);

    // The period choices in picker order: [value, label].
    Q_INVOKABLE static QVariantList ranges();

    CoreClient* client() const { return client_; }
    void setClient(CoreClient* client);
    LaneStore* store() const { return store_; }
    void setStore(LaneStore* store);
    QObject* agents() const { return agents_; }
    void setAgents(QObject* agents);
    QObject* routines() const { return routines_; }
    void setRoutines(QObject* routines);
    AppSettings* settings() const { return settings_; }
    void setSettings(AppSettings* settings);
    QString range() const { return range_; }
    void setRange(const QString& range);
    int days() const;
    QString periodLabel() const;
    bool loading() const;
    bool hasFigures() const { return figures_; }
    QString error() const { return error_; }
    QString errorSummary() const;
    bool hasRows() const { return !summary_.rows().isEmpty(); }
    QVariantList cards() const;
    QVariantMap chart() const;
    UsageTableModel* byEngine() const { return byEngine_; }
    UsageTableModel* sessions() const { return sessions_; }
    UsageTableModel* routineStats() const { return routineStats_; }
    UsageTableModel* busiestTurns() const { return busiestTurns_; }
    QVariantMap tools() const;
    const UsageSummary& summary() const { return summary_; }

    // Asks the shared usage worker to read the period's rows and sum them up; `loaded` follows
    // once the answer is applied here. Answers come in the order asked, so the last is the latest.
    Q_INVOKABLE void load();
    // The one worker of every page's queries, one at a time in the order asked.
    static QThreadPool& worker();
    // Every lane by its id (the persist key of its chat's usage rows); of two lanes with one id
    // the first in the store's order.
    QHash<QString, Lane*> lanesByKey() const;
    // Selects the agent, switches to agent mode, closes the page and saves the layout.
    Q_INVOKABLE void openAgent(const QString& id);
    // Focuses the chat as a pointer does and closes the page; nothing for a chat that is gone.
    Q_INVOKABLE void focusLane(Lane* lane);

signals:
    void clientChanged();
    void storeChanged();
    void agentsChanged();
    void routinesChanged();
    void settingsChanged();
    void rangeChanged();
    // After each load, good or failed.
    void loaded();
    void loadingChanged();

private:
    void reloadAtNextDay();
    // Fills the tables that name lanes, agents and routines from the summary and the stores.
    void showWork();
    // Shows the work again whenever `source` sends `signal`, and no longer for the last source.
    template <typename Source, typename Signal>
    void follow(QObject* last, Source* source, Signal signal);

    Clock& clock_;
    QPointer<CoreClient> client_;
    QPointer<LaneStore> store_;
    QPointer<QObject> agents_;
    QPointer<QObject> routines_;
    QPointer<AppSettings> settings_;
    QString range_ = QStringLiteral("7");
    QString error_;
    // Whether a load has been answered at all, and whether one brought figures, of how many days.
    bool answered_ = false;
    bool figures_ = false;
    int figureDays_ = 0;
    // Loads asked for and not answered yet.
    int pending_ = 0;
    UsageSummary summary_;
    // The day and period the summary's chart is drawn for.
    UsageSummary::DayChart chart_;
    UsageTableModel* byEngine_;
    UsageTableModel* sessions_;
    UsageTableModel* routineStats_;
    UsageTableModel* busiestTurns_;
};
