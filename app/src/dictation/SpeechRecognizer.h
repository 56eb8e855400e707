#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <memory>
#include <mutex>

struct ps_decoder_s;

// On-device speech recognition with an installed pocketsphinx language model. A language is a
// model folder <name> under the model root holding the acoustic model <name>/, "<name>.lm.bin"
// and "cmudict-<name>.dict"; its locale identifier is the name with the region upper-cased
// ("en-us" is "en_US"). Decoders are loaded once per language and kept; one utterance at a time
// uses a decoder (`use`), on any thread.
class SpeechRecognizer {
public:
    struct Language {
        QString id;
        QString folder;
        QString englishName;
    };

    ~SpeechRecognizer();
    SpeechRecognizer(const SpeechRecognizer&) = delete;
    SpeechRecognizer& operator=(const SpeechRecognizer&) = delete;

    // The root the installed models live under.
    static QString modelRoot();
    // The languages under `root` whose model is complete, ordered by English name.
    static QList<Language> languages(const QString& root = modelRoot());
    // The English name of a locale identifier ("German (Germany)"); the identifier itself when
    // it names no known locale.
    static QString englishName(const QString& localeId);
    // The decoder of a language listed under `root`; loaded on first use (slow) and kept. None
    // when `localeId` is not a listed language or its model does not load.
    static std::shared_ptr<SpeechRecognizer> decoder(const QString& localeId, const QString& root = modelRoot());

    // Held while an utterance runs.
    std::mutex use;
    void begin();
    // Decodes 16 kHz mono 16-bit samples and gives the words heard so far.
    QString feed(const QByteArray& pcm);
    // Ends the utterance and gives its words, from a second pass over all of it.
    QString end();
    // Ends the utterance; its words are not wanted.
    void cancel();

private:
    explicit SpeechRecognizer(ps_decoder_s* decoder) : decoder_(decoder) {}
    QString hypothesis() const;

    ps_decoder_s* decoder_;
    bool inUtterance_ = false;
    // The utterance's samples for its final pass, while they stay within that pass's bound.
    QByteArray heard_;
    bool heardAll_ = true;
};
