#pragma once

#include <QObject>
#include <QString>

class ThreadState;

// What a chat's engine said in passing while its turn runs (Codex retrying an unreachable service:
// "Reconnecting... 2/5"), shown on the chat's working line until the turn moves on: the engine's
// next event, or the end of the turn. Kept beside the chat as a child object of its state.
class EngineNotice : public QObject {
    Q_OBJECT

public:
    // The chat's notice, made on first use.
    static EngineNotice& of(ThreadState& chat);
    // The chat's notice when it has one.
    static EngineNotice* find(const ThreadState& chat);

    const QString& text() const { return text_; }
    // Shown only while the chat's turn runs.
    void show(const QString& text);
    void clear();

signals:
    void changed();

private:
    explicit EngineNotice(ThreadState& chat);

    ThreadState& chat_;
    QString text_;
};
