#pragma once

#include "usage/DictationAudio.h"

class QAudioSource;
class QIODevice;

// The default audio input, recorded as dictation's PCM.
class MicrophoneAudio : public DictationAudio {
public:
    MicrophoneAudio();
    ~MicrophoneAudio() override;
    std::optional<QString> start(Samples samples, Failure failed) override;

private:
    std::unique_ptr<QAudioSource> source_;
};
