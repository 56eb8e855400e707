/*
 * Captures the default input as 16 kHz mono 16-bit PCM and passes it on in blocks of 2048 bytes.
 * After a successful start(), readyRead drives read(), which keeps an incomplete block for the
 * next call. The destructor flushes that remainder, so the samples callback must still be usable
 * while the object is being destroyed, and its last block can be shorter.
 */
#include "dictation/MicrophoneAudio.h"

#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSource>
#include <QIODevice>
#include <QMediaDevices>

namespace {

constexpr qint64 blockBytes = 1024 * 2;

}  // namespace

MicrophoneAudio::MicrophoneAudio() = default;

// What the input still holds is delivered before it closes.
MicrophoneAudio::~MicrophoneAudio() {
    // No source exists when start() was not called or did not succeed, and then input_ must not be
    // read.
    if (!source_) return;
    read(true);
    source_->stop();
}

std::optional<QString> MicrophoneAudio::start(Samples samples, Failure failed) {
    const QAudioDevice device = QMediaDevices::defaultAudioInput();
    if (device.isNull()) return QStringLiteral("No microphone is available. Connect a microphone and try again.");
    const QString notStarted = QStringLiteral("The microphone could not start. Check your audio input and try again.");
    QAudioFormat format;
    format.setSampleRate(16000);
    format.setChannelCount(1);
    format.setSampleFormat(QAudioFormat::Int16);
    if (!device.isFormatSupported(format)) return notStarted;
    source_ = std::make_unique<QAudioSource>(device, format);
    // Four blocks are 8192 bytes, or 256 ms of sound at this format.
    source_->setBufferSize(int(blockBytes) * 4);
    input_ = source_->start();
    if (!input_ || source_->error() != QAudio::NoError) {
        // Dropping the source keeps the destructor from reading an input that did not open.
        source_.reset();
        return notStarted;
    }
    samples_ = std::move(samples);
    QObject::connect(input_, &QIODevice::readyRead, source_.get(), [this] { read(false); });
    QObject::connect(source_.get(), &QAudioSource::stateChanged, source_.get(), [this, failed](QAudio::State state) {
        if (state == QAudio::StoppedState && source_->error() != QAudio::NoError)
            failed(QStringLiteral("The microphone stopped recording"));
    });
    return std::nullopt;
}

// The input tells no size ahead (its bytesAvailable() stays 0): what it gives is cut into blocks.
void MicrophoneAudio::read(bool all) {
    pending_ += input_->readAll();
    qsizetype at = 0;
    // With 5000 bytes pending, two blocks leave at offsets 0 and 2048, and 904 bytes stay.
    for (; pending_.size() - at >= blockBytes; at += blockBytes) samples_(pending_.mid(at, blockBytes));
    pending_.remove(0, at);
    if (all && !pending_.isEmpty()) samples_(std::exchange(pending_, {}));
}
