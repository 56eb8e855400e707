#pragma once

#include <QObject>
#include <QPointer>
#include <QVariant>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>
#include <memory>

#include "delegation/Delegation.h"

class CoreClient;
class DelegationStore;
class Lane;
class LaneStore;
class ThreadState;

// The controls that finish a delegation's worktree, as its two hosts (the inline card in a
// chat and the delegation card) show them: the merge menu, the push button and the two-step
// discard, which of them are offered in the record's status and whether they are refused
// right now. Refused (`blocked`) while the delegation works, the store is busy for it, or
// its worker's or reviewer's chat is starting or running. It changes nothing itself: the
// delegation store does the git work. The worker chat's state is the worker lane's own.
// `record` is a QVariant holding the Delegation as the host draws it. Main thread only.
class DelegationWorktreeActionsModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_MOC_INCLUDE("coreclient/CoreClient.h")
    Q_MOC_INCLUDE("delegation/DelegationStore.h")
    Q_MOC_INCLUDE("lanes/Lane.h")
    Q_MOC_INCLUDE("lanes/LaneStore.h")
    Q_PROPERTY(QVariant record READ record WRITE setRecord NOTIFY inputsChanged)
    Q_PROPERTY(Lane* worker READ worker WRITE setWorker NOTIFY inputsChanged)
    Q_PROPERTY(DelegationStore* delegations READ delegations WRITE setDelegations NOTIFY inputsChanged)
    Q_PROPERTY(LaneStore* store READ store WRITE setStore NOTIFY inputsChanged)
    Q_PROPERTY(CoreClient* client READ client WRITE setClient NOTIFY inputsChanged)
    Q_PROPERTY(bool confirmingDiscard READ confirmingDiscard WRITE setConfirmingDiscard NOTIFY changed)
    Q_PROPERTY(bool blocked READ blocked NOTIFY changed)
    Q_PROPERTY(bool mergeShown READ mergeShown NOTIFY changed)
    Q_PROPERTY(bool pushShown READ pushShown NOTIFY changed)
    Q_PROPERTY(QString mergeLabel READ mergeLabel NOTIFY changed)
    Q_PROPERTY(QString mergeHeader READ mergeHeader NOTIFY changed)
    Q_PROPERTY(QVariantList mergeItems READ mergeItems NOTIFY changed)
    Q_PROPERTY(QString pushTitle READ pushTitle NOTIFY changed)
    Q_PROPERTY(QString pushHelp READ pushHelp CONSTANT)
    Q_PROPERTY(QString discardHelp READ discardHelp NOTIFY changed)

public:
    explicit DelegationWorktreeActionsModel(QObject* parent = nullptr);
    ~DelegationWorktreeActionsModel() override;

    QVariant record() const { return QVariant::fromValue(record_); }
    void setRecord(const QVariant& record);
    void setRecord(const Delegation& record);
    Lane* worker() const { return worker_; }
    void setWorker(Lane* worker);
    DelegationStore* delegations() const { return delegations_; }
    void setDelegations(DelegationStore* delegations);
    LaneStore* store() const { return store_; }
    void setStore(LaneStore* store);
    CoreClient* client() const { return client_; }
    void setClient(CoreClient* client);
    bool confirmingDiscard() const { return confirmingDiscard_; }
    void setConfirmingDiscard(bool confirming);

    bool blocked() const;
    // Merge and push are offered in briefing, ready, failed and merged; the menu only until
    // the worktree was merged.
    bool mergeShown() const;
    bool pushShown() const;
    QString mergeLabel() const;
    QString mergeHeader() const;
    // The menu's two entries as the dropdown reads them, each with a new id when built.
    QVariantList mergeItems() const;
    QString pushTitle() const;
    QString pushHelp() const;
    QString discardHelp() const;

    // The merge menu's entry `index` (0: with history, 1: squashed).
    Q_INVOKABLE void chooseMergeItem(int index);
    Q_INVOKABLE void createPR();
    Q_INVOKABLE void discard();

signals:
    void inputsChanged();
    void changed();

private:
    bool finishing() const;
    // The branch the worktree merges into, and the worktree's own branch.
    QString baseLabel() const;
    QString branchLabel() const;
    static bool chatBusy(const Lane* lane);
    // Follows the worker's and the reviewer's chats, which a restart replaces.
    void watchChats();

    Delegation record_;
    QPointer<Lane> worker_;
    QPointer<DelegationStore> delegations_;
    QPointer<LaneStore> store_;
    QPointer<CoreClient> client_;
    bool confirmingDiscard_ = false;
    std::shared_ptr<ThreadState> workerState_;
    std::shared_ptr<ThreadState> reviewerState_;
    QMetaObject::Connection workerWatch_;
    QMetaObject::Connection reviewerWatch_;
};
