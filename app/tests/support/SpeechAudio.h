#pragma once

// Sound for dictation tests without a microphone: a source that records silence until it is
// stopped, one that delivers given samples at once, one that breaks on demand, the hiss of a
// quiet room, and speech made by a speech synthesiser.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QObject>
#include <QProcess>
#include <QStandardPaths>
#include <QtEndian>
#include <optional>
#include <random>

#include "dictation/DictationAudio.h"

// A microphone in a silent room.
class HeldAudio : public DictationAudio {
public:
    std::optional<QString> start(Samples, Failure) override { return std::nullopt; }
};

// A microphone that hears the given samples as soon as it opens.
class PcmAudio : public DictationAudio {
public:
    explicit PcmAudio(QByteArray pcm) : pcm_(std::move(pcm)) {}
    std::optional<QString> start(Samples samples, Failure) override {
        samples(pcm_);
        return std::nullopt;
    }

private:
    QByteArray pcm_;
};

// Hears its samples, then breaks when the test says so, on its own thread as an input would.
class BreakingAudio : public DictationAudio {
public:
    explicit BreakingAudio(QByteArray pcm) : pcm_(std::move(pcm)) {}
    std::optional<QString> start(Samples samples, Failure failed) override {
        samples(pcm_);
        failed_ = std::move(failed);
        context_ = std::make_unique<QObject>();
        return std::nullopt;
    }
    void breakNow() {
        QMetaObject::invokeMethod(context_.get(), [this] { failed_(QStringLiteral("gone")); }, Qt::QueuedConnection);
    }

private:
    QByteArray pcm_;
    Failure failed_;
    std::unique_ptr<QObject> context_;
};

// `bytes` of what a microphone hears in a quiet room: noise up to `amplitude` either way, never
// the exact zeros of a synthesiser's pauses. The same `seed` gives the same noise.
inline QByteArray roomHiss(qsizetype bytes, int amplitude, quint32 seed) {
    std::mt19937 noise(seed);
    QByteArray pcm(bytes / 2 * 2, Qt::Uninitialized);
    for (qsizetype at = 0; at < pcm.size(); at += 2)
        qToLittleEndian<qint16>(qint16(int(noise() % quint32(2 * amplitude + 1)) - amplitude), pcm.data() + at);
    return pcm;
}

// The samples of a WAV file's data chunk; empty when the file holds none.
inline QByteArray wavSamples(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    const QByteArray bytes = file.readAll();
    if (!bytes.startsWith("RIFF") || bytes.mid(8, 4) != "WAVE") return {};
    qsizetype at = 12;
    while (at + 8 <= bytes.size()) {
        const QByteArray id = bytes.mid(at, 4);
        const qsizetype size = qFromLittleEndian<quint32>(bytes.constData() + at + 4);
        if (id == "data") return bytes.mid(at + 8, size);
        at += 8 + size + (size & 1);
    }
    return {};
}

// `text` spoken in US English as 16 kHz mono 16-bit samples, made in `folder`; none when the
// speech synthesiser or the sound converter is not installed.
inline std::optional<QByteArray> spokenSamples(const QString& text, const QString& folder) {
    const QString speaker = QStandardPaths::findExecutable(QStringLiteral("espeak-ng"));
    const QString converter = QStandardPaths::findExecutable(QStringLiteral("sox"));
    if (speaker.isEmpty() || converter.isEmpty()) return std::nullopt;
    const QString spoken = QDir(folder).filePath(QStringLiteral("spoken.wav"));
    const QString converted = QDir(folder).filePath(QStringLiteral("converted.wav"));
    if (QProcess::execute(speaker, {"-v", "en-us+m3", "-s", "140", "-w", spoken, text}) != 0) return QByteArray();
    if (QProcess::execute(converter, {spoken, "-r", "16000", "-c", "1", "-b", "16", converted}) != 0)
        return QByteArray();
    return wavSamples(converted);
}
