// A program that starts a dictation from the default input, for the microphone test's case
// without a sound server (the sound system connects once per process).
//   dictation_without_sound
//       prints "<state>: <hint>" once the start has settled, then exits

#include <QGuiApplication>
#include <cstdio>

#include "dictation/Dictation.h"

int main(int argc, char** argv) {
    QGuiApplication application(argc, argv);
    Dictation dictation;
    QObject::connect(&dictation, &Dictation::changed, &application, [&] {
        if (dictation.state() == Dictation::State::idle) return;
        std::printf("%s: %s\n", qPrintable(dictation.stateName()), qPrintable(dictation.hint()));
        std::fflush(stdout);
        dictation.detach();
        QCoreApplication::exit(0);
    });
    dictation.start();
    return QCoreApplication::exec();
}
