#pragma once

#include <QByteArray>
#include <QObject>
#include <QThreadPool>
#include <functional>
#include <memory>
#include <mutex>

#include "dictation/DictationAudio.h"

class SpeechRecognizer;

// Dictation's capture and decoding, on the thread it lives on: it opens the sound source, loads
// the language's decoder on a loader thread (sound captured meanwhile is queued), decodes the
// sound as it arrives and reports changed partial texts, the final text or a failure, each with
// the token of its capture. A capture that is cancelled or replaced reports nothing more.
class DictationWorker : public QObject {
public:
    struct Reports {
        std::function<void(quint64 token, const QString& text)> partial;
        std::function<void(quint64 token, const QString& text)> final;
        std::function<void(quint64 token, const QString& text)> failed;
    };

    explicit DictationWorker(Reports reports);
    ~DictationWorker() override;

    void begin(quint64 token, const QString& localeId, const DictationAudioFactory& factory);
    // The sound has ended: decode what is left and report the final text.
    void end(quint64 token);
    void cancel();

private:
    void samples(quint64 token, const QByteArray& pcm);
    void decoderLoaded(quint64 token, std::shared_ptr<SpeechRecognizer> decoder);
    void decode(const QByteArray& pcm);
    void finishUtterance();
    void release();

    Reports reports_;
    quint64 token_ = 0;
    std::unique_ptr<DictationAudio> audio_;
    QByteArray queued_;
    std::shared_ptr<SpeechRecognizer> decoder_;
    std::unique_lock<std::mutex> using_;
    QString partial_;
    bool ended_ = false;
    QThreadPool loader_;
};
