#pragma once

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QUrl>
#include <QtQml/qqmlregistration.h>
#include <memory>

#include "chatpane/Composer.h"
#include "chatpane/ComposerPills.h"
#include "chatpane/SuggestionModel.h"
#include "chatstate/ThreadState.h"

class AgentStore;
class Dictation;
class DictationTarget;
class PromptStore;

// What the composer's panel shows of its chat beyond the draft (placeholder, starting
// notice, send or stop, the pills), and what it does: the keys of the editor, the draft
// as the user types it, attachments removed, dropped or chosen, stopping a
// running turn, and keeping the suggestions in step with the draft.
class ComposerPanel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The chat pane makes its composer")
    Q_MOC_INCLUDE("dictation/Dictation.h")
    Q_MOC_INCLUDE("dictation/DictationTarget.h")
    Q_PROPERTY(ThreadState* chat READ chat NOTIFY chatChanged)
    Q_PROPERTY(Composer* composer READ composer CONSTANT)
    Q_PROPERTY(SuggestionModel* suggest READ suggest CONSTANT)
    Q_PROPERTY(ComposerPills* pills READ pills CONSTANT)
    Q_PROPERTY(QString laneId READ laneId CONSTANT)
    Q_PROPERTY(QString placeholder READ placeholder NOTIFY changed)
    // Empty unless the engine process is starting.
    Q_PROPERTY(QString startingNotice READ startingNotice NOTIFY changed)
    // A turn runs: the stop button replaces the send button.
    Q_PROPERTY(bool running READ running NOTIFY changed)
    // The composer's own dictation into the draft, and its binding of the editor.
    Q_PROPERTY(Dictation* dictation READ dictation CONSTANT)
    Q_PROPERTY(DictationTarget* dictationTarget READ dictationTarget CONSTANT)

public:
    ComposerPanel(Composer& composer, std::shared_ptr<ThreadState> state, Lane& lane, SuggestionModel& suggest,
                  LaneStore& store, CoreClient& client, AgentStore& agents, PromptStore* prompts,
                  QObject* parent = nullptr);
    ~ComposerPanel() override;

    // The chat's thread state changes when the chat restarts.
    void setState(std::shared_ptr<ThreadState> state);

    ThreadState* chat() const { return state_.get(); }
    Composer* composer() const { return &composer_; }
    SuggestionModel* suggest() const { return &suggest_; }
    ComposerPills* pills() const { return pills_; }
    Dictation* dictation() const { return dictation_.get(); }
    DictationTarget* dictationTarget() const { return dictationTarget_.get(); }
    QString laneId() const { return lane_.id(); }
    QString placeholder() const;
    QString startingNotice() const;
    bool running() const;

    // A key pressed in the editor; true when it is consumed.
    Q_INVOKABLE bool key(int key, int modifiers, bool autoRepeat);
    // The editor wrote `text`: it becomes the draft, and when it changed while the editor
    // has focus, the lane store hears of the edit.
    Q_INVOKABLE void edit(const QString& text);
    // Removes every attachment equal to `path`.
    Q_INVOKABLE void removeAttachment(const QString& path);
    // Attaches the file paths of dropped or chosen addresses, in order, duplicates too;
    // other addresses are skipped.
    Q_INVOKABLE void attach(const QList<QUrl>& urls);
    // Asks the chat's live engine thread to stop its turn; a failure is ignored.
    Q_INVOKABLE void stop();

signals:
    void chatChanged();
    void changed();

private:
    void updateSuggestions();
    void removeLastAttachment();

    Composer& composer_;
    std::shared_ptr<ThreadState> state_;
    Lane& lane_;
    SuggestionModel& suggest_;
    LaneStore& store_;
    AgentStore& agents_;
    ComposerPills* pills_;
    QList<QMetaObject::Connection> stateConnections_;
    std::unique_ptr<Dictation> dictation_;
    // Declared after the dictation: it detaches from it when the composer goes.
    std::unique_ptr<DictationTarget> dictationTarget_;
};
