// A program that tells the dictation language it reads from the locale it was started in (the
// system locale is read once per process).
//   dictation_language
//       prints "<language id>|<system language's name>|<why dictation cannot run, or nothing>"

#include <QCoreApplication>
#include <cstdio>

#include "dictation/Dictation.h"
#include "dictation/DictationLanguages.h"

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    const DictationLanguages languages;
    std::printf("%s|%s|%s\n", qPrintable(Dictation::locale()), qPrintable(languages.systemName()),
                qPrintable(languages.unavailable()));
    return 0;
}
