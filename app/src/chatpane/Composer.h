#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <memory>

#include "chatpane/SuggestionModel.h"

class AgentStore;
class CoreClient;
class Dictation;
class Lane;
class LaneStore;
class ThreadState;

// The input box of a chat: every message the user writes leaves through submit(), as a
// question to a named agent, one of the application's commands or a prompt for the
// chat's engine. The draft is never copied: it lives in the thread state.
class Composer : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool canSend READ canSend NOTIFY canSendChanged)
    Q_PROPERTY(bool movingToWorktree READ movingToWorktree NOTIFY movingToWorktreeChanged)
    Q_PROPERTY(bool focused READ focused WRITE setFocused NOTIFY focusedChanged)

public:
    Composer(std::shared_ptr<ThreadState> state, Lane& lane, SuggestionModel& suggest, LaneStore& store,
             CoreClient& client, AgentStore& agents, QObject* parent = nullptr);

    // The chat's thread state changes when the chat restarts.
    void setState(std::shared_ptr<ThreadState> state);
    const std::shared_ptr<ThreadState>& state() const { return state_; }
    // Sending waits while it is busy; none: no dictation.
    void setDictation(Dictation* dictation);

    Q_INVOKABLE void submit();
    // One of the application's commands; submit() passes only their names.
    void runAppCommand(const QString& name, const QString& arg);
    // Inserts a picked suggestion into the draft.
    void accept(const SuggestionModel::Suggestion& suggestion);
    bool canSend() const;
    // Asks the view for the open panel (attachmentsRequested); its choice comes back
    // through addAttachments().
    Q_INVOKABLE void pickAttachments();
    // The paths chosen in the open panel, in its order; duplicates stay.
    Q_INVOKABLE void addAttachments(const QStringList& paths);

    bool movingToWorktree() const { return movingToWorktree_; }
    bool focused() const { return focused_; }
    void setFocused(bool focused);

signals:
    void canSendChanged();
    void movingToWorktreeChanged();
    void focusedChanged();
    // Show an open panel for files and folders, several at once, starting in `folder`.
    void attachmentsRequested(const QUrl& folder);
    // The host's Changes panel toggle, where the host has one.
    void changesToggled();

private:
    bool startVetoed() const;
    bool dictationBusy() const;
    void setMovingToWorktree(bool moving);
    void switchModel(const QString& arg);
    // The draft without the typed "@" query and its "@".
    void dropMentionQuery();

    std::shared_ptr<ThreadState> state_;
    QList<QMetaObject::Connection> stateConnections_;
    Lane& lane_;
    SuggestionModel& suggest_;
    LaneStore& store_;
    CoreClient& client_;
    AgentStore& agents_;
    QPointer<Dictation> dictation_;
    bool movingToWorktree_ = false;
    bool focused_ = false;
};
