#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <optional>

#include "diagnostics/CrashEvent.h"

// The program images (the executable and its shared libraries) mapped into a process, read from
// the text of its /proc/<pid>/maps, and the frames and images of a crash event made from them.
class ProgramImages {
public:
    struct Image {
        QString path;
        quint64 start = 0;
        quint64 end = 0;
    };

    // `programPath` is the executable; it and the libraries beside it count as the application's.
    ProgramImages(const QByteArray& maps, QString programPath);
    // This process now.
    static ProgramImages ofThisProcess();

    const QList<Image>& images() const { return images_; }
    std::optional<Image> containing(quint64 address) const;
    // Return addresses, innermost first, as frames oldest first.
    CrashStackTrace stackTrace(const QList<quint64>& addresses) const;
    // Each image with its GNU build id, read from its file.
    QList<CrashImage> debugImages() const;

private:
    QList<Image> images_;
    QString programPath_;
};

// The GNU build id in an ELF file's notes, empty when it has none or is no ELF file.
QByteArray gnuBuildId(const QString& path);
