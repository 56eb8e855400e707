/*
 * Keeps one SavedPrompt under edit: a map is unpacked into it, the setters and the engine menu
 * change it, and finish() packs it again. All properties share the changed() signal, so any edit
 * makes views reread canSave and the menu rows too.
 */
#include "sessions/PromptDraft.h"

#include "engines/EngineBinaryName.h"
#include "engines/EngineSymbol.h"

void PromptDraft::setPrompt(const QVariantMap& prompt) {
    draft_ = SavedPrompt::fromVariant(prompt);
    emit changed();
}

void PromptDraft::setName(const QString& name) {
    if (draft_.name == name) return;
    draft_.name = name;
    emit changed();
}

void PromptDraft::setBody(const QString& body) {
    if (draft_.body == body) return;
    draft_.body = body;
    emit changed();
}

QString PromptDraft::engineLabel() const {
    return draft_.engine ? displayName(engineFromBinaryName(*draft_.engine)) : QStringLiteral("All engines");
}

QVariantList PromptDraft::engineItems() const {
    QVariantList rows{QVariantMap{{QStringLiteral("id"), QStringLiteral("all")},
                                  {QStringLiteral("title"), QStringLiteral("All engines")},
                                  {QStringLiteral("checked"), !draft_.engine}}};
    for (const Engine& engine : knownEngines()) {
        const QString binary = binaryName(engine);
        rows.append(QVariantMap{{QStringLiteral("id"), QStringLiteral("engine:") + binary},
                                {QStringLiteral("title"), displayName(engine)},
                                {QStringLiteral("symbol"), engineSymbol(engine)},
                                {QStringLiteral("checked"), draft_.engine == binary}});
    }
    return rows;
}

void PromptDraft::chooseEngine(int row) {
    const QList<Engine>& engines = knownEngines();
    // The upper bound is inclusive because of the extra first row: with three engines, rows 0 to 3
    // are valid and row 3 is engines.at(2).
    if (row < 0 || row > engines.size()) return;
    draft_.engine = row == 0 ? std::nullopt : std::optional(binaryName(engines.at(row - 1)));
    emit changed();
}

QVariantMap PromptDraft::finish() {
    // Goes through setName(), so views are told only when trimming changed something.
    setName(draft_.name.trimmed());
    return draft_.toVariant();
}
