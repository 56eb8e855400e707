#include "UserDefaults.h"

#include <QStandardPaths>
#include <cmath>

namespace UserDefaults {

QString filePath(const QString& domain) {
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QLatin1Char('/') + domain +
           QStringLiteral(".conf");
}

std::unique_ptr<QSettings> open(const QString& domain) {
    return std::make_unique<QSettings>(filePath(domain), QSettings::IniFormat);
}

QVariantMap read(const QString& domain) {
    QVariantMap values;
    const auto settings = open(domain);
    if (settings->status() != QSettings::NoError) return values;
    const QStringList keys = settings->allKeys();
    for (const QString& key : keys) values.insert(key, settings->value(key));
    return values;
}

void replace(const QString& domain, const QVariantMap& values) {
    const auto settings = open(domain);
    settings->clear();
    for (auto it = values.cbegin(); it != values.cend(); ++it) settings->setValue(it.key(), it.value());
    settings->sync();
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
    case QMetaType::ULongLong: return value.toDouble();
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

double numberValue(const QString& key, double fallback) { return number(standard()->value(key), fallback); }

}  // namespace UserDefaults
