/*
 * Runs one capture at a time, from opening the sound source to the final text. begin() starts the
 * sound at once and loads the decoder on the pool; samples() queues until decoderLoaded() arrives
 * on this object's thread, then decodes directly. The final text needs both the end of the sound
 * and a loaded decoder, whichever comes last. Each capture's token marks its callbacks, and
 * release() makes late ones stale.
 */
#include "dictation/DictationWorker.h"

#include "dictation/SpeechRecognizer.h"

namespace {

const QString recognitionFailed =
    QStringLiteral("On-device speech recognition failed. Check the selected language and microphone, then try again.");

}  // namespace

DictationWorker::DictationWorker(Reports reports) : reports_(std::move(reports)) { loader_.setMaxThreadCount(1); }

DictationWorker::~DictationWorker() {
    release();
    // Load tasks use this object, so it must outlive them.
    loader_.waitForDone();
}

void DictationWorker::begin(quint64 token, const QString& localeId, const DictationAudioFactory& factory) {
    release();
    token_ = token;
    ended_ = false;
    audio_ = factory();
    const std::optional<QString> refused = audio_->start([this, token](const QByteArray& pcm) { samples(token, pcm); },
                                                         [this, token](const QString&) {
                                                             if (token != token_) return;
                                                             release();
                                                             reports_.failed(token, recognitionFailed);
                                                         });
    if (refused) {
        release();
        reports_.failed(token, *refused);
        return;
    }
    loader_.start([this, token, localeId] {
        std::shared_ptr<SpeechRecognizer> decoder = SpeechRecognizer::decoder(localeId);
        QMetaObject::invokeMethod(
            this, [this, token, decoder] { decoderLoaded(token, decoder); }, Qt::QueuedConnection);
    });
}

void DictationWorker::samples(quint64 token, const QByteArray& pcm) {
    if (token != token_ || ended_) return;
    if (decoder_)
        decode(pcm);
    else
        queued_.append(pcm);
}

void DictationWorker::decoderLoaded(quint64 token, std::shared_ptr<SpeechRecognizer> decoder) {
    if (token != token_) return;
    if (!decoder) {
        release();
        reports_.failed(token, QStringLiteral("Recognition is not available for this locale on device."));
        return;
    }
    // The lock is kept for the whole capture, until release(), so other holders of the mutex wait
    // that long.
    using_ = std::unique_lock(decoder->use);
    decoder_ = std::move(decoder);
    decoder_->begin();
    decode(std::exchange(queued_, {}));
    // end() came while the decoder was loading and left the finishing to this call.
    if (ended_) finishUtterance();
}

void DictationWorker::decode(const QByteArray& pcm) {
    if (pcm.isEmpty()) return;
    const QString text = decoder_->feed(pcm);
    if (text == partial_) return;
    partial_ = text;
    reports_.partial(token_, text);
}

void DictationWorker::end(quint64 token) {
    if (token != token_ || ended_) return;
    // Closing the source delivers what it still held.
    audio_.reset();
    // Set after the source has closed, because samples() drops everything once this is true and
    // the last words would be lost.
    ended_ = true;
    if (decoder_) finishUtterance();
}

void DictationWorker::finishUtterance() {
    const QString text = decoder_->end();
    // Copied because release() zeroes token_, and the report needs the capture's own.
    const quint64 token = token_;
    release();
    reports_.final(token, text);
}

void DictationWorker::cancel() { release(); }

void DictationWorker::release() {
    // Cleared before the source closes: the sound delivered while closing then fails the token
    // check in samples() and is dropped.
    token_ = 0;
    audio_.reset();
    queued_.clear();
    partial_.clear();
    if (decoder_) decoder_->cancel();
    // The mutex belongs to the decoder, so it is unlocked before the decoder reference is given
    // up.
    if (using_.owns_lock()) using_.unlock();
    using_ = {};
    decoder_.reset();
}
