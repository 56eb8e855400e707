#include "routines/RoutineSeenMarks.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <nlohmann/json.hpp>

#include "agents/WholeFile.h"
#include "foundation/OutsideJson.h"
#include "foundation/UserDefaults.h"

namespace {

bool isMapOfText(const QVariant& value) {
    if (value.metaType() != QMetaType::fromType<QVariantMap>()) return false;
    const QVariantMap map = value.toMap();
    return std::all_of(map.cbegin(), map.cend(),
                       [](const QVariant& item) { return item.metaType() == QMetaType::fromType<QString>(); });
}

// Appends text as a JSON string, then the separator: quotes, backslashes and control characters
// escaped, everything else as UTF-8. Run ids and signatures are plain ASCII, copied straight in.
void appendJsonString(QByteArray& out, const QString& text, char separator) {
    const bool plain = std::all_of(text.cbegin(), text.cend(), [](QChar c) {
        return c.unicode() >= 0x20 && c.unicode() < 0x80 && c != u'"' && c != u'\\';
    });
    if (plain) {
        const qsizetype at = out.size();
        out.resize(at + text.size() + 3);
        char* to = out.data() + at;
        *to++ = '"';
        to = std::transform(text.cbegin(), text.cend(), to, [](QChar c) { return char(c.unicode()); });
        *to++ = '"';
        *to = separator;
        return;
    }
    out += '"';
    const QByteArray utf8 = text.toUtf8();
    for (const char c : utf8) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (byte < 0x20) {
            out += "\\u00";
            out += "0123456789abcdef"[byte >> 4];
            out += "0123456789abcdef"[byte & 0xf];
        } else {
            out += c;
        }
    }
    out += '"';
    out += separator;
}

QVariantMap fromFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    const nlohmann::json stored = OutsideJson::parse(file.readAll(), false);
    if (!stored.is_object()) return {};
    QVariantMap marks;
    for (const auto& [id, signature] : stored.items()) {
        if (!signature.is_string()) return {};
        marks.insert(QString::fromStdString(id), QString::fromStdString(signature.get<std::string>()));
    }
    return marks;
}

}  // namespace

RoutineSeenMarks::RoutineSeenMarks(const QString& key) : key_(key) {
    const QString folder = QFileInfo(UserDefaults::filePath(QLatin1String(UserDefaults::appDomain))).path();
    const QString name =
        QStringLiteral(".routine-runs-seen-") +
        QString::fromLatin1(QCryptographicHash::hash(key.toUtf8(), QCryptographicHash::Sha256).toHex()) +
        QStringLiteral(".json");
    path_ = folder + QStringLiteral("/ormiva") + name;
    legacyPath_ = folder + QLatin1Char('/') + QLatin1String(UserDefaults::appDomain) + name;
}

QVariantMap RoutineSeenMarks::read() const {
    QVariantMap marks = fromFile(path_);
    // An older build's file goes once its marks are safe under the new name.
    if (!QFileInfo::exists(path_) && QFileInfo::exists(legacyPath_)) {
        marks = fromFile(legacyPath_);
        if (write(marks)) QFile::remove(legacyPath_);
    }
    const std::unique_ptr<QSettings> defaults = UserDefaults::standard();
    const QVariant kept = defaults->value(key_);
    if (!kept.isValid()) return marks;
    // Marks under the key were written by an older build, after any in the file.
    if (isMapOfText(kept)) marks.insert(kept.toMap());
    // The key goes only once its marks are safe in the file.
    if (write(marks)) UserDefaults::store(*defaults, key_, QVariant());
    return marks;
}

// Written by hand: building a JSON object of thousands of marks to dump it took longer than a mark
// may take in all.
bool RoutineSeenMarks::write(const QVariantMap& marks) const {
    QByteArray bytes;
    bytes.reserve(marks.size() * 40 + 2);
    bytes += '{';
    for (auto it = marks.cbegin(); it != marks.cend(); ++it) {
        appendJsonString(bytes, it.key(), ':');
        appendJsonString(bytes, it.value().toString(), ',');
    }
    // The last separator closes the object.
    if (marks.isEmpty())
        bytes += '}';
    else
        bytes.back() = '}';
    return !WholeFile::write(path_, bytes);
}
