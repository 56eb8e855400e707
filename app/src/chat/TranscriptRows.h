#pragma once

// A chat's transcript as the display rows the views draw (tool runs grouped, thoughts
// live or finished, engine switches merged), kept in step with the chat by inserting,
// removing and changing rows, never by a reset while it is shown. It also carries what
// the rows read of the chat (running turn, retry and resend) and their actions.

#include <QAbstractListModel>
#include <QDateTime>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

#include "chat/ThreadState.h"
#include "chat/TranscriptBuilder.h"

class TranscriptRows : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(ThreadState* state READ state WRITE setState NOTIFY stateChanged)
    Q_PROPERTY(bool running READ running NOTIFY chatChanged)
    // The start of the running turn; undefined when not known.
    Q_PROPERTY(QVariant turnStartedAt READ turnStartedAt NOTIFY chatChanged)
    // The last answer may be retried now.
    Q_PROPERTY(bool retryAllowed READ retryAllowed NOTIFY chatChanged)
    // A failed message may be sent again now.
    Q_PROPERTY(bool sendAgainAllowed READ sendAgainAllowed NOTIFY chatChanged)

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
    };
    Q_ENUM(Roles)

    explicit TranscriptRows(QObject* parent = nullptr);

    ThreadState* state() const { return state_; }
    void setState(ThreadState* state);
    bool running() const;
    QVariant turnStartedAt() const;
    bool retryAllowed() const;
    bool sendAgainAllowed() const;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // Appends the text to the draft as a quote.
    Q_INVOKABLE void quote(const QString& text);
    // Sends the last user message again, with its files.
    Q_INVOKABLE void retry();
    Q_INVOKABLE void sendAgain(const QString& rowId);
    // Clears the clipboard and puts the text on it.
    Q_INVOKABLE void copy(const QString& text) const;

signals:
    void stateChanged();
    void chatChanged();

private:
    // A row with what the views read of the chat beside it.
    struct Entry {
        TranscriptBuilder::Row row;
        std::optional<ThreadState::Delivery> delivery;
        bool isLast = false;
        bool running = false;
        bool operator==(const Entry&) const = default;
    };

    QList<Entry> build() const;
    void refresh();
    void attach();

    QPointer<ThreadState> state_;
    QList<Entry> entries_;
    QList<QMetaObject::Connection> connections_;
};
