#pragma once

#include <QObject>
#include <QPointer>
#include <QThreadPool>
#include <QtQml/qqmlregistration.h>
#include <functional>
#include <memory>

#include "usage/DictationAudio.h"

// Speech dictation into one text field, recognised on the device. One recording at a time in the
// whole application: starting one ends any other. The target field sets `onStart` (focus the
// field) and `onFinal` (insert the text with `insert`). Recording stops on `stop()`; recognition
// runs on a worker thread and the text arrives on the main thread. Main thread only.
class Dictation : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Each dictation target's owner creates its dictation")
    Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)
    Q_PROPERTY(bool recording READ recording NOTIFY busyChanged)
    Q_PROPERTY(QString hint READ hint NOTIFY hintChanged)
    Q_PROPERTY(QString unfinished READ unfinished NOTIFY hintChanged)
    Q_PROPERTY(bool focused READ focused NOTIFY focusedChanged)

public:
    enum class Phase { idle, listening, transcribing };

    explicit Dictation(QObject* parent = nullptr);
    ~Dictation() override;

    // The microphone unless a test feeds its own sound.
    void setAudioFactory(DictationAudioFactory factory) { audioFactory_ = std::move(factory); }

    Phase phase() const { return phase_; }
    // True while listening and while transcribing.
    bool busy() const { return phase_ != Phase::idle; }
    bool recording() const { return phase_ == Phase::listening; }
    // The guidance, progress or failure text; empty for none.
    QString hint() const { return hint_; }
    // After a failure, the words recognised before it (not inserted anywhere).
    QString unfinished() const { return unfinished_; }
    bool focused() const { return focused_; }

    std::function<void()> onStart;
    std::function<void(const QString& text)> onFinal;

    // Runs `onStart`, ends any other recording and records.
    Q_INVOKABLE void start();
    // Ends the recording and transcribes it.
    Q_INVOKABLE void stop();
    Q_INVOKABLE void toggle() { recording() ? stop() : start(); }
    // Push-to-talk keys held down and released: record only while the field has the focus.
    Q_INVOKABLE void holdKeys();
    Q_INVOKABLE void releaseKeys();
    void setFocused(bool focused);
    // Remembers the field's selection (the caret when both are equal) as the insertion point.
    Q_INVOKABLE void rememberSelection(int start, int end);
    // `into` with `text` at the remembered insertion point, replacing a selection, a space
    // between it and a word it would touch; at the end when no point is remembered or it lies
    // outside `into`.
    QString insert(const QString& text, const QString& into) const;
    static QString insert(const QString& text, const QString& into, int start, int end);
    // Ends a running recording or transcription without inserting, and forgets the target.
    void detach();

signals:
    void busyChanged();
    void hintChanged();
    void focusedChanged();

private:
    void setPhase(Phase phase, const QString& hint);
    void received(const QByteArray& pcm);
    void failed(const QString& message);
    void transcribe(const QString& failure);
    void finished(quint64 number, const QString& text, const QString& failure);

    DictationAudioFactory audioFactory_;
    std::unique_ptr<DictationAudio> audio_;
    QByteArray pcm_;
    Phase phase_ = Phase::idle;
    QString hint_;
    QString unfinished_;
    bool focused_ = false;
    bool heldKeys_ = false;
    int selectionStart_ = -1;
    int selectionEnd_ = -1;
    // Counts recordings; a transcription whose recording was detached or replaced is dropped.
    quint64 recordingNumber_ = 0;
    QThreadPool recognition_;
};
