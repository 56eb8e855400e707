#pragma once

#include <QHash>
#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QtQml/qqmlregistration.h>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

#include "boundary/BoundaryEnums.h"
#include "boundary/BoundaryRecords.h"
#include "delegation/Delegation.h"
#include "design/ToastCenter.h"

class CoreClient;
class Lane;
class LaneStore;
class ThreadState;

// A request the store will not take (invalid, or its title already used in that chat); what()
// is the text the asking engine is shown.
class DelegationRefusal : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The one owner of every delegation, on the main thread: it keeps delegations.json, starts a
// worker chat in its own worktree, runs the verification commands itself, has the reviewer
// judge the work, sends findings back for a bounded number of rounds, answers status blocks,
// and finishes a delegation by merge, pull request or discard. It drives the worker and the
// reviewer only through the lane store and their chats' drafts.
class DelegationStore : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The application makes the one delegation store")
    Q_PROPERTY(QString error READ error NOTIFY errorChanged)

public:
    // What the common starter needs; sheet, blocks and proposals fill it.
    struct StartRequest {
        WorkspaceInfo workspace;
        QString title;
        QString goal;
        QStringList ownedPaths;
        QString rules;
        QStringList verify;
        Engine worker;
        std::optional<QString> model;
        std::optional<QString> effort;
        Engine reviewer;
        std::int64_t maxRounds = 2;
        std::optional<QString> sourceLaneId;
        std::optional<QString> sourceItemId;
        std::optional<QString> sourceRequestTitle;
        std::optional<QString> proposalId;
    };

    // How long after attach the verifications a previous run left unfinished start again.
    int reverifyDelayMs = 2000;

    // Reads `dataDir`/delegations.json; an unreadable file is kept and its error published.
    explicit DelegationStore(QString dataDir, QObject* parent = nullptr);
    ~DelegationStore() override;

    // Start-up wiring, once, after the lane store began restoring: the MCP server's listener,
    // the card hook of the core client, the two chat inputs, and the verification runs a
    // previous run left unfinished (once the lanes are back).
    void attach(LaneStore* store, CoreClient* client);

    // The application's store, for the views a chat's transcript draws (its delegation
    // cards), as they read the theme; the most recently made one that still lives.
    static DelegationStore* current();
    LaneStore* laneStore() const;
    CoreClient* client() const;

    // ---- state
    const QList<Delegation>& delegations() const { return delegations_; }
    const QHash<QString, QString>& busy() const { return busy_; }
    const QSet<QString>& startingRequests() const { return startingRequests_; }
    const QHash<QString, QString>& requestErrors() const { return requestErrors_; }
    // Why delegations.json could not be read or written; empty when all is well.
    QString error() const { return error_; }
    QString url() const;
    QList<Delegation> active() const;
    QList<Delegation> readyUnseen() const;
    // Whether a message to the worker waits for its turn to end.
    bool promptWaiting(const QString& id) const { return waitingPrompts_.contains(id); }
    // Whether a review prompt waits for the reviewer chat's turn to end.
    bool reviewWaiting(const QString& id) const { return waitingReviews_.contains(id); }
    // An active delegation whose worker chat is not back after the lanes were restored: nothing
    // moves it on any more, so the user may remove it.
    bool stranded(const Delegation& delegation) const;

    // ---- lookups
    std::optional<Delegation> delegation(const QString& id) const;
    std::optional<Delegation> delegationForLane(const QString& laneId) const;
    std::optional<Delegation> delegation(const QString& sourceLaneId, const QString& itemId,
                                         const QString& title) const;
    Lane* lane(const std::optional<QString>& id) const;
    Lane* workerLane(const Delegation& delegation) const;
    // The lane is a chat whose engine is starting or running a turn.
    static bool chatWorks(const Lane* lane);

    // ---- requests
    // The first reason the request cannot start from the chat, or none.
    std::optional<QString> requestError(const Delegation::Request& request, const Lane& lane) const;
    // Puts the cards of the chat's requests that its transcript lacks back at its end.
    void restoreCards(ThreadState& state, const QString& laneId);
    // The request of a block in the chat's item `itemId`; the outcome shows in requestErrors,
    // toasts and the list.
    void start(const Delegation::Request& request, Lane& lane, const QString& itemId);
    // The common starter; the completion runs once, on the main thread, with the new record,
    // the one that chat item already started, or none.
    void start(const StartRequest& request, std::function<void(std::optional<Delegation>)> completion);
    // Records a proposal for the chat; throws DelegationRefusal.
    Delegation createProposal(const Delegation::Request& request, Lane& lane);
    // The delegate tool: records a proposal and starts it at once only when the request asks
    // to and the asking chat runs in full access; otherwise it waits for the user's Start.
    // Throws DelegationRefusal.
    Delegation delegateFromTool(const Delegation::Request& request, Lane& lane);
    // Starts a recorded proposal (the user's Start).
    void startProposal(const Delegation& proposal);

    // ---- rounds
    // The user's (or an engine's) instructions to the worker; the text why they were not
    // taken, or none. While the worker's turn runs they wait and go when it ends.
    std::optional<QString> sendBack(const Delegation& delegation, const QString& text);
    // Runs the verification again without changing the status.
    void rerunVerification(const Delegation& delegation);

    // ---- finishing
    void merge(const Delegation& delegation, MergeMode mode);
    void createPR(const Delegation& delegation);
    void discard(const Delegation& delegation);
    void markSeen(const QString& id);
    void remove(const Delegation& delegation);

    // Writes delegations.json; a failure is published in `error` and the client's last error.
    void save();

signals:
    void delegationsChanged();
    void busyChanged();
    void requestsChanged();
    void errorChanged();

private:
    // Chat inputs.
    void observe(const QString& name, const QVariant& object);
    void turnCompleted(const std::optional<QString>& threadId);
    void laneRemoved(const std::optional<QString>& laneId);
    // A worktree was discarded, from a delegation card or elsewhere: the delegations whose
    // worker worked in it are over, and nothing more is sent to or run for them.
    void worktreeDiscarded(const QStringList& laneIds);
    void handleRequests(Lane& lane);
    // A proposal for the chat's request held in its item `itemId`; throws DelegationRefusal.
    Delegation recordProposal(const Delegation::Request& request, Lane& lane, const QString& itemId);
    // Tells the user a proposal waits for Start, with the commands it will verify with.
    void announceProposal(const Delegation& proposal);
    QString statusText(const QString& title, const Lane& source) const;
    // Runs the verifications left over from the previous run once the lanes are restored.
    void reverifyWhenRestored(const QStringList& ids);
    bool lanesRestored() const;

    // Rounds.
    void feed(const QString& id, const Delegation::Event& event);
    void runVerification(const QString& id, std::int64_t round, bool thenFeed);
    void startReview(const QString& id, std::int64_t round, const Delegation::VerificationRun& verification);
    void sendReview(const QString& id, std::int64_t round, const Delegation::VerificationRun& verification,
                    const QString& cwd, const QString& diff);
    void promptWorker(const QString& id, const QString& text);
    // Sends a review prompt to the reviewer chat, or keeps it until that chat's turn ends.
    void promptReviewer(const QString& id, ThreadState& reviewer, const QString& prompt);
    void fail(const QString& id, const QString& reason);
    // Raises an in-window notice through "qv.toast".
    static void notice(const QString& title, const QString& body, ToastCenter::Toast::Kind kind,
                       const std::optional<QString>& laneId);
    // The status notice of a changed record.
    void toast(const Delegation& delegation, const Delegation::Event& event);
    void finishStart(const StartRequest& request, Lane* lane, const QString& key,
                     const std::function<void(std::optional<Delegation>)>& completion);

    Delegation* find(const QString& id);
    void setBusy(const QString& id, const std::optional<QString>& text);
    void setError(const QString& text);
    bool applicationActive() const;
    static QString requestKey(const QString& laneId, const QString& itemId);

    const QString dataDir_;
    QList<Delegation> delegations_;
    QHash<QString, QString> busy_;
    QSet<QString> startingRequests_;
    QHash<QString, QString> requestErrors_;
    QSet<QString> handledItems_;
    // Messages for a worker whose turn was running, by delegation id.
    QHash<QString, QString> waitingPrompts_;
    // Review prompts for a reviewer whose turn was running, by delegation id.
    QHash<QString, QString> waitingReviews_;
    QPointer<LaneStore> store_;
    QPointer<CoreClient> client_;
    QMetaObject::Connection busConnection_;
    QString error_;
    // delegations.json was there but could not be read; it is moved to asidePath_ before the
    // first save.
    bool unreadableFile_ = false;
    QString asidePath_;
    // That file's size and time of change, told to the user once: a damaged file left as it
    // is is not told again at every launch.
    QString unreadableStamp_;
};
