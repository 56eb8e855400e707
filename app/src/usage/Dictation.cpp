/*
 * Records speech for one `Dictation` at a time and turns it into text. `start` opens the audio
 * source, `received` gathers the sound, and `stop` or a failure leads through `transcribe` to a
 * worker thread, whose result comes back queued to `finished`. `recordingNumber_` ties callbacks
 * and results to their recording, so that late ones are dropped.
 */
#include "usage/Dictation.h"

#include "usage/MicrophoneAudio.h"
#include "usage/SpeechRecognizer.h"

namespace {

// The one recording of the application.
QPointer<Dictation>& activeDictation() {
    // A `QPointer`, so it turns null when the recording object is destroyed.
    static QPointer<Dictation> active;
    return active;
}

const QString listening = QStringLiteral("Listening…");
const QString transcribing = QStringLiteral("Transcribing…");

}  // namespace

Dictation::Dictation(QObject* parent)
    : QObject(parent), audioFactory_([] { return std::make_unique<MicrophoneAudio>(); }) {
    recognition_.setMaxThreadCount(1);
}

Dictation::~Dictation() {
    audio_.reset();
    // The worker's task uses `this` to post its result, so the members must stay alive until it is
    // done. A result already queued is dropped by Qt with the object.
    recognition_.waitForDone();
}

void Dictation::setPhase(Phase phase, const QString& hint) {
    const bool wasBusy = busy();
    const bool wasRecording = recording();
    // Set before the signals go out, so their slots already see the new phase.
    phase_ = phase;
    if (hint_ != hint) {
        hint_ = hint;
        emit hintChanged();
    }
    if (wasBusy != busy() || wasRecording != recording()) emit busyChanged();
}

void Dictation::start() {
    if (busy()) return;
    if (onStart) onStart();
    Dictation* other = activeDictation();
    // The other recording is stopped, not discarded: its sound still goes to recognition.
    if (other && other != this) other->stop();
    activeDictation() = this;
    ++recordingNumber_;
    pcm_.clear();
    if (!unfinished_.isEmpty()) unfinished_.clear();
    audio_ = audioFactory_();
    // The phase changes before the audio starts because both callbacks test `recording()`; sound
    // delivered during the call would otherwise be lost.
    setPhase(Phase::listening, listening);
    const quint64 number = recordingNumber_;
    const std::optional<QString> error = audio_->start(
        [this, number](const QByteArray& pcm) {
            if (number == recordingNumber_ && recording()) received(pcm);
        },
        [this, number](const QString& message) {
            if (number == recordingNumber_ && recording()) failed(message);
        });
    if (error) {
        audio_.reset();
        setPhase(Phase::idle, *error);
    }
}

void Dictation::received(const QByteArray& pcm) { pcm_.append(pcm); }

void Dictation::stop() {
    heldKeys_ = false;
    if (recording()) transcribe({});
}

void Dictation::failed(const QString& message) { transcribe(message); }

// The recording ends; its sound is recognised on the worker thread. A failure keeps the words
// recognised before it apart from the field.
void Dictation::transcribe(const QString& failure) {
    audio_.reset();
    setPhase(Phase::transcribing, transcribing);
    const quint64 number = recordingNumber_;
    // `std::exchange` hands the sound over and leaves `pcm_` empty, so the worker has a buffer of
    // its own.
    recognition_.start([this, number, failure, pcm = std::exchange(pcm_, {})] {
        const auto result = SpeechRecognizer::transcribe(pcm);
        const QString text = std::holds_alternative<QString>(result) ? std::get<QString>(result) : QString();
        const QString problem = std::holds_alternative<SpeechRecognizer::Failure>(result)
                                    ? std::get<SpeechRecognizer::Failure>(result).message
                                    : failure;
        // Queued to this object's thread, so `finished` touches the members only there.
        QMetaObject::invokeMethod(
            this, [this, number, text, problem] { finished(number, text, problem); }, Qt::QueuedConnection);
    });
}

void Dictation::finished(quint64 number, const QString& text, const QString& failure) {
    // After `detach` raises the number from 4 to 5, the text of recording 4 is dropped here.
    if (number != recordingNumber_ || phase_ != Phase::transcribing) return;
    if (!failure.isEmpty()) {
        unfinished_ = text;
        setPhase(Phase::idle, failure);
        return;
    }
    if (text.isEmpty()) {
        setPhase(Phase::idle, QStringLiteral("No speech was recognised"));
        return;
    }
    // Idle comes first so that `onFinal` may begin a new recording, which `start` refuses while
    // busy.
    setPhase(Phase::idle, {});
    if (onFinal) onFinal(text);
}

void Dictation::holdKeys() {
    if (!focused_ || busy()) return;
    start();
    // Stays false when the source could not start, as there is then nothing for a key release to
    // stop.
    heldKeys_ = recording();
}

void Dictation::releaseKeys() {
    if (heldKeys_) stop();
}

void Dictation::setFocused(bool focused) {
    if (focused_ == focused) return;
    focused_ = focused;
    // Losing the focus counts as letting go, since the key release itself may then go elsewhere.
    if (!focused_) releaseKeys();
    emit focusedChanged();
}

void Dictation::rememberSelection(int start, int end) {
    selectionStart_ = std::min(start, end);
    selectionEnd_ = std::max(start, end);
}

QString Dictation::insert(const QString& text, const QString& into) const {
    return insert(text, into, selectionStart_, selectionEnd_);
}

// Dictated words are kept apart from the words around them by a space.
QString Dictation::insert(const QString& text, const QString& into, int start, int end) {
    // A negative start, or a selection that reaches past the text, becomes the end of the text.
    if (start < 0 || end > into.size()) start = end = int(into.size());
    const bool spaceBefore = start > 0 && !into.at(start - 1).isSpace();
    const bool spaceAfter = end < into.size() && !into.at(end).isSpace();
    // "new" put at position 3 of "oldtext" gives "old new text"; at the start or end of the text
    // no outer space is added.
    return into.left(start) + (spaceBefore ? QStringLiteral(" ") : QString()) + text +
           (spaceAfter ? QStringLiteral(" ") : QString()) + into.mid(end);
}

void Dictation::detach() {
    // Disowns a result still on its way; the recognition itself runs on.
    ++recordingNumber_;
    heldKeys_ = false;
    audio_.reset();
    pcm_.clear();
    onStart = nullptr;
    onFinal = nullptr;
    // Another object may have taken the place since, and its entry must stay.
    if (activeDictation() == this) activeDictation() = nullptr;
    setPhase(Phase::idle, {});
}
