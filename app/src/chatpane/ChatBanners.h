#pragma once

// The banners of a chat pane that ask the user for something besides approvals: the
// engine is not signed in, the engine exited (with its error output on demand), or a
// permission mode needs a new engine process. Each follows its condition; none can be
// dismissed, only answered. The approval banner's side is ApprovalHost.

#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

class CoreClient;
class Lane;
class LaneStore;
class ThreadState;

class ChatBanners : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Each chat pane makes its own")
    Q_PROPERTY(bool signedOut READ signedOut NOTIFY changed)
    Q_PROPERTY(QString signedOutText READ signedOutText NOTIFY changed)
    // Inline markdown: the engine's sign-in commands as code.
    Q_PROPERTY(QString signInHint READ signInHint NOTIFY changed)
    Q_PROPERTY(bool exited READ exited NOTIFY changed)
    Q_PROPERTY(QString exitText READ exitText NOTIFY changed)
    Q_PROPERTY(bool showingExitDetails READ showingExitDetails WRITE setShowingExitDetails NOTIFY changed)
    Q_PROPERTY(QString exitDetails READ exitDetails NOTIFY changed)
    Q_PROPERTY(bool modeRestart READ modeRestart NOTIFY changed)
    Q_PROPERTY(QString modeRestartText READ modeRestartText NOTIFY changed)
    Q_PROPERTY(QString modeRestartButton READ modeRestartButton NOTIFY changed)
    // A banner stands right above the composer.
    Q_PROPERTY(bool attached READ attached NOTIFY changed)

public:
    ChatBanners(Lane& lane, LaneStore& store, CoreClient& client, QObject* parent = nullptr);

    // The chat's state; it changes when the chat restarts.
    void setState(ThreadState* state);

    bool signedOut() const;
    QString signedOutText() const;
    QString signInHint() const;
    bool exited() const;
    QString exitText() const;
    bool showingExitDetails() const { return showingExitDetails_; }
    void setShowingExitDetails(bool shown);
    QString exitDetails() const;
    bool modeRestart() const;
    QString modeRestartText() const;
    QString modeRestartButton() const;
    bool attached() const;

    // Opens the engine's own command-line tool in a terminal in the chat's folder, to sign in there.
    Q_INVOKABLE void openSignInTerminal();
    // Probes the sign-in again, then restarts the chat as it was.
    Q_INVOKABLE void restartSignedOut();
    // Restarts the exited chat as it was.
    Q_INVOKABLE void restartExited();
    // Restarts the chat in the permission mode the engine could not take while running.
    Q_INVOKABLE void restartWithMode();

signals:
    void changed();

private:
    Lane& lane_;
    LaneStore& store_;
    CoreClient& client_;
    QPointer<ThreadState> state_;
    QList<QMetaObject::Connection> stateConnections_;
    bool showingExitDetails_ = false;
};
