// The argument parsers every route of the local API uses, and the workspace argument.
#include <QDir>
#include <QFileInfo>

#include "coreclient/CoreClient.h"
#include "localserver/LocalAPI.h"

namespace {

using Failure = LocalAPI::Failure;

// The text begins with its own space: "title" and " must be a string." join into one sentence.
Failure malformed(const char* key, const char* text) {
    return Failure(400, QStringLiteral("malformed"), QString::fromUtf8(key) + QString::fromUtf8(text));
}

// An optional sign, then one or more digits 0-9 and nothing else, within 64 bits.
std::optional<std::int64_t> decimal(const QString& text) {
    qsizetype at = 0;
    if (text.startsWith(u'+') || text.startsWith(u'-')) at = 1;
    // Refuses an empty text and a lone sign.
    if (at == text.size()) return std::nullopt;
    for (qsizetype i = at; i < text.size(); ++i)
        if (text[i] < u'0' || text[i] > u'9') return std::nullopt;
    // A leading "+" is not read by the conversion; the digits are checked above.
    bool ok = false;
    // "+5" is converted as "5", while "-5" keeps its sign.
    const std::int64_t value = text.sliced(text.startsWith(u'+') ? 1 : 0).toLongLong(&ok, 10);
    // The digits are known to be valid here, so this catches values too large for 64 bits, such as
    // 9223372036854775808.
    if (!ok) return std::nullopt;
    return value;
}

// The path with "~" expanded, made absolute and clean, links resolved where it exists.
QString normalisedPath(const QString& argument) {
    QString path = argument;
    // "~/src" becomes "src" under the home folder; "~name" is left as it stands.
    if (path == QLatin1String("~") || path.startsWith(QLatin1String("~/"))) path.replace(0, 1, QDir::homePath());
    // A relative path counts from the process's working directory. ".." is folded as text before
    // links are resolved, so "link/.." means the folder that holds the link.
    path = QDir::cleanPath(QDir::current().absoluteFilePath(path));
    // canonicalFilePath is empty for a path that does not exist; the cleaned path then stands in.
    const QString resolved = QFileInfo(path).canonicalFilePath();
    return resolved.isEmpty() ? path : resolved;
}

}  // namespace

// The fallback is returned without a range check. A value that is present but empty is refused:
// with a range of 1 to 50, both "" and "70" throw.
std::int64_t LocalAPI::integer(const std::optional<QString>& value, std::int64_t fallback, std::int64_t lowest,
                               std::int64_t highest) {
    if (!value) return fallback;
    const std::optional<std::int64_t> number = decimal(*value);
    if (!number || *number < lowest || *number > highest)
        throw Failure(400, QStringLiteral("query"),
                      QStringLiteral("Expected an integer from %1 to %2.").arg(lowest).arg(highest));
    return *number;
}

// Only an absent key gives none; a JSON null throws like any other wrong type. Blanks are trimmed
// just for the emptiness test, and the text is returned with them.
std::optional<QString> LocalAPI::optionalString(const Body& body, const char* key, bool allowEmpty) {
    const auto found = body.find(key);
    if (found == body.end()) return std::nullopt;
    if (found->is_string()) {
        const QString text = QString::fromStdString(found->get<std::string>());
        if (allowEmpty || !text.trimmed().isEmpty()) return text;
    }
    throw malformed(key, allowEmpty ? " must be a string." : " must be a nonempty string.");
}

std::optional<bool> LocalAPI::boolean(const Body& body, const char* key) {
    const auto found = body.find(key);
    if (found == body.end()) return std::nullopt;
    // No conversion is made: 1, "true" and null are all refused.
    if (!found->is_boolean()) throw malformed(key, " must be a boolean.");
    return found->get<bool>();
}

// An empty array gives an empty list, which callers can tell from an absent key. One element of
// another type refuses the whole array.
std::optional<QStringList> LocalAPI::strings(const Body& body, const char* key) {
    const auto found = body.find(key);
    if (found == body.end()) return std::nullopt;
    if (!found->is_array()) throw malformed(key, " must be an array of strings.");
    QStringList texts;
    for (const Body& element : *found) {
        if (!element.is_string()) throw malformed(key, " must be an array of strings.");
        texts.append(QString::fromStdString(element.get<std::string>()));
    }
    return texts;
}

WorkspaceInfo LocalAPI::workspace(const QString& argument) const {
    // Without a client there is nothing to search, and the answer is the same 404 as for an
    // unknown workspace.
    if (client_) {
        const QString path = normalisedPath(argument);
        // The id must match the argument exactly as given, while both paths are normalised, so a
        // linked folder and its target match. The first match wins.
        for (const WorkspaceInfo& workspace : client_->workspaces())
            if (workspace.id == argument || normalisedPath(workspace.path) == path) return workspace;
    }
    throw Failure(404, QStringLiteral("workspace_not_found"), QStringLiteral("Open that workspace in Ormiva first."));
}
