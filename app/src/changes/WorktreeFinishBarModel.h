#pragma once

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QUuid>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>
#include <memory>
#include <optional>

#include "boundary/BoundaryEnums.h"
#include "boundary/BoundaryRecords.h"
#include "bridge/CoreResult.h"
#include "coreclient/CoreClient.h"
#include "lanes/Lane.h"
#include "lanes/LaneStore.h"

class ThreadState;

// The band of the Changes panel that finishes a chat working in its own git worktree: the
// worktree's status in one line (branch, ahead and behind counts, uncommitted changes,
// merged), and its finishing actions: commit, merge with history or squashed, push with a
// pull request, a two-click discard, and the hand-back of conflicting files to the chat.
// The git work runs in the core through the client and the lane store; while one action
// runs (`busy`) every other is refused. Only the latest started status read is applied,
// so an older read that still saw a dirty tree never comes back after a commit. Main
// thread only.
class WorktreeFinishBarModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(CoreClient* client READ client WRITE setClient NOTIFY inputsChanged)
    Q_PROPERTY(LaneStore* store READ store WRITE setStore NOTIFY inputsChanged)
    Q_PROPERTY(Lane* lane READ lane WRITE setLane NOTIFY inputsChanged)
    // The Changes panel's reload counter: every change reads the status again.
    Q_PROPERTY(int reloadTick READ reloadTick WRITE setReloadTick NOTIFY inputsChanged)
    // How long the discard control stays armed.
    Q_PROPERTY(int discardDelayMs READ discardDelayMs WRITE setDiscardDelayMs NOTIFY inputsChanged)
    Q_PROPERTY(bool shown READ shown NOTIFY changed)
    Q_PROPERTY(QString branch READ branch NOTIFY changed)
    Q_PROPERTY(QString base READ base NOTIFY changed)
    Q_PROPERTY(QVariantList statusSegments READ statusSegments NOTIFY changed)
    Q_PROPERTY(bool merged READ merged NOTIFY changed)
    Q_PROPERTY(bool loading READ loading NOTIFY changed)
    Q_PROPERTY(QString busy READ busyText NOTIFY changed)
    Q_PROPERTY(QString statusFailure READ statusFailureText NOTIFY changed)
    Q_PROPERTY(QStringList conflicts READ conflicts NOTIFY changed)
    Q_PROPERTY(bool conflictBlockShown READ conflictBlockShown NOTIFY changed)
    Q_PROPERTY(QString conflictTitle READ conflictTitle NOTIFY changed)
    Q_PROPERTY(bool commitPrompt READ commitPrompt NOTIFY changed)
    Q_PROPERTY(QString commitMessage READ commitMessage WRITE setCommitMessage NOTIFY changed)
    Q_PROPERTY(bool commitEnabled READ commitEnabled NOTIFY changed)
    Q_PROPERTY(bool confirmingDiscard READ confirmingDiscard NOTIFY changed)
    Q_PROPERTY(QVariantList mergeItems READ mergeItems NOTIFY changed)
    Q_PROPERTY(QString mergeHeader READ mergeHeader NOTIFY changed)
    Q_PROPERTY(QString mergeLabel READ mergeLabel NOTIFY changed)
    Q_PROPERTY(QString mergeHelp READ mergeHelp NOTIFY changed)
    Q_PROPERTY(QString pushTitle READ pushTitle NOTIFY changed)
    Q_PROPERTY(QString pushHelp READ pushHelp NOTIFY changed)
    Q_PROPERTY(QString discardHelp READ discardHelp NOTIFY changed)
    Q_PROPERTY(QString resolveTitle READ resolveTitle NOTIFY changed)
    Q_PROPERTY(QString resolveHelp READ resolveHelp NOTIFY changed)
    Q_PROPERTY(bool resolveEnabled READ resolveEnabled NOTIFY changed)

public:
    static constexpr int defaultDiscardDelayMs = 4000;

    explicit WorktreeFinishBarModel(QObject* parent = nullptr);
    ~WorktreeFinishBarModel() override;

    CoreClient* client() const { return client_; }
    void setClient(CoreClient* client);
    LaneStore* store() const { return store_; }
    void setStore(LaneStore* store);
    Lane* lane() const { return lane_; }
    // A new lane starts afresh and reads its status.
    void setLane(Lane* lane);
    int reloadTick() const { return reloadTick_; }
    void setReloadTick(int tick);
    int discardDelayMs() const { return discardDelayMs_; }
    void setDiscardDelayMs(int delay);

    // The lane works in its own worktree.
    bool shown() const;
    // The status's branch, else the lane's, else "worktree".
    QString branch() const;
    // The status's base, else the lane store's base label of the lane, else "main".
    QString base() const;
    const std::optional<WorktreeStatus>& status() const { return status_; }
    // What the status line shows after the branch, as {text, tone} with tone "text" or
    // "muted"; empty until a status was read.
    QVariantList statusSegments() const;
    bool merged() const;
    bool loading() const { return loading_; }
    const std::optional<QString>& busy() const { return busy_; }
    QString busyText() const { return busy_.value_or(QString()); }
    QString statusFailureText() const { return statusFailure_.value_or(QString()); }
    const QStringList& mergeConflicts() const { return mergeConflicts_; }
    // The files of the stopped merge, else those the dry run predicts.
    QStringList conflicts() const;
    bool conflictBlockShown() const { return !busy_ && !conflicts().isEmpty(); }
    QString conflictTitle() const;
    bool commitPrompt() const { return commitPrompt_; }
    QString commitMessage() const { return commitMessage_; }
    void setCommitMessage(const QString& message);
    // A message with more than spaces and tabs, while nothing runs.
    bool commitEnabled() const;
    bool confirmingDiscard() const { return confirmingDiscard_; }
    const QUuid& confirmToken() const { return confirmToken_; }
    // The merge menu's entries as the dropdown reads them; `chooseMergeItem` runs one.
    QVariantList mergeItems() const;
    QString mergeHeader() const;
    QString mergeLabel() const;
    QString mergeHelp() const;
    QString pushTitle() const;
    QString pushHelp() const;
    QString discardHelp() const;
    QString resolveTitle() const;
    QString resolveHelp() const;
    // Not while the chat's turn runs.
    bool resolveEnabled() const;

    // Reads the worktree's status; a read started later replaces this one.
    Q_INVOKABLE void load();
    // "Commit changes first…": the commit row, prefilled with the chat's title.
    Q_INVOKABLE void openCommitRow();
    Q_INVOKABLE void closeCommitRow();
    Q_INVOKABLE void commitNow();
    void merge(MergeMode mode);
    Q_INVOKABLE void chooseMergeItem(int index);
    Q_INVOKABLE void createPR();
    // The first click of the discard control: armed until the delay passes, unless armed again.
    Q_INVOKABLE void armDiscard();
    Q_INVOKABLE void disarmDiscard();
    Q_INVOKABLE void discardNow();
    // Sends the chat the prompt to rebase and resolve the conflicting files.
    Q_INVOKABLE void sendResolvePrompt();

signals:
    void inputsChanged();
    void changed();
    // The bar committed, merged or discarded: the panel's list is to be read again.
    void reloadRequested();
    // A status read reached the main thread; applied is false when a later read had started.
    void statusSettled(bool applied);
    // A discard timer ran out; disarmed is false when a later arming had replaced its token.
    void discardTimerFired(bool disarmed);

private:
    enum class MergeAction { none, merge, squash, commitFirst };
    struct MergeEntry {
        QVariantMap row;
        MergeAction action = MergeAction::none;
    };

    QList<MergeEntry> mergeEntries() const;
    bool dirty() const { return status_ && status_->dirty; }
    bool ghPresent() const;
    void applyStatus(const QUuid& request, const CoreResult<WorktreeStatus>& result);
    void setBusy(const std::optional<QString>& busy);
    // After the bar's own change: the panel reloads, and the tick it raises reads the status;
    // when no tick came, the bar reads it itself.
    void refreshAfterChange();
    void watchChat();
    void worktreeMerged(const QString& name, const QVariant& object);

    QPointer<CoreClient> client_;
    QPointer<LaneStore> store_;
    QPointer<Lane> lane_;
    std::shared_ptr<ThreadState> state_;
    QMetaObject::Connection stateWatch_;
    int reloadTick_ = 0;
    int discardDelayMs_ = defaultDiscardDelayMs;
    std::optional<WorktreeStatus> status_;
    bool loading_ = false;
    QUuid statusRequest_;
    std::optional<QString> statusFailure_;
    std::optional<QString> busy_;
    QStringList mergeConflicts_;
    bool commitPrompt_ = false;
    QString commitMessage_;
    bool confirmingDiscard_ = false;
    QUuid confirmToken_ = QUuid::createUuid();
};
