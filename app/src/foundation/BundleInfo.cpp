/*
 * Answers lookups from a JSON resource that is parsed once, on first use, and kept for the run. If
 * it cannot be opened or holds no JSON object, an empty object takes its place and lookups find
 * nothing.
 */
#include "foundation/BundleInfo.h"

#include <QFile>
#include <nlohmann/json.hpp>

namespace BundleInfo {
namespace {

const nlohmann::json& entries() {
    static const nlohmann::json loaded = [] {
        QFile file(QStringLiteral(":/Ormiva/bundle-info.json"));
        if (!file.open(QIODevice::ReadOnly)) return nlohmann::json::object();
        const QByteArray bytes = file.readAll();
        // With exceptions turned off, malformed text gives a discarded value, which fails the
        // object test below.
        nlohmann::json parsed = nlohmann::json::parse(bytes.begin(), bytes.end(), nullptr, false);
        return parsed.is_object() ? parsed : nlohmann::json::object();
    }();
    return loaded;
}

}  // namespace

QVariant entry(const QString& key) {
    const auto found = entries().find(key.toStdString());
    if (found == entries().end()) return {};
    if (found->is_string()) return QString::fromStdString(found->get<std::string>());
    if (found->is_boolean()) return found->get<bool>();
    // Whole numbers become doubles too; null, arrays and objects fall through to an invalid
    // variant.
    if (found->is_number()) return found->get<double>();
    return {};
}

}  // namespace BundleInfo
