#pragma once

// The view state of one chat lane on screen, behind ThreadView.qml: the composer with its
// suggestions, the approval banner's host, the other banners, the header and footer, the
// change cards' cache, and the pane's own flags (title editing, close confirmation, the
// Changes panel). Made by the host that shows the chat and discarded with the pane;
// showing or hiding the pane never starts or stops the chat's engine.

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>
#include <memory>

#include "chatpane/ApprovalHost.h"
#include "chatpane/ChatBanners.h"
#include "chatpane/ChatFooter.h"
#include "chatpane/ChatHeader.h"
#include "chatpane/Composer.h"
#include "chatpane/ComposerPanel.h"
#include "chatpane/QuestionNoteActions.h"
#include "chatpane/SuggestionModel.h"
#include "chatpane/TranscriptTurnCache.h"

class AgentStore;
class ConnectorStore;
class CoreClient;
class Lane;
class LaneStore;
class PromptStore;
class ThreadState;

class ChatPane : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The host that shows a chat makes its pane")
    Q_MOC_INCLUDE("connectors/ConnectorStore.h")
    Q_PROPERTY(Lane* lane READ lane CONSTANT)
    Q_PROPERTY(ThreadState* chat READ chat NOTIFY chatChanged)
    // The folder the chat works in; file suggestions are relative to it.
    Q_PROPERTY(QString folder READ folder NOTIFY chatChanged)
    Q_PROPERTY(ComposerPanel* composer READ composer CONSTANT)
    Q_PROPERTY(SuggestionModel* suggest READ suggest CONSTANT)
    Q_PROPERTY(ApprovalHost* approvals READ approvals CONSTANT)
    Q_PROPERTY(ChatBanners* banners READ banners CONSTANT)
    Q_PROPERTY(ChatHeader* header READ header CONSTANT)
    Q_PROPERTY(ChatFooter* footer READ footer CONSTANT)
    Q_PROPERTY(TranscriptTurnCache* turnCache READ turnCache CONSTANT)
    Q_PROPERTY(bool showHeader READ showHeader CONSTANT)
    Q_PROPERTY(bool editingTitle READ editingTitle WRITE setEditingTitle NOTIFY editingTitleChanged)
    Q_PROPERTY(bool confirmingClose READ confirmingClose WRITE setConfirmingClose NOTIFY confirmingCloseChanged)
    // The Changes panel beside the chat is shown; the host binds it to its own flag.
    Q_PROPERTY(bool showChanges READ showChanges WRITE setShowChanges NOTIFY showChangesChanged)
    // Connector slug → name, so the transcript labels connector tools by their connector's name.
    Q_PROPERTY(QVariantMap connectorNames READ connectorNames NOTIFY connectorNamesChanged)
    // The connector store, whose waiting calls of this chat its connector approval banner shows.
    Q_PROPERTY(ConnectorStore* connectorStore READ connectorStore CONSTANT)
    // The lane store's focused lane is this chat.
    Q_PROPERTY(bool focused READ focused NOTIFY focusedChanged)
    // The actions of the notes of questions to named agents.
    Q_PROPERTY(QuestionNoteActions* questions READ questions CONSTANT)

public:
    // `state` is the lane's chat now; when a restart gives the lane a new one, the pane follows.
    ChatPane(Lane& lane, std::shared_ptr<ThreadState> state, LaneStore& store, CoreClient& client, AgentStore& agents,
             PromptStore* prompts, ConnectorStore* connectors, bool showHeader, QObject* parent = nullptr);
    ~ChatPane() override;

    Lane* lane() const { return &lane_; }
    ThreadState* chat() const { return state_.get(); }
    QString folder() const;
    ComposerPanel* composer() const { return panel_.get(); }
    SuggestionModel* suggest() const { return suggest_.get(); }
    ApprovalHost* approvals() const { return approvals_.get(); }
    ChatBanners* banners() const { return banners_.get(); }
    ChatHeader* header() const { return header_.get(); }
    ChatFooter* footer() const { return footer_.get(); }
    TranscriptTurnCache* turnCache() const { return turnCache_.get(); }
    QuestionNoteActions* questions() const { return questions_.get(); }
    bool showHeader() const { return showHeader_; }
    bool editingTitle() const { return editingTitle_; }
    void setEditingTitle(bool editing);
    bool confirmingClose() const { return confirmingClose_; }
    void setConfirmingClose(bool confirming);
    bool showChanges() const { return showChanges_; }
    void setShowChanges(bool shown);
    QVariantMap connectorNames() const;
    ConnectorStore* connectorStore() const;
    bool focused() const;

    // The pane came on screen: the focused chat's composer takes the keyboard, and the
    // change cards are brought up to date.
    Q_INVOKABLE void shown();
    // "Close chat?" confirmed: the lane goes, and the pane with it.
    Q_INVOKABLE void closeChat();

signals:
    void chatChanged();
    void editingTitleChanged();
    void confirmingCloseChanged();
    void showChangesChanged();
    void connectorNamesChanged();
    void focusedChanged();

private:
    // Follows the lane's chat, which a restart replaces.
    void follow(std::shared_ptr<ThreadState> state);
    void focusComposerIfFocused();
    // Once the thread's update is complete: a send appends the message, then starts the
    // turn, and the cards must see both.
    void scheduleRefresh();
    void refreshTurnCache();

    Lane& lane_;
    LaneStore& store_;
    CoreClient& client_;
    QPointer<ConnectorStore> connectors_;
    const bool showHeader_;
    std::shared_ptr<ThreadState> state_;
    std::unique_ptr<SuggestionModel> suggest_;
    std::unique_ptr<Composer> composerState_;
    std::unique_ptr<ComposerPanel> panel_;
    std::unique_ptr<ApprovalHost> approvals_;
    std::unique_ptr<ChatBanners> banners_;
    std::unique_ptr<ChatHeader> header_;
    std::unique_ptr<ChatFooter> footer_;
    std::unique_ptr<TranscriptTurnCache> turnCache_;
    std::unique_ptr<QuestionNoteActions> questions_;
    QList<QMetaObject::Connection> stateConnections_;
    bool editingTitle_ = false;
    bool confirmingClose_ = false;
    bool showChanges_ = false;
    bool refreshScheduled_ = false;
};
