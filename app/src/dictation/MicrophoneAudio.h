#pragma once

#include "dictation/DictationAudio.h"

class QAudioSource;
class QIODevice;

// The default audio input, read as dictation's PCM in 1024-frame blocks on the thread that
// starts it.
class MicrophoneAudio : public DictationAudio {
public:
    MicrophoneAudio();
    ~MicrophoneAudio() override;
    std::optional<QString> start(Samples samples, Failure failed) override;

private:
    void read(bool all);

    std::unique_ptr<QAudioSource> source_;
    QIODevice* input_ = nullptr;
    QByteArray pending_;
    Samples samples_;
};
