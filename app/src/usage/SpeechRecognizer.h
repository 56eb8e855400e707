#pragma once

#include <QByteArray>
#include <QString>
#include <variant>

// On-device speech recognition of one utterance with the installed US English model. Loads the
// model on every call, so it holds no state between calls and runs on any thread.
namespace SpeechRecognizer {

struct Failure {
    QString message;
};

// The words heard in 16 kHz mono signed 16-bit PCM ("" when none), or why there are none.
std::variant<QString, Failure> transcribe(const QByteArray& pcm);

}  // namespace SpeechRecognizer
