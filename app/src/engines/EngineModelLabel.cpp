#include "engines/EngineModelLabel.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include "engines/EngineTables.h"

namespace {

// The top-level `model = "…"` of Codex's config.toml.
std::optional<QString> codexConfiguredModel() {
    const QString codexHome = qEnvironmentVariable("CODEX_HOME", QDir::homePath() + QStringLiteral("/.codex"));
    QFile file(codexHome + QStringLiteral("/config.toml"));
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    static const QRegularExpression setting(QStringLiteral(R"re(^\s*model\s*=\s*"([^"]+)"\s*(#.*)?$)re"));
    for (const QString& line : QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'))) {
        if (line.trimmed().startsWith(QLatin1Char('['))) break;
        const QRegularExpressionMatch match = setting.match(line);
        if (match.hasMatch()) return match.captured(1);
    }
    return std::nullopt;
}

}  // namespace

QString engineModelLabel(const Engine& engine, const std::optional<QString>& model) {
    const auto labelOf = [&engine](const QString& id) {
        for (const EngineModelRow& row : engineModels(engine))
            if (row.id == id) return row.label;
        return id;
    };
    if (model) return labelOf(*model);
    if (engine.kind == Engine::codex) {
        if (const std::optional<QString> configured = codexConfiguredModel())
            return QStringLiteral("Default · ") + labelOf(*configured);
    }
    return QStringLiteral("Default");
}
