#pragma once

#include <QList>
#include <QString>
#include <optional>

#include "boundary/BoundaryEnums.h"

// One command the composer offers after "/".
struct SlashCommand {
    enum class Kind { app, engine };

    QString name;
    QString description;
    Kind kind = Kind::engine;
    std::optional<QString> argumentHint;

    // The kind's name, ":" and the name, as in "app:new".
    QString id() const;

    bool operator==(const SlashCommand&) const = default;
};

namespace SlashCommands {

// The commands the composer carries out itself, in the order they are offered.
const QList<SlashCommand>& app();

// The engine's own commands and skills for a chat working in `cwd`, read from the
// engine's folders at every call (they are only read, never written); anything
// unreadable contributes nothing. Slow on large folders: call it off the main thread.
QList<SlashCommand> engineCommands(const Engine& engine, const QString& cwd);

}  // namespace SlashCommands
