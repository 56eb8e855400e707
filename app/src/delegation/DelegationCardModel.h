#pragma once

#include <QObject>
#include <QPointer>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>
#include <functional>
#include <memory>

#include "bridge/CoreClient.h"
#include "delegation/Delegation.h"
#include "delegation/DelegationActionRow.h"
#include "delegation/DelegationCardState.h"
#include "delegation/DelegationPageModel.h"
#include "lanes/Lane.h"

class ThreadState;

// One delegation card of the page: everything the card draws, read afresh from the store,
// the lanes and the page's view-state table on every change (the top line, the proposal
// block, the timeline, the verification and findings panels, the send-back row and the
// action row), and the card's actions. The card view makes one while it is built; what the
// user opened or typed lives in the page, so a card scrolled away and back finds it again.
class DelegationCardModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(DelegationPageModel* page READ page WRITE setPage NOTIFY inputsChanged)
    Q_PROPERTY(QString delegationId READ delegationId WRITE setDelegationId NOTIFY inputsChanged)
    Q_PROPERTY(bool present READ present NOTIFY changed)
    Q_PROPERTY(QString title READ title NOTIFY changed)
    Q_PROPERTY(QString statusName READ statusName NOTIFY changed)
    Q_PROPERTY(QString statusLabel READ statusLabel NOTIFY changed)
    // The record and its status as values, for the status chip and the worktree actions.
    Q_PROPERTY(QVariant status READ statusValue NOTIFY changed)
    Q_PROPERTY(QVariant record READ recordValue NOTIFY changed)
    Q_PROPERTY(CoreClient* client READ client NOTIFY changed)
    Q_PROPERTY(QString accessibleLabel READ accessibleLabel NOTIFY changed)
    Q_PROPERTY(QString workerSymbol READ workerSymbol NOTIFY changed)
    Q_PROPERTY(QString reviewerSymbol READ reviewerSymbol NOTIFY changed)
    Q_PROPERTY(QString workerHelp READ workerHelp NOTIFY changed)
    Q_PROPERTY(QString reviewerHelp READ reviewerHelp NOTIFY changed)
    Q_PROPERTY(QString workerSummary READ workerSummary NOTIFY changed)
    Q_PROPERTY(QString reviewerSummary READ reviewerSummary NOTIFY changed)
    Q_PROPERTY(QString branch READ branch NOTIFY changed)
    Q_PROPERTY(QString busyText READ busyText NOTIFY changed)
    Q_PROPERTY(QString roundText READ roundText NOTIFY changed)
    Q_PROPERTY(bool idle READ idle NOTIFY changed)
    Q_PROPERTY(Lane* worker READ worker NOTIFY changed)
    Q_PROPERTY(bool worktreeActionsShown READ worktreeActionsShown NOTIFY changed)
    Q_PROPERTY(bool hasProposal READ hasProposal NOTIFY changed)
    Q_PROPERTY(QString proposalGoal READ proposalGoal NOTIFY changed)
    Q_PROPERTY(QString proposalPaths READ proposalPaths NOTIFY changed)
    Q_PROPERTY(QString proposalRules READ proposalRules NOTIFY changed)
    Q_PROPERTY(QString proposalVerification READ proposalVerification NOTIFY changed)
    Q_PROPERTY(QVariantList timeline READ timeline NOTIFY changed)
    Q_PROPERTY(bool showVerification READ showVerification NOTIFY changed)
    Q_PROPERTY(bool showFindings READ showFindings NOTIFY changed)
    Q_PROPERTY(bool verificationShown READ verificationShown NOTIFY changed)
    Q_PROPERTY(QVariantList verificationEntries READ verificationEntries NOTIFY changed)
    Q_PROPERTY(bool findingsShown READ findingsShown NOTIFY changed)
    Q_PROPERTY(QString findingsHeader READ findingsHeader NOTIFY changed)
    Q_PROPERTY(QString findings READ findings NOTIFY changed)
    Q_PROPERTY(bool sendBackPrompt READ sendBackPrompt NOTIFY changed)
    Q_PROPERTY(QString sendBackText READ sendBackText WRITE setSendBackText NOTIFY changed)
    Q_PROPERTY(QString sendBackRefusal READ sendBackRefusal NOTIFY changed)
    Q_PROPERTY(bool sendEnabled READ sendEnabled NOTIFY changed)
    Q_PROPERTY(QVariantList actions READ actions NOTIFY changed)
    Q_PROPERTY(bool confirmingRemove READ confirmingRemove WRITE setConfirmingRemove NOTIFY changed)

public:
    explicit DelegationCardModel(QObject* parent = nullptr);
    ~DelegationCardModel() override;

    DelegationPageModel* page() const { return page_; }
    void setPage(DelegationPageModel* page);
    QString delegationId() const { return id_; }
    void setDelegationId(const QString& id);

    // The record as the store holds it now; null once it is gone.
    const Delegation* record() const;
    bool present() const { return record() != nullptr; }
    QString title() const;
    QString statusName() const;
    QString statusLabel() const;
    QVariant statusValue() const;
    QVariant recordValue() const;
    // The core client the worktree actions work through: the lane store's.
    CoreClient* client() const;
    QString accessibleLabel() const;
    QString workerSymbol() const;
    QString reviewerSymbol() const;
    QString workerHelp() const;
    QString reviewerHelp() const;
    QString workerSummary() const;
    QString reviewerSummary() const;
    // The worker lane's branch; empty without an open worker or a branch.
    QString branch() const;
    QString busyText() const;
    QString roundText() const;
    // The worker's chat lane while it is open.
    Lane* worker() const;
    // Neither the store nor the worker's chat is busy with the delegation.
    bool idle() const;
    bool worktreeActionsShown() const;

    bool hasProposal() const;
    QString proposalGoal() const;
    QString proposalPaths() const;
    QString proposalRules() const;
    QString proposalVerification() const;

    // Lines as {symbol, color, text, toggle: "", "output" or "findings", toggleTitle}.
    QVariantList timeline() const;

    DelegationCardState state() const;
    bool showVerification() const { return state().showVerification; }
    bool showFindings() const { return state().showFindings; }
    bool verificationShown() const;
    // The latest run's commands as {id, command, passed, status, output}.
    QVariantList verificationEntries() const;
    bool findingsShown() const;
    QString findingsHeader() const;
    QString findings() const;

    bool sendBackPrompt() const { return state().sendBackPrompt; }
    QString sendBackText() const { return state().sendBackText; }
    void setSendBackText(const QString& text);
    QString sendBackRefusal() const { return state().sendBackRefusal; }
    bool sendEnabled() const;

    QList<DelegationActionControl> actionControls() const;
    // The action row as {action, title, kind, enabled, help, confirmation}.
    QVariantList actions() const;
    bool confirmingRemove() const { return state().confirmingRemove; }
    void setConfirmingRemove(bool confirming);

    Q_INVOKABLE void toggleOutput();
    Q_INVOKABLE void toggleFindings();
    // Runs one control of the action row by its name; a control that cannot run now does nothing.
    Q_INVOKABLE void run(const QString& action);
    Q_INVOKABLE void closeSendBack();
    // Hands the trimmed text to the store; the row closes and empties only when the store takes
    // it, otherwise the text stays and the store's reason shows.
    Q_INVOKABLE void sendBackNow();
    // Puts exactly the latest review's findings on the clipboard as plain text.
    Q_INVOKABLE void copyFindings() const;

signals:
    void inputsChanged();
    void changed();

private:
    void rewire();
    void watchWorker();
    void update(const std::function<void(DelegationCardState&)>& change);
    DelegationActionInputs actionInputs() const;

    QPointer<DelegationPageModel> page_;
    QString id_;
    QList<QMetaObject::Connection> watches_;
    QPointer<Lane> watchedWorker_;
    std::shared_ptr<ThreadState> watchedState_;
    QMetaObject::Connection stateWatch_;
};
