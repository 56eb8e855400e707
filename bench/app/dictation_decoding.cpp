// Decodes 60 s of synthesised speech as dictation does, 1024 frames at a time with the partial
// text read after each block, and prints the real-time factor (decoding time over sound time) of
// the first and the last 10 s: both should stay well under 0.75, or partials fall behind speech.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <cstdio>

#include "dictation/SpeechRecognizer.h"
#include "support/SpeechAudio.h"

namespace {

QString loadAverage() {
    QFile file(QStringLiteral("/proc/loadavg"));
    if (!file.open(QIODevice::ReadOnly)) return QStringLiteral("?");
    return QString::fromLatin1(file.readAll()).section(QLatin1Char(' '), 0, 2);
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    QTemporaryDir folder;
    const std::optional<QByteArray> sentence = spokenSamples(
        QStringLiteral("hello world this is a test of dictation into the composer of a chat with a long sentence"),
        folder.path());
    if (!sentence || sentence->isEmpty()) {
        std::fprintf(stderr, "espeak-ng and sox make the speech (scripts/setup.sh)\n");
        return 1;
    }
    constexpr qsizetype secondBytes = 16000 * 2;
    constexpr qsizetype blockBytes = 1024 * 2;
    QByteArray speech;
    while (speech.size() < 60 * secondBytes) speech += *sentence + QByteArray(secondBytes / 4, '\0');
    speech.truncate(60 * secondBytes);

    QElapsedTimer timer;
    timer.start();
    const std::shared_ptr<SpeechRecognizer> decoder = SpeechRecognizer::decoder(QStringLiteral("en_US"));
    if (!decoder) {
        std::fprintf(stderr, "the US English model is not installed\n");
        return 1;
    }
    const double loadMs = timer.nsecsElapsed() / 1e6;
    const std::lock_guard lock(decoder->use);
    decoder->begin();
    double firstNs = 0;
    double lastNs = 0;
    QString partial;
    for (qsizetype at = 0; at < speech.size(); at += blockBytes) {
        timer.start();
        partial = decoder->feed(speech.mid(at, blockBytes));
        const double ns = double(timer.nsecsElapsed());
        if (at < 10 * secondBytes) firstNs += ns;
        if (at >= 50 * secondBytes) lastNs += ns;
    }
    timer.start();
    const QString final = decoder->end();
    const double endMs = timer.nsecsElapsed() / 1e6;
    std::printf("model load: %.0f ms; final text after %.0f ms, %lld words\n", loadMs, endMs,
                static_cast<long long>(final.split(QLatin1Char(' '), Qt::SkipEmptyParts).size()));
    std::printf("real-time factor: first 10 s %.2f, last 10 s %.2f (load average %s)\n", firstNs / 10e9, lastNs / 10e9,
                qPrintable(loadAverage()));
    return 0;
}
