/*
 * Runs one decoder over a whole recording: builds a configuration from the model's paths, decodes
 * in a single pass, then frees both. Each early return frees what exists by then.
 */
#include "usage/SpeechRecognizer.h"

#include <pocketsphinx.h>

namespace SpeechRecognizer {

std::variant<QString, Failure> transcribe(const QByteArray& pcm) {
    const QByteArray model = QByteArrayLiteral(ORMIVA_SPEECH_MODEL_DIR "/en-us");
    const QByteArray acoustic = model + "/en-us";
    const QByteArray language = model + "/en-us.lm.bin";
    const QByteArray dictionary = model + "/cmudict-en-us.dict";
    cmd_ln_t* config = cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", acoustic.constData(), "-lm", language.constData(),
                                   "-dict", dictionary.constData(), "-logfn", "/dev/null", nullptr);
    if (!config) return Failure{QStringLiteral("The speech recognition model is not installed")};
    ps_decoder_t* decoder = ps_init(config);
    if (!decoder) {
        cmd_ln_free_r(config);
        return Failure{QStringLiteral("The speech recognition model is not installed")};
    }
    // Stays the answer unless starting, processing and ending the utterance all succeed.
    std::variant<QString, Failure> result = Failure{QStringLiteral("Speech recognition failed")};
    const auto* samples = reinterpret_cast<const int16*>(pcm.constData());
    // The decoder counts samples, not bytes: 32000 bytes are 16000 samples, one second.
    if (ps_start_utt(decoder) == 0 && ps_process_raw(decoder, samples, size_t(pcm.size()) / 2, FALSE, TRUE) >= 0 &&
        ps_end_utt(decoder) == 0) {
        int32 score = 0;
        const char* hypothesis = ps_get_hyp(decoder, &score);
        // No hypothesis means nothing was heard, which is a success with empty text. The decoder
        // owns the string, so it is copied before `ps_free`.
        result = hypothesis ? QString::fromUtf8(hypothesis).trimmed() : QString();
    }
    ps_free(decoder);
    cmd_ln_free_r(config);
    return result;
}

}  // namespace SpeechRecognizer
