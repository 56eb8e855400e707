/*
 * Saves pictures of the application's visible Qt Quick windows when SIGUSR1 arrives, provided an
 * environment variable names a directory. Each grab is encoded in memory and written under a name
 * made of the time, the window's index and its title. An index file listing the written paths
 * follows last, so the images it names are already in place.
 */
#include "window/WindowSnapshot.h"

#include <QBuffer>
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QQuickWindow>
#include <QSaveFile>
#include <csignal>

#include "foundation/Graphemes.h"
#include "window/UnixSignalWatch.h"

namespace WindowSnapshot {
namespace {

// Marks count as word parts so that a combining accent stays with its letter instead of splitting
// the word.
bool isWordPart(char32_t codePoint) {
    switch (QChar::category(codePoint)) {
        case QChar::Mark_NonSpacing:
        case QChar::Mark_SpacingCombining:
        case QChar::Mark_Enclosing:
        case QChar::Number_DecimalDigit:
        case QChar::Number_Letter:
        case QChar::Number_Other:
        case QChar::Letter_Uppercase:
        case QChar::Letter_Lowercase:
        case QChar::Letter_Titlecase:
        case QChar::Letter_Modifier:
        case QChar::Letter_Other: return true;
        default: return false;
    }
}

// QSaveFile replaces the target only on commit, so a failed or short write leaves an earlier file
// as it was.
bool writeFile(const QString& path, const QByteArray& data) {
    QSaveFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(data) == data.size() && file.commit();
}

}  // namespace

void installIfRequested() {
    const QString directory = qEnvironmentVariable(directoryVariable);
    if (directory.isEmpty()) return;
    QDir().mkpath(directory);
    UnixSignalWatch::watch(SIGUSR1, [directory] { write(directory); });
}

QStringList write(const QString& directory) {
    const QString now = stamp(QDateTime::currentDateTimeUtc());
    QStringList written;
    const QWindowList windows = QGuiApplication::topLevelWindows();
    for (int index = 0; index < windows.size(); ++index) {
        auto* window = qobject_cast<QQuickWindow*>(windows[index]);
        if (!window || !window->isVisible() || window->width() <= 1) continue;
        const QImage image = window->grabWindow();
        if (image.isNull()) continue;
        QByteArray png;
        {
            QBuffer buffer(&png);
            if (!buffer.open(QIODevice::WriteOnly) || !image.save(&buffer, "PNG")) continue;
        }
        // The index is the position among all top-level windows, so skipped windows leave gaps and
        // equal titles still get different names.
        const QString path = imagePath(directory, now, index, window->title());
        if (writeFile(path, png)) written << path;
    }
    QString index;
    for (const QString& path : written) index += path + QLatin1Char('\n');
    writeFile(directory + QLatin1Char('/') + QLatin1String(indexFileName),
              written.isEmpty() ? QByteArray("\n") : index.toUtf8());
    return written;
}

QString stamp(const QDateTime& moment) {
    // Keeps colons out of the file name: 10:20:30Z becomes 10-20-30Z.
    return moment.toUTC().toString(Qt::ISODate).replace(QLatin1Char(':'), QLatin1Char('-'));
}

QString titlePart(const QString& title) {
    if (title.isEmpty()) return QStringLiteral("window");
    // The last piece is the word being built. A run of other characters starts just one new piece,
    // so "Chat: Fix it!" gives "Chat-Fix-it", once the empty piece left by the final "!" is
    // removed.
    QStringList pieces(QString{});
    for (char32_t codePoint : title.toUcs4()) {
        if (isWordPart(codePoint))
            pieces.last() += QString::fromUcs4(&codePoint, 1);
        else if (!pieces.last().isEmpty())
            pieces.append(QString());
    }
    if (pieces.last().isEmpty()) pieces.removeLast();
    const QString joined = pieces.join(QLatin1Char('-'));
    // The limit counts graphemes, so the cut cannot separate a letter from its accent.
    const Graphemes characters(joined);
    return characters.size() <= titleLimit ? joined : characters.slice(0, titleLimit).toString();
}

QString imagePath(const QString& directory, const QString& stamp, int index, const QString& title) {
    return directory + QLatin1Char('/') + stamp + QLatin1Char('-') + QString::number(index) + QLatin1Char('-') +
           titlePart(title) + QStringLiteral(".png");
}

}  // namespace WindowSnapshot
