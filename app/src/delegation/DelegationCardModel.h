#pragma once

#include <QObject>
#include <QPointer>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>
#include <functional>
#include <memory>
#include <optional>

#include "coreclient/CoreClient.h"
#include "delegation/Delegation.h"
#include "delegation/DelegationActionRow.h"
#include "delegation/DelegationCardRows.h"
#include "delegation/DelegationCardState.h"
#include "delegation/DelegationPageModel.h"
#include "lanes/Lane.h"

class ThreadState;

// One delegation card of the page: everything the card draws (the top line, the proposal
// block, the timeline, the verification and findings panels, the send-back row and the action
// row), and the card's actions. The card view makes one while it is built; what the user opened
// or typed lives in the page, so a card scrolled away and back finds it again.
//
// A change anywhere in the store or the lanes reaches every built card, so each card first reads
// its own inputs (its record, busy entry, worker lane and view state) and compares them with what
// it shows: a card whose inputs stayed the same does nothing, and a changed card notifies only
// the groups of properties that changed, so the views rebuild only what differs.
class DelegationCardModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(DelegationPageModel* page READ page WRITE setPage NOTIFY inputsChanged)
    Q_PROPERTY(QString delegationId READ delegationId WRITE setDelegationId NOTIFY inputsChanged)
    Q_PROPERTY(bool present READ present NOTIFY recordChanged)
    Q_PROPERTY(QString title READ title NOTIFY titleChanged)
    Q_PROPERTY(QString statusName READ statusName NOTIFY statusChanged)
    Q_PROPERTY(QString statusLabel READ statusLabel NOTIFY statusChanged)
    // The record and its status as values, for the status chip and the worktree actions.
    Q_PROPERTY(QVariant status READ statusValue NOTIFY statusChanged)
    Q_PROPERTY(QVariant record READ recordValue NOTIFY recordChanged)
    Q_PROPERTY(CoreClient* client READ client NOTIFY inputsChanged)
    Q_PROPERTY(QString accessibleLabel READ accessibleLabel NOTIFY statusChanged)
    Q_PROPERTY(QString workerSymbol READ workerSymbol NOTIFY enginesChanged)
    Q_PROPERTY(QString reviewerSymbol READ reviewerSymbol NOTIFY enginesChanged)
    Q_PROPERTY(QString workerHelp READ workerHelp NOTIFY enginesChanged)
    Q_PROPERTY(QString reviewerHelp READ reviewerHelp NOTIFY enginesChanged)
    Q_PROPERTY(QString workerSummary READ workerSummary NOTIFY enginesChanged)
    Q_PROPERTY(QString reviewerSummary READ reviewerSummary NOTIFY enginesChanged)
    Q_PROPERTY(QString roundText READ roundText NOTIFY roundChanged)
    Q_PROPERTY(bool hasProposal READ hasProposal NOTIFY proposalChanged)
    Q_PROPERTY(QString proposalGoal READ proposalGoal NOTIFY proposalChanged)
    Q_PROPERTY(QString proposalPaths READ proposalPaths NOTIFY proposalChanged)
    Q_PROPERTY(QString proposalRules READ proposalRules NOTIFY proposalChanged)
    Q_PROPERTY(QString proposalVerification READ proposalVerification NOTIFY proposalChanged)
    Q_PROPERTY(QString branch READ branch NOTIFY workerChanged)
    Q_PROPERTY(Lane* worker READ worker NOTIFY workerChanged)
    Q_PROPERTY(bool worktreeActionsShown READ worktreeActionsShown NOTIFY workerChanged)
    Q_PROPERTY(QString busyText READ busyText NOTIFY progressChanged)
    Q_PROPERTY(bool idle READ idle NOTIFY progressChanged)
    // Lines as {glyph (the system symbol's), color, text, toggle: "", "output" or "findings",
    // toggleTitle}.
    Q_PROPERTY(DelegationCardRows* timelineRows READ timelineRows CONSTANT)
    Q_PROPERTY(bool showVerification READ showVerification NOTIFY viewStateChanged)
    Q_PROPERTY(bool showFindings READ showFindings NOTIFY viewStateChanged)
    Q_PROPERTY(bool verificationShown READ verificationShown NOTIFY panelsChanged)
    // The latest run's commands as {command, passed, status, output}.
    Q_PROPERTY(DelegationCardRows* verificationRows READ verificationRows CONSTANT)
    Q_PROPERTY(bool findingsShown READ findingsShown NOTIFY panelsChanged)
    Q_PROPERTY(QString findingsHeader READ findingsHeader NOTIFY panelsChanged)
    Q_PROPERTY(QString findings READ findings NOTIFY panelsChanged)
    Q_PROPERTY(bool sendBackPrompt READ sendBackPrompt NOTIFY viewStateChanged)
    Q_PROPERTY(QString sendBackText READ sendBackText WRITE setSendBackText NOTIFY viewStateChanged)
    Q_PROPERTY(QString sendBackRefusal READ sendBackRefusal NOTIFY viewStateChanged)
    Q_PROPERTY(bool sendEnabled READ sendEnabled NOTIFY sendEnabledChanged)
    // The action row's buttons before its flexible space, as {name, title, style, available, help},
    // and Remove after it: its title (empty when the row has no Remove), confirmation and help,
    // as plain texts (a map read from QML becomes a new script object at each read).
    Q_PROPERTY(DelegationCardRows* actionRows READ actionRows CONSTANT)
    Q_PROPERTY(QString removeTitle READ removeTitle NOTIFY actionsChanged)
    Q_PROPERTY(QString removeConfirmation READ removeConfirmation NOTIFY actionsChanged)
    Q_PROPERTY(QString removeHelp READ removeHelp NOTIFY actionsChanged)
    Q_PROPERTY(bool confirmingRemove READ confirmingRemove WRITE setConfirmingRemove NOTIFY viewStateChanged)

public:
    explicit DelegationCardModel(QObject* parent = nullptr);
    ~DelegationCardModel() override;

    DelegationPageModel* page() const { return page_; }
    void setPage(DelegationPageModel* page);
    QString delegationId() const { return id_; }
    void setDelegationId(const QString& id);

    // The record as the store holds it now; null once it is gone.
    const Delegation* record() const;
    bool present() const { return shown_.record.has_value(); }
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
    QString branch() const { return shown_.branch.value_or(QString()); }
    QString busyText() const { return shown_.busy; }
    QString roundText() const;
    // The worker's chat lane while it is open.
    Lane* worker() const { return shown_.worker; }
    // Neither the store nor the worker's chat is busy with the delegation.
    bool idle() const { return shown_.busy.isEmpty() && !shown_.workerWorks; }
    bool worktreeActionsShown() const;

    bool hasProposal() const;
    QString proposalGoal() const;
    QString proposalPaths() const;
    QString proposalRules() const;
    QString proposalVerification() const;

    DelegationCardRows* timelineRows() const { return timelineRows_; }
    const QVariantList& timeline() const { return timelineRows_->rows(); }

    DelegationCardState state() const { return shown_.state; }
    bool showVerification() const { return state().showVerification; }
    bool showFindings() const { return state().showFindings; }
    bool verificationShown() const;
    DelegationCardRows* verificationRows() const { return verificationRows_; }
    bool findingsShown() const;
    QString findingsHeader() const;
    QString findings() const;

    bool sendBackPrompt() const { return state().sendBackPrompt; }
    QString sendBackText() const { return state().sendBackText; }
    void setSendBackText(const QString& text);
    QString sendBackRefusal() const { return state().sendBackRefusal; }
    bool sendEnabled() const;

    QList<DelegationActionControl> actionControls() const;
    DelegationCardRows* actionRows() const { return actionRows_; }
    QString removeTitle() const { return removeAction_.value(QStringLiteral("title")).toString(); }
    QString removeConfirmation() const { return removeAction_.value(QStringLiteral("confirmation")).toString(); }
    QString removeHelp() const { return removeAction_.value(QStringLiteral("help")).toString(); }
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
    // The record changed; the groups below change only with the parts of it they show.
    void recordChanged();
    void titleChanged();
    // The status or the title (the accessible label holds both).
    void statusChanged();
    void enginesChanged();
    void roundChanged();
    void proposalChanged();
    void workerChanged();
    // The store's busy entry or the worker chat's turn.
    void progressChanged();
    void viewStateChanged();
    void panelsChanged();
    void sendEnabledChanged();
    void actionsChanged();

private:
    // Everything outside the card that it draws from, read in one go.
    struct Inputs {
        std::optional<Delegation> record;
        QString busy;
        QPointer<Lane> worker;
        bool workerWorks = false;
        std::optional<QString> branch;
        std::optional<QString> worktreePath;
        bool workerIsChat = false;
        std::optional<QString> base;
        bool sourceChatOpen = false;
        bool reviewerOpen = false;
        bool stranded = false;
        DelegationCardState state;
        bool operator==(const Inputs&) const = default;
    };

    void rewire();
    // Notifies the groups of record texts whose parts differ between the two records.
    void notifyRecordParts(const std::optional<Delegation>& before);
    void watchWorker();
    // Reads the inputs again and notifies what changed; nothing when nothing did.
    void refresh();
    Inputs read() const;
    QVariantList timelineOf() const;
    QVariantList verificationEntriesOf() const;
    // Sets the action buttons and Remove.
    void showActions();
    void update(const std::function<void(DelegationCardState&)>& change);
    DelegationActionInputs actionInputs() const;
    const Delegation* shown() const { return shown_.record ? &*shown_.record : nullptr; }

    QPointer<DelegationPageModel> page_;
    QString id_;
    QList<QMetaObject::Connection> watches_;
    QPointer<Lane> watchedWorker_;
    std::shared_ptr<ThreadState> watchedState_;
    QList<QMetaObject::Connection> workerWatches_;
    Inputs shown_;
    DelegationCardRows* const timelineRows_;
    DelegationCardRows* const verificationRows_;
    DelegationCardRows* const actionRows_;
    QVariantMap removeAction_;
    bool sendEnabled_ = false;
};
