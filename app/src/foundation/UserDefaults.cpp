#include "foundation/UserDefaults.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFileInfo>
#include <QHash>
#include <QMutex>
#include <QStandardPaths>
#include <cmath>

#include "foundation/HomePath.h"

namespace UserDefaults {
namespace {

// QSettings parses a file once per process and shares the result, so only the
// first instance learns that parsing failed; remember it for every later one,
// for as long as the file stays as it was.
QMutex unreadableLock;
QHash<QString, QDateTime> unreadableFiles;

// Right after opening, the status is the reading's; a write that failed later sets it too.
void noteReading(const QSettings& settings) {
    if (settings.status() == QSettings::NoError) return;
    QMutexLocker lock(&unreadableLock);
    unreadableFiles.insert(settings.fileName(), QFileInfo(settings.fileName()).lastModified());
}

bool unreadable(const QSettings& settings) {
    const QString path = settings.fileName();
    const QFileInfo file(path);
    QMutexLocker lock(&unreadableLock);
    const auto found = unreadableFiles.constFind(path);
    if (found == unreadableFiles.cend()) return false;
    if (file.exists() && file.lastModified() == *found) return true;
    unreadableFiles.erase(found);
    return false;
}

}  // namespace

QString filePath(const QString& domain) {
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QLatin1Char('/') + domain +
           QStringLiteral(".conf");
}

std::unique_ptr<QSettings> open(const QString& domain) {
    auto settings = std::make_unique<QSettings>(filePath(domain), QSettings::IniFormat);
    noteReading(*settings);
    return settings;
}

std::optional<QVariantMap> read(const QString& domain) {
    const auto settings = open(domain);
    if (unreadable(*settings)) return std::nullopt;
    QVariantMap values;
    const QStringList keys = settings->allKeys();
    for (const QString& key : keys) values.insert(key, settings->value(key));
    return values;
}

void replace(const QString& domain, const QVariantMap& values) {
    const auto settings = open(domain);
    if (unreadable(*settings)) return;
    settings->clear();
    for (auto it = values.cbegin(); it != values.cend(); ++it) settings->setValue(it.key(), it.value());
    settings->sync();
}

bool store(QSettings& settings, const QString& key, const QVariant& value) {
    // QSettings would rewrite a file it failed to parse with only the part it understood.
    if (unreadable(settings)) {
        WriteFailure::shared().set(homeRelativePath(settings.fileName()) + QStringLiteral(" could not be read"));
        return false;
    }
    if (value.isValid()) {
        settings.setValue(key, value);
    } else {
        settings.remove(key);
    }
    // A file that cannot be written (a folder in its place, a read-only disk) fails the store; the
    // value stays in the file's state every QSettings of it in this process shares, and goes out
    // with the next write that works. A QSettings keeps its first error for good, so a fresh one
    // writes and tells whether this write went out.
    QSettings writer(settings.fileName(), settings.format());
    writer.sync();
    const bool written = writer.status() == QSettings::NoError;
    WriteFailure::shared().set(written ? QString() : WriteFailure::reasonFor(settings.fileName()));
    return written;
}

QString text(const QVariant& value, const QString& fallback) {
    return value.typeId() == QMetaType::QString ? value.toString() : fallback;
}

bool boolean(const QVariant& value, bool fallback) {
    if (value.typeId() == QMetaType::Bool) return value.toBool();
    if (value.typeId() != QMetaType::QString) return fallback;
    const QString stored = value.toString();
    if (stored == QLatin1String("true")) return true;
    if (stored == QLatin1String("false")) return false;
    return fallback;
}

double number(const QVariant& value, double fallback) {
    switch (value.typeId()) {
        case QMetaType::Double:
        case QMetaType::Float:
        case QMetaType::Int:
        case QMetaType::LongLong:
        case QMetaType::UInt:
        case QMetaType::ULongLong: {
            // Not-a-number or an infinity reads as the default, as it does when stored as text.
            const double number = value.toDouble();
            return std::isfinite(number) ? number : fallback;
        }
        case QMetaType::QString: {
            bool ok = false;
            const double parsed = value.toString().toDouble(&ok);
            return ok && std::isfinite(parsed) ? parsed : fallback;
        }
        default: return fallback;
    }
}

std::optional<QStringList> textList(const QVariant& value) {
    if (value.typeId() == QMetaType::QStringList) return value.toStringList();
    if (value.typeId() == QMetaType::QString) return QStringList{value.toString()};
    if (value.typeId() != QMetaType::QVariantList) return std::nullopt;
    QStringList list;
    const QVariantList items = value.toList();
    for (const QVariant& item : items) {
        if (item.typeId() != QMetaType::QString) return std::nullopt;
        list.append(item.toString());
    }
    return list;
}

QString textValue(const QString& key, const QString& fallback) { return text(standard()->value(key), fallback); }

bool boolValue(const QString& key, bool fallback) { return boolean(standard()->value(key), fallback); }

bool storeValue(const QString& key, const QVariant& value) { return store(*standard(), key, value); }

double numberValue(const QString& key, double fallback) { return number(standard()->value(key), fallback); }

WriteFailure& WriteFailure::shared() {
    // Never destroyed: a store may run while the application ends.
    static WriteFailure* const failure = [] {
        auto* made = new WriteFailure;
        if (QCoreApplication* application = QCoreApplication::instance()) made->moveToThread(application->thread());
        return made;
    }();
    return *failure;
}

QString WriteFailure::reason() const { return reason_; }

QString WriteFailure::sentence() const {
    return reason_.isEmpty() ? QString() : QStringLiteral("Settings cannot be saved: ") + reason_;
}

void WriteFailure::set(const QString& reason) {
    QMetaObject::invokeMethod(this, [this, reason] {
        if (reason_ == reason) return;
        reason_ = reason;
        emit changed();
    });
}

QString WriteFailure::reasonFor(const QString& path) {
    const QFileInfo file(path);
    // The nearest part of the path that exists decides: a file where a folder should be, or a
    // folder (or the file itself) this user may not write.
    QString nearest = file.exists() ? file.absoluteFilePath() : file.absolutePath();
    while (!QFileInfo::exists(nearest) && QFileInfo(nearest).absolutePath() != nearest)
        nearest = QFileInfo(nearest).absolutePath();
    const QFileInfo found(nearest);
    if (found != file && !found.isDir()) return homeRelativePath(nearest) + QStringLiteral(" is not a folder");
    if (!found.isWritable()) return homeRelativePath(nearest) + QStringLiteral(" is not writable");
    return homeRelativePath(file.absoluteFilePath()) + QStringLiteral(" could not be written");
}

}  // namespace UserDefaults
