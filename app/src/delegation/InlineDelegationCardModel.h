#pragma once

#include <QObject>
#include <QPointer>
#include <QVariant>
#include <QtQml/qqmlregistration.h>
#include <memory>
#include <optional>

#include "boundary/BoundaryEnums.h"
#include "delegation/Delegation.h"

class CoreClient;
class DelegationStore;
class Lane;
class LaneStore;
class ThreadState;

// The card a chat's "qv-delegation" block is drawn as: the request the block holds (parsed
// once per item and text), or the delegation started from it, and what the user can do
// there: start it, edit it in the delegate sheet, open the worker's and reviewer's chats.
// Its state follows the delegation store alone: "invalid" (no readable request), "ready",
// "starting" (the block's key is being started) or "started". Edit and Start wait while the
// source chat's own turn runs. Main thread only.
class InlineDelegationCardModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_MOC_INCLUDE("coreclient/CoreClient.h")
    Q_MOC_INCLUDE("delegation/DelegationStore.h")
    Q_MOC_INCLUDE("lanes/Lane.h")
    Q_MOC_INCLUDE("lanes/LaneStore.h")
    Q_PROPERTY(QString markdown READ markdown WRITE setMarkdown NOTIFY inputsChanged)
    Q_PROPERTY(QString itemId READ itemId WRITE setItemId NOTIFY inputsChanged)
    Q_PROPERTY(Lane* lane READ lane WRITE setLane NOTIFY inputsChanged)
    // The application's store unless set.
    Q_PROPERTY(DelegationStore* delegations READ delegations WRITE setDelegations NOTIFY inputsChanged)
    // What the worktree actions take from the store.
    Q_PROPERTY(LaneStore* laneStore READ laneStore NOTIFY changed)
    Q_PROPERTY(CoreClient* client READ client NOTIFY changed)
    Q_PROPERTY(QString state READ state NOTIFY changed)
    Q_PROPERTY(QString title READ title NOTIFY changed)
    Q_PROPERTY(QString workerName READ workerName NOTIFY changed)
    Q_PROPERTY(QString workerSymbol READ workerSymbol NOTIFY changed)
    Q_PROPERTY(QString reviewerName READ reviewerName NOTIFY changed)
    Q_PROPERTY(QString reviewerSymbol READ reviewerSymbol NOTIFY changed)
    Q_PROPERTY(QString roundsText READ roundsText NOTIFY changed)
    Q_PROPERTY(QString goal READ goal NOTIFY changed)
    Q_PROPERTY(QString ownedText READ ownedText NOTIFY changed)
    Q_PROPERTY(QString verifyText READ verifyText NOTIFY changed)
    Q_PROPERTY(QVariant status READ status NOTIFY changed)
    Q_PROPERTY(QString errorText READ errorText NOTIFY changed)
    Q_PROPERTY(bool editEnabled READ editEnabled NOTIFY changed)
    Q_PROPERTY(bool startEnabled READ startEnabled NOTIFY changed)
    Q_PROPERTY(bool openWorkerEnabled READ openWorkerEnabled NOTIFY changed)
    Q_PROPERTY(bool openReviewEnabled READ openReviewEnabled NOTIFY changed)
    Q_PROPERTY(bool worktreeShown READ worktreeShown NOTIFY changed)
    Q_PROPERTY(QVariant record READ record NOTIFY changed)
    Q_PROPERTY(Lane* workerLane READ workerLane NOTIFY changed)

public:
    explicit InlineDelegationCardModel(QObject* parent = nullptr);
    ~InlineDelegationCardModel() override;

    QString markdown() const { return markdown_; }
    void setMarkdown(const QString& markdown);
    QString itemId() const { return itemId_; }
    void setItemId(const QString& itemId);
    Lane* lane() const { return lane_; }
    void setLane(Lane* lane);
    DelegationStore* delegations() const;
    void setDelegations(DelegationStore* delegations);
    LaneStore* laneStore() const;
    CoreClient* client() const;

    // The block's request; none when the message holds no readable one.
    const std::optional<Delegation::Request>& request() const { return request_; }
    // The delegation started from this block.
    std::optional<Delegation> delegation() const;
    QString state() const;
    QString title() const;
    QString workerName() const;
    QString workerSymbol() const;
    QString reviewerName() const;
    QString reviewerSymbol() const;
    QString roundsText() const;
    QString goal() const;
    // One entry a line; the empty text's words when there is none.
    QString ownedText() const;
    QString verifyText() const;
    QVariant status() const;
    // Why the request cannot start from this chat, else the last failed start's message.
    QString errorText() const;
    bool editEnabled() const;
    bool startEnabled() const;
    bool openWorkerEnabled() const;
    bool openReviewEnabled() const;
    bool worktreeShown() const;
    QVariant record() const;
    Lane* workerLane() const;

    Q_INVOKABLE void start();
    // Posts "qv.delegate" with a prefill of the block for the delegate sheet.
    Q_INVOKABLE void edit();
    Q_INVOKABLE void openWorker();
    Q_INVOKABLE void openReview();

signals:
    void inputsChanged();
    void changed();

private:
    QString key() const;
    bool starting() const;
    bool sourceRunning() const;
    std::optional<QString> liveError() const;
    Engine workerEngine() const;
    Engine reviewerEngine() const;
    void parse();
    void watch();

    QString markdown_;
    QString itemId_;
    QPointer<Lane> lane_;
    QPointer<DelegationStore> delegations_;
    QPointer<DelegationStore> watched_;
    std::optional<Delegation::Request> request_;
    std::shared_ptr<ThreadState> state_;
    QMetaObject::Connection stateWatch_;
};
