#pragma once

#include <QObject>
#include <QPointer>
#include <QQuickItem>
#include <QTimer>
#include <QtQml/qqmlregistration.h>
#include <functional>
#include <optional>

#include "dictation/DictationAudio.h"
#include "dictation/DictationKeys.h"
#include "dictation/DictationPress.h"

class DictationWorker;
class QThread;

// Speech dictation into one text field, recognised on the device. One dictation owns the
// microphone at a time in the whole application: starting one resets any other. The bound field
// (DictationTarget) sets `onStart` (focus the field) and `onFinal` (insert the text). Sound is
// captured and decoded on a worker thread; its partial and final texts come back to the main
// thread, where every member is used. Results of an ended capture are dropped through a token.
class Dictation : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Each dictation target's owner creates its dictation")
    Q_PROPERTY(QString state READ stateName NOTIFY changed)
    Q_PROPERTY(QString transcript READ transcript NOTIFY changed)
    Q_PROPERTY(bool requestingPermission READ requestingPermission NOTIFY changed)
    Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)
    Q_PROPERTY(bool listening READ listening NOTIFY changed)
    Q_PROPERTY(QString hint READ hint NOTIFY changed)
    // The transcript shown as unfinished text while a failure is shown.
    Q_PROPERTY(QString unfinished READ unfinished NOTIFY changed)

public:
    enum class State { unavailable, idle, listening, transcribing };
    struct Range {
        int start = 0;
        int end = 0;
        bool operator==(const Range&) const = default;
    };
    // Where a final text goes in a field's text and what the text becomes.
    struct Placement {
        QString text;
        Range replaced;
        QString piece;
        bool operator==(const Placement&) const = default;
    };

    // `finishWait`: how long a stopped capture waits for its final text.
    explicit Dictation(std::chrono::milliseconds finishWait = std::chrono::seconds(12), QObject* parent = nullptr);
    ~Dictation() override;

    // The default input unless a test feeds its own sound; called on the worker thread.
    void setAudioFactory(DictationAudioFactory factory);

    State state() const { return state_; }
    QString stateName() const;
    QString transcript() const { return transcript_; }
    bool requestingPermission() const { return requestingPermission_; }
    bool busy() const { return requestingPermission_ || state_ == State::listening || state_ == State::transcribing; }
    bool listening() const { return state_ == State::listening; }
    // Guidance, progress or the failure; empty for none.
    QString hint() const;
    QString unfinished() const { return state_ == State::unavailable ? transcript_ : QString(); }

    std::function<void()> onStart;
    std::function<void(const QString& text)> onFinal;

    Q_INVOKABLE void start();
    Q_INVOKABLE void stop();
    // The microphone button, fed the event times in milliseconds: a press toggles, a press held
    // at least 0.25 s is push-to-talk, and activations in the 0.2 s after a release are ignored.
    Q_INVOKABLE void buttonPressed(double now);
    Q_INVOKABLE void buttonReleased(double now);
    Q_INVOKABLE void buttonActivated(double now);

    // The bound field gained or lost the keyboard focus; push-to-talk keys are watched meanwhile.
    void setFocused(bool focused);
    bool fieldFocused() const { return fieldFocused_; }
    // The field's editor: push-to-talk only while it has the focus in the window a key belongs to.
    void setEditor(QQuickItem* editor);
    QQuickItem* editor() const { return editor_; }
    // The remembered insertion point (UTF-16 positions); none: the end of the text.
    std::optional<Range> insertionRange() const { return insertionRange_; }
    void setInsertionRange(std::optional<Range> range) { insertionRange_ = range; }
    // Remembers the editor's selection while it has the focus.
    void captureEditor();
    // Where `text` goes into `current` at `range` (none: the end), with a blank between it and a
    // word it would touch; none when the range lies outside `current`.
    static std::optional<Placement> place(const QString& text, const QString& current, std::optional<Range> range);
    // The final text could not be inserted: shown as unfinished, with why.
    void insertionFailed(const QString& text);
    // Continues after an insertion that ended at `end`.
    void inserted(int end) { insertionRange_ = Range{end, end}; }
    // Unbinds the field: ends any capture without inserting and forgets the callbacks.
    void detach();

    // The recognition language: the stored choice, or the user's locale when none is stored.
    static QString locale();
    // The user's locale as a language; the C and POSIX locales of servers and containers read as
    // US English.
    static QString systemLocale();
    // Why dictation cannot run with the chosen language among the models under `modelRoot`;
    // empty when it can.
    static QString unavailableReason(const QString& modelRoot = defaultModelRoot());
    static QString defaultModelRoot();
    // The Part's texts, shared with the views.
    static QString readyGuidance();

signals:
    void changed();
    void busyChanged();

private:
    void setState(State state, const QString& failure = {});
    void setTranscript(const QString& transcript);
    void setRequestingPermission(bool requesting);
    void permissionStep(quint64 token);
    void beginRecognition(quint64 token);
    void partial(quint64 token, const QString& text);
    void final(quint64 token, const QString& text);
    void failed(quint64 token, const QString& text);
    void finish();
    void cleanup();
    // Ends listening and waits for the final text; push-to-talk keys stay as they are.
    void endCapture();
    void act(DictationPress::Action action);
    void key(DictationKeys::Action action);
    void notify(bool wasBusy);

    DictationAudioFactory audioFactory_;
    // The sound comes from the default input, which may be missing.
    bool microphone_ = true;
    State state_ = State::idle;
    QString failure_;
    QString transcript_;
    QString guidance_;
    bool requestingPermission_ = false;
    bool captureRequested_ = false;
    bool fieldFocused_ = false;
    quint64 token_ = 1;
    QTimer finishTimeout_;
    QPointer<QQuickItem> editor_;
    std::optional<Range> insertionRange_;
    DictationPress press_;
    DictationKeys keys_;
    QThread* thread_;
    DictationWorker* worker_;
};
