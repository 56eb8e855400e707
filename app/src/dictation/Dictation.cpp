/*
 * Runs one dictation at a time on the main thread, while audio and recognition work on a separate
 * worker thread. start() leads through permissionStep() to beginRecognition(); partial results
 * update the transcript, endCapture() asks the worker for the last result, and finish() hands the
 * text to onFinal. Each attempt has a number in token_, and reports or queued steps carrying an
 * older one are ignored. cleanup() ends an attempt by advancing that number, but leaves the
 * visible state to its caller.
 */
#include "dictation/Dictation.h"

#include <QAudioDevice>
#include <QGuiApplication>
#include <QMediaDevices>
#include <QQuickItem>
#include <QQuickWindow>
#include <QThread>

#include "dictation/DictationWorker.h"
#include "dictation/MicrophoneAudio.h"
#include "dictation/SpeechRecognizer.h"
#include "foundation/UserDefaults.h"

namespace {

// The dictation that owns the microphone.
QPointer<Dictation>& activeDictation() {
    // A QPointer turns null by itself when the dictation it points to is destroyed.
    static QPointer<Dictation> active;
    return active;
}

const QString noMicrophone = QStringLiteral("No microphone is available. Connect a microphone and try again.");

}  // namespace

Dictation::Dictation(std::chrono::milliseconds finishWait, QObject* parent)
    : QObject(parent), thread_(new QThread(this)) {
    finishTimeout_.setSingleShot(true);
    finishTimeout_.setInterval(finishWait);
    connect(&finishTimeout_, &QTimer::timeout, this, [this] {
        // Cleaning up first makes the token stale, so a result that arrives after the timeout
        // can't overwrite the failure.
        cleanup();
        setState(State::unavailable, QStringLiteral("Dictation could not finish. Please try again."));
    });
    // Reports come from the worker thread as plain values and are handled here on the main thread.
    const auto onMain = [this](void (Dictation::*handler)(quint64, const QString&)) {
        return [this, handler](quint64 token, const QString& text) {
            QMetaObject::invokeMethod(
                this, [this, handler, token, text] { (this->*handler)(token, text); }, Qt::QueuedConnection);
        };
    };
    worker_ = new DictationWorker({onMain(&Dictation::partial), onMain(&Dictation::final), onMain(&Dictation::failed)});
    worker_->moveToThread(thread_);
    // The worker goes on its own thread, the last thing that thread runs.
    connect(thread_, &QThread::finished, worker_, [worker = worker_] { delete worker; }, Qt::DirectConnection);
    setAudioFactory({});
    // Keys count only while the field is focused in the active application and the event goes to
    // the editor's own window.
    keys_.applies = [this](QObject* receiver) {
        return fieldFocused_ && editor_ && QGuiApplication::applicationState() == Qt::ApplicationActive &&
               receiver == editor_->window() && editor_->hasActiveFocus();
    };
    keys_.act = [this](DictationKeys::Action action) { key(action); };
}

// A running thread deletes the worker through its finished signal, and wait() makes sure this has
// happened before the members the worker reports to go away. A thread that was never started sends
// no such signal, so the worker is deleted here.
Dictation::~Dictation() {
    keys_.watch(false);
    if (activeDictation() == this) activeDictation() = nullptr;
    if (thread_->isRunning()) {
        thread_->quit();
        thread_->wait();
    } else {
        delete worker_;
    }
}

void Dictation::setAudioFactory(DictationAudioFactory factory) {
    // Must be read before the factory is moved from. An empty factory means the real microphone,
    // and only then does beginRecognition() look for an input device.
    microphone_ = !factory;
    audioFactory_ = factory ? std::move(factory) : [] { return std::make_unique<MicrophoneAudio>(); };
}

QString Dictation::stateName() const {
    switch (state_) {
        case State::unavailable: return QStringLiteral("unavailable");
        case State::idle: return QStringLiteral("idle");
        case State::listening: return QStringLiteral("listening");
        case State::transcribing: return QStringLiteral("transcribing");
    }
    return {};
}

QString Dictation::hint() const {
    // Comes before the state, since start() has already set the state to idle while the permission
    // step is pending.
    if (requestingPermission_) return QStringLiteral("Allow microphone and speech access to dictate.");
    switch (state_) {
        case State::listening: return transcript_.isEmpty() ? QStringLiteral("Listening…") : transcript_;
        case State::transcribing:
            return transcript_.isEmpty() ? QStringLiteral("Transcribing…") : transcript_ + QStringLiteral(" …");
        case State::idle: return guidance_;
        case State::unavailable: return failure_;
    }
    return {};
}

QString Dictation::readyGuidance() {
    return QStringLiteral("Ready to dictate. Hold Alt+Shift+Space or press the microphone.");
}

// The caller reads busy() before it changes anything and passes it in; otherwise the change
// couldn't be detected here.
void Dictation::notify(bool wasBusy) {
    emit changed();
    if (wasBusy != busy()) emit busyChanged();
}

void Dictation::setState(State state, const QString& failure) {
    if (state == state_ && failure == failure_) return;
    const bool wasBusy = busy();
    state_ = state;
    // A failure text lives only as long as the unavailable state, so leaving that state clears it.
    failure_ = state == State::unavailable ? failure : QString();
    notify(wasBusy);
}

void Dictation::setTranscript(const QString& transcript) {
    if (transcript == transcript_) return;
    transcript_ = transcript;
    notify(busy());
}

void Dictation::setRequestingPermission(bool requesting) {
    if (requesting == requestingPermission_) return;
    const bool wasBusy = busy();
    requestingPermission_ = requesting;
    notify(wasBusy);
}

void Dictation::start() {
    if (busy()) return;
    // The microphone has one owner: a dictation still active elsewhere is cancelled and its
    // transcript dropped, without reaching its onFinal.
    if (Dictation* other = activeDictation()) {
        other->cleanup();
        other->setTranscript({});
        other->setState(State::idle);
    }
    activeDictation() = this;
    const quint64 token = ++token_;
    transcript_.clear();
    guidance_.clear();
    // Stays true unless stop() comes before the permission step has run; that step reads it to
    // decide whether to listen at all.
    captureRequested_ = true;
    setState(State::idle);
    // setState() stays silent when the state was idle already, yet the transcript and guidance
    // were cleared directly above.
    emit changed();
    if (onStart) onStart();
    setRequestingPermission(true);
    // Outside a sandbox no per-application microphone or speech permission exists: the step keeps
    // one turn of the event loop, so a stop() right after start() acts as it would during a prompt.
    QMetaObject::invokeMethod(this, [this, token] { permissionStep(token); }, Qt::QueuedConnection);
}

// Ends in one of three ways: unavailable with a reason, listening, or back to idle with a guidance
// text when capture was stopped in the meantime.
void Dictation::permissionStep(quint64 token) {
    if (token != token_) return;
    captureEditor();
    // Told together with the step's outcome, so the hint goes straight on to it.
    requestingPermission_ = false;
    if (const QString reason = unavailableReason(); !reason.isEmpty()) {
        cleanup();
        setState(State::unavailable, reason);
    } else if (captureRequested_) {
        beginRecognition(token);
    } else {
        cleanup();
        guidance_ = readyGuidance();
    }
    emit changed();
    // The permission flag was cleared without its setter, so the end of the busy phase has to be
    // announced here.
    if (!busy()) emit busyChanged();
}

void Dictation::beginRecognition(quint64 token) {
    if (microphone_ && QMediaDevices::audioInputs().isEmpty()) {
        cleanup();
        setState(State::unavailable, noMicrophone);
        return;
    }
    // The thread starts with the first dictation and keeps running between attempts until the
    // destructor.
    if (!thread_->isRunning()) thread_->start();
    const QString localeId = locale();
    // The call runs on the worker's thread, so it carries copies of the token, locale and factory
    // instead of reading members there.
    QMetaObject::invokeMethod(worker_, [worker = worker_, token, localeId, factory = audioFactory_] {
        worker->begin(token, localeId, factory);
    });
    setState(State::listening);
}

void Dictation::partial(quint64 token, const QString& text) {
    if (token != token_ || !text.size()) return;
    setTranscript(text);
}

void Dictation::final(quint64 token, const QString& text) {
    if (token != token_) return;
    // An empty final result keeps the last partial text, which finish() then delivers.
    if (!text.isEmpty()) setTranscript(text);
    finish();
}

void Dictation::failed(quint64 token, const QString& text) {
    if (token != token_) return;
    cleanup();
    setState(State::unavailable, text);
}

void Dictation::stop() {
    keys_.release();
    endCapture();
}

// During the permission step this only withdraws the request, and permissionStep() does the rest.
// While listening it moves to transcribing and starts the timeout that bounds the wait for the
// final result. In other states it does nothing, so repeated calls are harmless.
void Dictation::endCapture() {
    if (requestingPermission_) {
        captureRequested_ = false;
        return;
    }
    if (state_ != State::listening) return;
    setState(State::transcribing);
    QMetaObject::invokeMethod(worker_, [worker = worker_, token = token_] { worker->end(token); });
    finishTimeout_.start();
}

void Dictation::finish() {
    // Taken before the transcript is cleared. The callback comes last, when the state is idle
    // again, so it may start another dictation.
    const QString text = transcript_.trimmed();
    cleanup();
    transcript_.clear();
    setState(State::idle);
    emit changed();
    if (!text.isEmpty() && onFinal) onFinal(text);
}

void Dictation::cleanup() {
    // Advanced first, so whatever the worker has already queued for the main thread is stale from
    // here on.
    ++token_;
    captureRequested_ = false;
    setRequestingPermission(false);
    finishTimeout_.stop();
    if (thread_->isRunning()) QMetaObject::invokeMethod(worker_, [worker = worker_] { worker->cancel(); });
    if (activeDictation() == this) activeDictation() = nullptr;
}

void Dictation::act(DictationPress::Action action) {
    if (action == DictationPress::Action::start) start();
    if (action == DictationPress::Action::stop) stop();
}

void Dictation::buttonPressed(double now) { act(press_.pressed(now, busy())); }
void Dictation::buttonReleased(double now) { act(press_.released(now)); }
void Dictation::buttonActivated(double now) { act(press_.activated(now, busy())); }

void Dictation::key(DictationKeys::Action action) {
    if (action == DictationKeys::Action::startAndConsume) {
        start();
        return;
    }
    // A modifier let go first: the chord stays held until Space goes up, whose release is consumed.
    endCapture();
}

void Dictation::setFocused(bool focused) {
    fieldFocused_ = focused;
    if (!focused) {
        keys_.watch(false);
        keys_.release();
        stop();
        return;
    }
    // Waits one turn of the event loop, because captureEditor() ignores an editor that doesn't
    // have active focus yet.
    QMetaObject::invokeMethod(this, [this] { captureEditor(); }, Qt::QueuedConnection);
    keys_.watch(true);
}

void Dictation::setEditor(QQuickItem* editor) { editor_ = editor; }

void Dictation::captureEditor() {
    // Without a focused editor the range captured earlier stays as it is.
    if (!fieldFocused_ || !editor_ || !editor_->hasActiveFocus()) return;
    const int start = editor_->property("selectionStart").toInt();
    const int end = editor_->property("selectionEnd").toInt();
    insertionRange_ = Range{start, end};
}

// Replaces the range with the text, or appends when there is no range, and adds spaces where words
// would touch. "there" at 2–2 in "Hi, Bob" gives "Hi there, Bob": a space before it, none ahead of
// the comma. A range that no longer fits the current text gives no placement.
std::optional<Dictation::Placement> Dictation::place(const QString& text, const QString& current,
                                                     std::optional<Range> range) {
    const Range at = range.value_or(Range{int(current.size()), int(current.size())});
    if (at.start < 0 || at.end < at.start || at.end > current.size()) return std::nullopt;
    const QString before = current.left(at.start);
    const QString after = current.mid(at.end);
    const bool leading = !before.isEmpty() && !before.back().isSpace();
    const bool trailing = !after.isEmpty() && !after.front().isSpace() && !after.front().isPunct();
    const QString piece =
        (leading ? QStringLiteral(" ") : QString()) + text + (trailing ? QStringLiteral(" ") : QString());
    return Placement{before + piece + after, at, piece};
}

void Dictation::insertionFailed(const QString& text) {
    // finish() has cleared the transcript by the time it hands over the text, so the text is put
    // back here.
    transcript_ = text;
    setState(State::unavailable, QStringLiteral("The insertion point changed. Please dictate again."));
    emit changed();
}

void Dictation::detach() {
    setFocused(false);
    // Losing focus doesn't end a transcription already under way; this abandons it, so no late
    // result arrives after the callbacks are gone.
    cleanup();
    transcript_.clear();
    setState(State::idle);
    emit changed();
    onStart = nullptr;
    onFinal = nullptr;
    editor_ = nullptr;
}

QString Dictation::locale() {
    const QString stored = UserDefaults::textValue(QStringLiteral("qv.dictationLocale"), QString());
    return stored.isEmpty() ? systemLocale() : stored;
}

QString Dictation::systemLocale() {
    const QLocale system = QLocale::system();
    // The C locale names no language to recognize, so US English stands in.
    return system.language() == QLocale::C ? QStringLiteral("en_US") : system.name();
}

QString Dictation::defaultModelRoot() { return SpeechRecognizer::modelRoot(); }

// An empty result means dictation can run. The locale must equal a listed language id exactly:
// "en_GB" isn't served by "en_US".
QString Dictation::unavailableReason(const QString& modelRoot) {
    const QString id = locale();
    const QList<SpeechRecognizer::Language> listed = SpeechRecognizer::languages(modelRoot);
    if (std::any_of(listed.begin(), listed.end(), [&](const auto& language) { return language.id == id; })) return {};
    return QStringLiteral("Recognition is not available for ") + SpeechRecognizer::englishName(id) +
           QStringLiteral(" on this computer. Choose an on-device language in Settings → General → Dictation.");
}
