#pragma once

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>
#include <optional>

#include "chatstate/ThreadState.h"

class Lane;
class TerminalPaneModel;

// What the status views of a lane show (the dot, the caption, a terminal's label and the
// engine tile's icon), read from the lane it is given and renewed whenever the lane, its chat
// or its terminal changes. It keeps no state of its own.
class LaneStatus : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(Lane* lane READ lane WRITE setLane NOTIFY laneChanged)
    // "thread", "terminal", "files", "browser", or "" without a lane.
    Q_PROPERTY(QString kind READ kind NOTIFY changed)
    // The dot's colour as a theme member: "textMuted", "accent", "working", "danger", "neutral".
    Q_PROPERTY(QString dotTone READ dotTone NOTIFY changed)
    Q_PROPERTY(bool dotPulses READ dotPulses NOTIFY changed)
    // The chat's caption without the elapsed time: "Needs you", "Starting…", "Working",
    // "Exited", "elapsed" (the view shows the time since `lastTurnEndedAt`) or "".
    Q_PROPERTY(QString caption READ caption NOTIFY changed)
    Q_PROPERTY(QString captionTone READ captionTone NOTIFY changed)
    Q_PROPERTY(QDateTime lastTurnEndedAt READ lastTurnEndedAt NOTIFY changed)
    Q_PROPERTY(QString terminalLabel READ terminalLabel NOTIFY changed)
    Q_PROPERTY(bool terminalFailed READ terminalFailed NOTIFY changed)
    Q_PROPERTY(QString terminalHelp READ terminalHelp NOTIFY changed)
    // Whether the chat list shows the chat's activity dot over its tile.
    Q_PROPERTY(bool active READ active NOTIFY changed)

public:
    explicit LaneStatus(QObject* parent = nullptr);

    Lane* lane() const { return lane_; }
    void setLane(Lane* lane);

    QString kind() const;
    QString dotTone() const;
    bool dotPulses() const;
    QString caption() const;
    QString captionTone() const;
    QDateTime lastTurnEndedAt() const;
    QString terminalLabel() const;
    bool terminalFailed() const;
    QString terminalHelp() const;
    bool active() const;

    // The chat rules, over what they read of the chat.
    struct ChatFacts {
        ThreadState::ProcessState::Kind process = ThreadState::ProcessState::dormant;
        ThreadState::Status::Kind status = ThreadState::Status::idle;
        bool waitingForApproval = false;
        bool turnEnded = false;
    };
    static ChatFacts facts(const ThreadState& state);
    static QString dotTone(const ChatFacts& facts);
    static bool dotPulses(const ChatFacts& facts);
    static QString caption(const ChatFacts& facts);
    static QString captionTone(const ChatFacts& facts);
    // The chat list's activity dot over the tile of an unarchived chat.
    static bool active(const ChatFacts& facts);
    // The terminal rules, over the pane's state.
    struct TerminalFacts {
        std::optional<QString> startError;
        std::optional<QString> handbackError;
        std::optional<qint32> exitCode;
        std::optional<qint32> agentExitCode;
        bool isShell = false;
        bool hasEngine = false;
    };
    static TerminalFacts facts(const TerminalPaneModel& model);
    static QString terminalLabel(const TerminalFacts& facts);
    static bool terminalFailed(const TerminalFacts& facts);
    static QString terminalHelp(const TerminalFacts& facts);

    // The time since a turn ended, in whole seconds: "45s", "12m", "2h 5m"; "now" for a time
    // in the future.
    Q_INVOKABLE static QString elapsed(qint64 seconds);
    Q_INVOKABLE static QString elapsedSince(const QDateTime& since, const QDateTime& now);
    // The icon of an engine by its case name ("claudeCode", …, "other").
    Q_INVOKABLE static QString engineSymbol(const QString& engineCase);
    // The engine's case name, as the engine tile takes it.
    static QString engineCase(const Engine& engine);

signals:
    void laneChanged();
    void changed();

private:
    void watch();

    QPointer<Lane> lane_;
    std::shared_ptr<ThreadState> thread_;
    std::shared_ptr<TerminalPaneModel> terminal_;
    QList<QMetaObject::Connection> connections_;
};
