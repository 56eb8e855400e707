/*
 * Turns 16-bit PCM into text with one pocketsphinx decoder for each language model. languages()
 * finds the complete model folders, and decoder() loads a listed one on first request and keeps it
 * in a process-wide map. An utterance then runs from begin() through repeated feed() calls to
 * end() or cancel(). feed() decodes live and also gathers the samples, so that end() can decode
 * them again as one whole. inUtterance_ gates this path: outside an utterance feed() and end()
 * return an empty string. These methods don't lock `use` themselves; the caller holds it.
 */
#include "dictation/SpeechRecognizer.h"

#include <pocketsphinx.h>

#include <QCollator>
#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <map>

namespace {

// The live pass hears the start of an utterance with the cepstral mean of earlier ones (the
// model's own at first), which turns its first words into others; the final pass over the whole
// utterance uses the utterance's own mean, as the model was trained. Over more than 20 s of sound
// that pass could outlast the wait for the final text: the live words stand then.
constexpr qsizetype finalPassBytesAtMost = 16000 * 2 * 20;

// "en-us" -> "en_US".
QString localeOfFolder(const QString& folder) {
    // Only the first dash becomes an underscore, and everything after it is upper-cased; a name
    // without a dash, such as "de", is its own identifier.
    const qsizetype dash = folder.indexOf(QLatin1Char('-'));
    if (dash < 0) return folder;
    return folder.left(dash) + QLatin1Char('_') + folder.mid(dash + 1).toUpper();
}

// For "en-us" this needs the folder en-us/en-us and the files en-us/en-us.lm.bin and
// en-us/cmudict-en-us.dict. Only their presence is checked, so a damaged model is still listed and
// fails in decoder().
bool completeModel(const QDir& root, const QString& name) {
    const QDir folder(root.filePath(name));
    return QFileInfo(folder.filePath(name)).isDir() &&
           QFileInfo::exists(folder.filePath(name + QStringLiteral(".lm.bin"))) &&
           QFileInfo::exists(folder.filePath(QStringLiteral("cmudict-") + name + QStringLiteral(".dict")));
}

}  // namespace

SpeechRecognizer::~SpeechRecognizer() { ps_free(decoder_); }

QString SpeechRecognizer::modelRoot() { return QStringLiteral(ORMIVA_SPEECH_MODEL_DIR); }

QString SpeechRecognizer::englishName(const QString& localeId) {
    const QLocale locale(localeId);
    // QLocale turns a name it can't parse into the C locale, so that case gives the identifier
    // back.
    if (locale.language() == QLocale::C || locale.language() == QLocale::AnyLanguage) return localeId;
    const QString language = QLocale::languageToString(locale.language());
    // QLocale fills in a likely territory for a bare language; without this check "de" would read
    // "German (Germany)".
    if (!localeId.contains(QLatin1Char('_')) && !localeId.contains(QLatin1Char('-'))) return language;
    return language + QStringLiteral(" (") + QLocale::territoryToString(locale.territory()) + QLatin1Char(')');
}

QList<SpeechRecognizer::Language> SpeechRecognizer::languages(const QString& root) {
    const QDir folder(root);
    QList<Language> found;
    for (const QString& name : folder.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name)) {
        if (!completeModel(folder, name)) continue;
        const QString id = localeOfFolder(name);
        found.append({id, name, englishName(id)});
    }
    // The fixed English collation keeps the order independent of the user's own locale.
    QCollator collator(QLocale(QLocale::English));
    collator.setNumericMode(true);
    std::stable_sort(found.begin(), found.end(), [&](const Language& a, const Language& b) {
        return collator.compare(a.englishName, b.englishName) < 0;
    });
    return found;
}

std::shared_ptr<SpeechRecognizer> SpeechRecognizer::decoder(const QString& localeId, const QString& root) {
    // The identifier is only ever compared with the listed languages, never made into a path.
    const QList<Language> listed = languages(root);
    const auto language =
        std::find_if(listed.begin(), listed.end(), [&](const Language& entry) { return entry.id == localeId; });
    if (language == listed.end()) return nullptr;

    // The lock is held through the whole load, so a second thread asking for the same language
    // waits and then finds it in the map instead of loading it twice.
    static std::mutex loading;
    static std::map<QString, std::shared_ptr<SpeechRecognizer>> loaded;
    const std::lock_guard lock(loading);
    // The root is part of the key, so the same folder name under two roots gets two decoders.
    const QString key = root + QLatin1Char('\n') + language->folder;
    if (const auto kept = loaded.find(key); kept != loaded.end()) return kept->second;

    const QDir folder(QDir(root).filePath(language->folder));
    const QByteArray acoustic = folder.filePath(language->folder).toLocal8Bit();
    const QByteArray model = folder.filePath(language->folder + QStringLiteral(".lm.bin")).toLocal8Bit();
    const QByteArray dictionary =
        folder.filePath(QStringLiteral("cmudict-") + language->folder + QStringLiteral(".dict")).toLocal8Bit();
    cmd_ln_t* config = cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", acoustic.constData(), "-lm", model.constData(),
                                   "-dict", dictionary.constData(), "-logfn", "/dev/null", nullptr);
    if (!config) return nullptr;
    ps_decoder_t* decoder = ps_init(config);
    // The decoder holds its own reference to the configuration, so this one is released whether or
    // not ps_init succeeded.
    cmd_ln_free_r(config);
    // A failed load is not remembered; the next request tries again.
    if (!decoder) return nullptr;
    // The constructor is private, which rules out std::make_shared here.
    std::shared_ptr<SpeechRecognizer> recognizer(new SpeechRecognizer(decoder));
    loaded.emplace(key, recognizer);
    return recognizer;
}

// Closes an utterance left open first, since pocketsphinx refuses to start a second one. When the
// start fails, inUtterance_ stays false and the following feed() and end() calls do nothing.
void SpeechRecognizer::begin() {
    cancel();
    inUtterance_ = ps_start_utt(decoder_) == 0;
}

QString SpeechRecognizer::feed(const QByteArray& pcm) {
    if (!inUtterance_) return {};
    // With 639,000 bytes gathered, a block of 2,000 would pass the 640,000 limit and clears
    // heardAll_. The flag then stays false until the utterance ends, so a later, smaller block
    // can't be added after a gap.
    if (heardAll_ && heard_.size() + pcm.size() <= finalPassBytesAtMost)
        heard_ += pcm;
    else
        heardAll_ = false;
    const auto* samples = reinterpret_cast<const int16*>(pcm.constData());
    // The length is a count of samples, half the bytes. The last FALSE says that this block is not
    // the whole utterance.
    ps_process_raw(decoder_, samples, size_t(pcm.size()) / 2, FALSE, FALSE);
    return hypothesis();
}

QString SpeechRecognizer::end() {
    if (!inUtterance_) return {};
    // Both values are taken out before cancel(), which would clear them.
    const QByteArray heard = std::exchange(heard_, {});
    const bool heardAll = std::exchange(heardAll_, true);
    // Closing the utterance first lets the live words below include the decoder's final search.
    cancel();
    const QString live = hypothesis();
    if (!heardAll || heard.isEmpty() || ps_start_utt(decoder_) != 0) return live;
    const auto* samples = reinterpret_cast<const int16*>(heard.constData());
    // The last TRUE marks the buffer as a complete utterance, which lets the decoder normalise
    // over all of it.
    ps_process_raw(decoder_, samples, size_t(heard.size()) / 2, FALSE, TRUE);
    ps_end_utt(decoder_);
    const QString whole = hypothesis();
    // A second pass that finds nothing doesn't erase words the live pass had.
    return whole.isEmpty() ? live : whole;
}

// Resets the buffer even when no utterance is open; begin() relies on this for a fresh start.
void SpeechRecognizer::cancel() {
    heard_.clear();
    heardAll_ = true;
    if (!inUtterance_) return;
    inUtterance_ = false;
    ps_end_utt(decoder_);
}

// pocketsphinx gives null when it has no words yet, which becomes an empty string. The text
// belongs to the decoder and is copied here.
QString SpeechRecognizer::hypothesis() const {
    int32 score = 0;
    const char* text = ps_get_hyp(decoder_, &score);
    return text ? QString::fromUtf8(text).simplified() : QString();
}
