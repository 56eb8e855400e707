/*
 * Takes a snapshot of the recognisable languages, the user's locale name and the reason dictation
 * cannot run; the constructor fills it, and refresh() replaces all three before one changed()
 * announces them.
 */
#include "dictation/DictationLanguages.h"

#include "dictation/Dictation.h"
#include "dictation/SpeechRecognizer.h"

DictationLanguages::DictationLanguages(QObject* parent) : QObject(parent) { refresh(); }

void DictationLanguages::refresh() {
    locales_.clear();
    for (const SpeechRecognizer::Language& language : SpeechRecognizer::languages())
        locales_.append(
            QVariantMap{{QStringLiteral("id"), language.id}, {QStringLiteral("title"), language.englishName}});
    systemName_ = SpeechRecognizer::englishName(Dictation::systemLocale());
    unavailable_ = Dictation::unavailableReason();
    emit changed();
}
