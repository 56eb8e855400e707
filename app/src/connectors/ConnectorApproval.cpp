/*
 * Builds the one-line text of a waiting call from its tool name and JSON arguments, reducing
 * nested objects and arrays to short placeholders.
 */
#include "connectors/ConnectorApproval.h"

#include "foundation/Graphemes.h"

namespace {

constexpr int shownArguments = 8;
constexpr qsizetype valueCharacters = 100;

// Strings are taken without their JSON quotes; numbers, booleans and null fall through to dump.
QString plainText(const nlohmann::json& value) {
    if (value.is_object()) return QStringLiteral("{\u2026}");
    if (value.is_array()) return QStringLiteral("[%1 items]").arg(value.size());
    if (value.is_string()) return QString::fromStdString(value.get_ref<const std::string&>());
    return QString::fromStdString(value.dump());
}

// Measures in graphemes rather than QChars, so that a cut does not split a visible character.
QString cut(const QString& text) {
    const Graphemes characters(text);
    return characters.size() <= valueCharacters ? text : characters.slice(0, valueCharacters).toString();
}

}  // namespace

QString ConnectorApproval::summary() const {
    QStringList pairs;
    // A JSON object keeps its names in byte order, which for UTF-8 is code-point order.
    if (args.is_object()) {
        for (const auto& [name, value] : args.items()) {
            if (pairs.size() == shownArguments) break;
            pairs.append(QString::fromStdString(name) + QStringLiteral(": ") + cut(plainText(value)));
        }
    }
    // Arguments that are empty or not a JSON object leave the tool name alone, with no separator.
    return pairs.isEmpty() ? tool : tool + QStringLiteral(" \u00B7 ") + pairs.join(QStringLiteral(", "));
}
