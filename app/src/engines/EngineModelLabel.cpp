/*
 * Chooses the label shown for an engine's model. A given id is looked up in the engine's built-in
 * table; without one, Codex's configuration file is read for its default, and that id goes through
 * the same lookup.
 */
#include "engines/EngineModelLabel.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include "engines/EngineTables.h"

namespace {

// Strips any of `characters` from both ends and leaves those inside; text made only of them
// becomes empty.
QString trimmedOf(const QString& text, const QString& characters) {
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && characters.contains(text.at(begin))) ++begin;
    while (end > begin && characters.contains(text.at(end - 1))) --end;
    return text.sliced(begin, end - begin);
}

std::optional<QString> codexConfiguredModel() {
    // The fallback folder applies only when CODEX_HOME is unset.
    const QString codexHome = qEnvironmentVariable("CODEX_HOME", QDir::homePath() + QStringLiteral("/.codex"));
    QFile file(codexHome + QStringLiteral("/config.toml"));
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    return codexModelInConfig(QString::fromUtf8(file.readAll()));
}

}  // namespace

std::optional<QString> codexModelInConfig(const QString& text) {
    // "\r\n" comes first in the pattern so that it counts as one break.
    static const QRegularExpression lineBreaks(QStringLiteral("\\r\\n|[\\n\\v\\f\\r\\x{85}\\x{2028}\\x{2029}]"));
    const QString blanks = QStringLiteral(" \t");
    for (const QString& raw : text.split(lineBreaks, Qt::SkipEmptyParts)) {
        const QString line = trimmedOf(raw, blanks);
        // Keys after a table header belong to that table, not to the top level.
        if (line.startsWith(QLatin1Char('['))) return std::nullopt;
        // The character after the key matters: it keeps "model_provider = ..." from being taken
        // for the model.
        if (!line.startsWith(QLatin1String("model ")) && !line.startsWith(QLatin1String("model="))) continue;
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        if (equals < 0) return std::nullopt;
        // From `model = "gpt-5-codex"` the blanks go first, then the quotes, which leaves
        // gpt-5-codex.
        const QString value = trimmedOf(trimmedOf(line.sliced(equals + 1), blanks), QStringLiteral("\"'"));
        if (value.isEmpty()) return std::nullopt;
        return value;
    }
    return std::nullopt;
}

QString engineModelLabel(const Engine& engine, const std::optional<QString>& model) {
    const auto labelOf = [&engine](const QString& id) {
        for (const EngineModelRow& row : engineModels(engine))
            if (row.id == id) return row.label;
        return id;
    };
    if (model) return labelOf(*model);
    if (engine.kind == Engine::codex) {
        // The file is read again on each call, so an edit shows without a restart.
        if (const std::optional<QString> configured = codexConfiguredModel())
            return QStringLiteral("Default · ") + labelOf(*configured);
    }
    return QStringLiteral("Default");
}
