#pragma once

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

#include "agents/AgentQuestions.h"
#include "agents/AskJournal.h"
#include "agents/AskNote.h"
#include "foundation/Clock.h"

class AgentStore;
class CoreClient;
class Lane;
class LaneStore;
class ThreadState;
class WholeFileWriter;

// The question service: a chat asks a named agent one question, which runs in an agent chat of
// its own; the agent's first finished turn is the answer. It goes back to the asker (an engine's
// tool call) and stands as a note under the question in the asking chat; every question is a
// record of the journal asks.json, so the notes come back after a restart. The lane store owns
// the one service; the parts that work on chats and lanes are in the lanes folder
// (lanes/AskService*.cpp). Main thread only; the journal is written on a thread of its own.
class AskService : public QObject, public AgentQuestions {
    Q_OBJECT

public:
    using Note = AskNote;
    using Record = AskRecord;

    // `dataDir` holds asks.json; none keeps the journal in memory only.
    explicit AskService(QString dataDir = {}, Clock& clock = Clock::system(), QObject* parent = nullptr);
    ~AskService() override;

    // Wires the service to the agents, the lanes and the core once the lanes are being restored:
    // restores the journal (questions still going when the application closed end as
    // cancelled), shows each record in its asking chat as that chat comes back, sends queued
    // questions when the agents are no longer paused, and forgets the questions of a removed
    // asking chat. Whoever starts the application's background work calls it once; later calls
    // change nothing. Until then a question fails as if its chat were gone.
    void attach(AgentStore* agents, LaneStore* store, CoreClient* client);

    std::optional<QString> ask(const QString& agent, const QString& question, Lane& from,
                               const std::optional<QString>& userMessage, const QStringList& attachments,
                               std::function<bool()> valid, std::function<void(Reply)> completion) override;
    // Ends a question: the note takes the state and the masked text, the journal is written and
    // the asker told; with `interrupt`, the agent chat's running turn is interrupted.
    void finish(const QString& id, Note::State state, const QString& text, bool interrupt);
    // Whether the question is still going (asked, not ended).
    bool hasRequest(const QString& id) const { return requests_.contains(id); }
    // The note's Cancel: ends a question still going as cancelled; nothing for one that ended.
    void cancel(const QString& id);

    // Routes a chat message that mentions a named agent with "@" to that agent, taking
    // the chat's draft and attachments along; false, changing nothing, when it names none.
    virtual bool sendMention(const QString& text, Lane& lane);
    // The text with code blanked character for character, so "@" inside code is no
    // mention: a run of backticks opens a region that the next run of the same length
    // closes, a run of three or more tildes likewise; every run of backticks or tildes
    // (also one of one or two tildes) and everything inside a region become spaces, line
    // breaks inside it line feeds. Same length as the text.
    static QString prose(const QString& text);

    // Every question known, oldest first: what the journal holds.
    const QList<Record>& records() const { return records_; }
    // "<record id>-question" of every record.
    QSet<QString> questionIds() const;
    QString journalPath() const;
    // Returns once every journal write asked so far is on disk or has failed; also at quit.
    void flushJournal();

signals:
    // A question ended (its note is final).
    void finished(const QString& id);

private:
    struct Request {
        QString sourceId;
        // The asking chat's thread when asked: a restart makes another.
        QString sourceThreadId;
        QString question;
        QStringList attachments;
        QString prompt;
        std::function<bool()> valid;
        std::function<void(Reply)> completion;
        // Set when the agent chat starts.
        std::optional<QDateTime> deadline;
        std::optional<QString> targetThreadId;
    };

    Record* record(const QString& id);
    // Why the chat may not ask now: it answers a chain of questions too deep, or has too many
    // of its own open; none when it may.
    std::optional<QString> questionBound(const QString& chatId) const;
    // The chat lane with that id (archived ones too); null for none or a pane.
    Lane* chatLane(const QString& laneId) const;
    bool askingChatPresent(const Request& request) const;
    void flush();
    void tick();
    void completed(const QString& id, const QString& threadId);
    // Starts the agent chat of a queued question; the failure text, or none once it runs.
    std::optional<QString> start(const QString& id, Request& request, Record& record);
    void stopTimerWhenIdle();
    void removeAskingChat(const QString& laneId);

    // The journal and the items in the asking chats (lanes/AskServiceJournal.cpp).
    void restore();
    void publish(const QString& id);
    // Shows the record in its asking chat: its question item, then its note.
    void apply(const Record& record, ThreadState& chat, const QSet<QString>& questionIds);
    void applyAll();
    void saveJournal();
    void reportError(const QString& title, const QString& text) const;

    QString dataDir_;
    Clock& clock_;
    QPointer<AgentStore> agents_;
    QPointer<LaneStore> store_;
    QPointer<CoreClient> client_;
    QList<QMetaObject::Connection> subscriptions_;
    QHash<QString, Request> requests_;
    QHash<QString, QMetaObject::Connection> turns_;
    QList<Record> records_;
    QStringList queue_;
    std::unique_ptr<Clock::Repeat> timer_;
    bool applyPending_ = false;
    // asks.json could not be read: it is moved aside before the first write.
    bool journalUnreadable_ = false;
    // Made at the first write; last member, so its thread ends before the rest goes.
    std::unique_ptr<WholeFileWriter> journalWriter_;
};
