#pragma once

#include <QByteArray>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

// Where dictation's sound comes from: 16 kHz mono signed 16-bit little-endian PCM. The
// microphone in the application; tests feed the samples of a sound file instead. Destroying
// a source stops it; it calls its callbacks on the main thread only.
class DictationAudio {
public:
    using Samples = std::function<void(const QByteArray& pcm)>;
    using Failure = std::function<void(const QString& message)>;

    virtual ~DictationAudio() = default;
    // Starts delivering samples; the message when the input cannot open. `failed` reports an
    // input that stops on its own after it opened.
    virtual std::optional<QString> start(Samples samples, Failure failed) = 0;
};

using DictationAudioFactory = std::function<std::unique_ptr<DictationAudio>()>;
