#pragma once

// A chat's transcript as the display rows the views draw (tool runs grouped, thoughts
// live or finished, engine switches merged), kept in step with the chat by inserting,
// removing and changing rows, never by a reset while it is shown. It follows the chat's
// item changes: a streamed delta rebuilds only the row of its item, new items only the
// rows from the one before them. An answer's delta changes no row at all: the answer's
// growing text hands the delta to the views that show it, and only a delta that may add a
// delegation block rebuilds the row. It also carries what the rows read of the chat
// (running turn, retry and resend, connector names) and their actions, and, in a chat pane,
// the change card and time of each answer, changed only on the rows whose card or time
// changed.

#include <QAbstractListModel>
#include <QDateTime>
#include <QPointer>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include "chatpane/TranscriptTurnCache.h"
#include "chatstate/ThreadState.h"
#include "lanes/LaneStore.h"
#include "markdown/GrowingText.h"
#include "transcript/ToolGroupCalls.h"
#include "transcript/ToolOutputs.h"
#include "transcript/ToolPresentation.h"
#include "transcript/TranscriptBuilder.h"

class TranscriptRows : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(ThreadState* state READ state WRITE setState NOTIFY stateChanged)
    Q_PROPERTY(bool running READ running NOTIFY chatChanged)
    // The start of the running turn; undefined when not known.
    Q_PROPERTY(QVariant turnStartedAt READ turnStartedAt NOTIFY chatChanged)
    // What the engine said in passing during the running turn ("Reconnecting… 2/5"); empty otherwise.
    Q_PROPERTY(QString engineNotice READ engineNotice NOTIFY chatChanged)
    // The last answer may be retried now.
    Q_PROPERTY(bool retryAllowed READ retryAllowed NOTIFY chatChanged)
    // A failed message may be sent again now.
    Q_PROPERTY(bool sendAgainAllowed READ sendAgainAllowed NOTIFY chatChanged)
    // Connector slug → the connector's name, for the labels of connector tools; set by
    // whoever knows the connectors (this layer lies below them).
    Q_PROPERTY(QVariantMap connectors READ connectors WRITE setConnectors NOTIFY connectorsChanged)
    // The store that keeps the chat's lane, saved after a retry.
    Q_PROPERTY(LaneStore* laneStore READ laneStore WRITE setLaneStore NOTIFY laneStoreChanged)
    // The chat pane's change cards and answer times; none outside a chat pane.
    Q_PROPERTY(TranscriptTurnCache* turnCache READ turnCache WRITE setTurnCache NOTIFY turnCacheChanged)

public:
    enum Roles {
        RowIdRole = Qt::UserRole + 1,
        KindRole,
        TextRole,
        SecondsRole,
        LiveRole,
        EntriesRole,
        GroupRole,
        DeliveryRole,
        DeliveryTextRole,
        IsLastRole,
        BodyRole,
        // A note row's question to a named agent, when it is one.
        QuestionRole,
        // An answer's change card ({counted, summary}) and time; undefined when it has none.
        CardRole,
        TimestampRole,
        // An answer's text, for its views to follow as it grows; null for other rows.
        AnswerRole,
    };
    Q_ENUM(Roles)

    explicit TranscriptRows(QObject* parent = nullptr);

    ThreadState* state() const { return state_; }
    void setState(ThreadState* state);
    bool running() const;
    QVariant turnStartedAt() const;
    QString engineNotice() const;
    bool retryAllowed() const;
    bool sendAgainAllowed() const;
    QVariantMap connectors() const;
    void setConnectors(const QVariantMap& connectors);
    LaneStore* laneStore() const { return laneStore_; }
    void setLaneStore(LaneStore* store);
    TranscriptTurnCache* turnCache() const { return turnCache_; }
    void setTurnCache(TranscriptTurnCache* cache);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // Appends the text to the draft as a quote.
    Q_INVOKABLE void quote(const QString& text);
    // Sends the last user message again, with its files, and has the lanes saved.
    Q_INVOKABLE void retry();
    Q_INVOKABLE void sendAgain(const QString& rowId);
    // Clears the clipboard and puts the text on it.
    Q_INVOKABLE void copy(const QString& text) const;
    // The whole text of a row now, read from the chat; empty for an unknown row.
    Q_INVOKABLE QString rowText(const QString& rowId) const;
    // The row showing the first message of the lane's chat that holds `excerpt` (an excerpt of
    // the message search, its ellipses dropped); -1 for another chat or when none holds it.
    Q_INVOKABLE int rowHolding(const QString& laneId, const QString& excerpt) const;

signals:
    void stateChanged();
    void chatChanged();
    void connectorsChanged();
    void laneStoreChanged();
    void turnCacheChanged();

private:
    // A row with the items it shows and what the views read of the chat beside it.
    struct Entry {
        TranscriptBuilder::Row row;
        std::optional<ThreadState::Delivery> delivery;
        bool isLast = false;
        // A group with a call the running turn has not finished.
        bool live = false;
        qsizetype first = 0;
        qsizetype end = 0;
        // Whether the row looks the same (its items may have moved).
        bool looksLike(const Entry& other) const {
            return row == other.row && delivery == other.delivery && isLast == other.isLast && live == other.live;
        }
    };

    Entry entry(TranscriptBuilder::Span span) const;
    QList<Entry> entriesOf(qsizetype first, qsizetype end) const;
    // The row showing the item at `item`; rows cover the items in order.
    qsizetype rowOf(qsizetype item) const;
    // Rebuilds the rows from `row` to the end: the rows that stay at either end are changed
    // in place, the rest removed and inserted.
    void rebuildFrom(qsizetype row);
    void replace(qsizetype row, Entry entry);
    ToolGroupCalls::View callView() const;
    // The group's calls model, made on the first read.
    ToolGroupCalls* callsOf(const Entry& entry) const;
    // The answer's growing text, made on the first read.
    GrowingText* answerOf(const Entry& entry) const;
    // The text of an answer row, read from its item: the row's own copy is not brought up to
    // date while the answer streams.
    QString textOf(const Entry& entry) const;
    // Hands what was added to an answer's text from `from` on to its views; false when the
    // row is to be rebuilt instead.
    bool grow(qsizetype row, qsizetype from);
    // Brings the calls model of the group, when one was made, in step with its row.
    void updateCalls(const Entry& entry);
    void itemsInserted(int first);
    void textAppended(int item, qsizetype from);
    void itemsChanged(int first, int last, const QList<int>& roles);
    void statusChanged();
    void questionsChanged();
    // Moves the last-answer mark from the `previous` answer to the chat's last one.
    void markLast(const QString& previous);
    // Changes the `role` of the answer rows with these ids; the newest rows are looked at first.
    void answersChanged(const QStringList& ids, int role);
    void attach();

    QPointer<ThreadState> state_;
    QList<Entry> entries_;
    QString lastAnswer_;
    // The chat's questions as the rows last showed them.
    QMap<QString, AskNote> questions_;
    qsizetype switches_ = 0;
    ToolPresentation::Connectors connectors_;
    // Reading a row is const; classifying its calls' outputs once is not.
    mutable ToolOutputs outputs_;
    // The calls models of the groups read so far, by row id; made when a view first reads them.
    mutable QHash<QString, ToolGroupCalls*> groupCalls_;
    // The growing texts of the answers read so far, by row id.
    mutable QHash<QString, GrowingText*> answers_;
    // The item whose text grew, told just before the change of the item's text.
    struct Appended {
        int item = -1;
        qsizetype from = 0;
    } appended_;
    // The answer streamed last: how far its text was searched for a delegation block's mark,
    // and whether it holds one.
    struct Followed {
        QString id;
        qsizetype searched = 0;
        bool marked = false;
    } followed_;
    QPointer<LaneStore> laneStore_;
    QPointer<TranscriptTurnCache> turnCache_;
    QList<QMetaObject::Connection> connections_;
    QList<QMetaObject::Connection> cacheConnections_;
};
