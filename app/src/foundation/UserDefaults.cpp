#include "foundation/UserDefaults.h"

#include <QDateTime>
#include <QFileInfo>
#include <QHash>
#include <QMutex>
#include <QStandardPaths>
#include <cmath>

namespace UserDefaults {
namespace {

// QSettings parses a file once per process and shares the result, so only the
// first instance learns that parsing failed; remember it for every later one,
// for as long as the file stays as it was.
QMutex unreadableLock;
QHash<QString, QDateTime> unreadableFiles;

bool unreadable(const QSettings& settings) {
    const QString path = settings.fileName();
    const QFileInfo file(path);
    QMutexLocker lock(&unreadableLock);
    if (settings.status() != QSettings::NoError) unreadableFiles.insert(path, file.lastModified());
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
    unreadable(*settings);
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
    if (unreadable(settings)) return false;
    if (value.isValid()) {
        settings.setValue(key, value);
    } else {
        settings.remove(key);
    }
    settings.sync();
    // A file that cannot be written (a folder in its place, a read-only disk) fails the store.
    return settings.status() == QSettings::NoError;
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

}  // namespace UserDefaults
