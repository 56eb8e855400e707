/*
 * Opens the default input in the one format dictation takes and passes each block of bytes on as
 * it arrives. Setup problems come back as the return value of `start`, later ones through
 * `failed`.
 */
#include "usage/MicrophoneAudio.h"

#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSource>
#include <QIODevice>
#include <QMediaDevices>

MicrophoneAudio::MicrophoneAudio() = default;

MicrophoneAudio::~MicrophoneAudio() {
    if (source_) source_->stop();
}

std::optional<QString> MicrophoneAudio::start(Samples samples, Failure failed) {
    const QAudioDevice device = QMediaDevices::defaultAudioInput();
    if (device.isNull()) return QStringLiteral("No microphone is available");
    QAudioFormat format;
    format.setSampleRate(16000);
    format.setChannelCount(1);
    format.setSampleFormat(QAudioFormat::Int16);
    // A device without this exact format is refused, as nothing here resamples.
    if (!device.isFormatSupported(format)) return QStringLiteral("The microphone cannot record 16 kHz mono sound");
    source_ = std::make_unique<QAudioSource>(device, format);
    QIODevice* input = source_->start();
    if (!input || source_->error() != QAudio::NoError) {
        source_.reset();
        return QStringLiteral("The microphone could not be opened");
    }
    // With the source as context, the connection ends when the source is destroyed.
    QObject::connect(input, &QIODevice::readyRead, source_.get(), [input, samples] { samples(input->readAll()); });
    QObject::connect(source_.get(), &QAudioSource::stateChanged, source_.get(), [this, failed](QAudio::State state) {
        // A stop without an error is a deliberate one and is not reported.
        if (state == QAudio::StoppedState && source_->error() != QAudio::NoError)
            failed(QStringLiteral("The microphone stopped recording"));
    });
    return std::nullopt;
}
