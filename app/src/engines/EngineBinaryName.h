#pragma once

#include <QList>
#include <QString>

#include "boundary/BoundaryEnums.h"

// The command name of an engine's tool ("claude", "codex", …; `other` its own binary).
QString binaryName(const Engine& engine);
// The engine whose command name this is; any other name is an `other` engine.
Engine engineFromBinaryName(const QString& name);
// The engine's name as the user sees it ("Claude Code", "Codex", …).
QString displayName(const Engine& engine);
// The ten named engines in the order every picker and list shows them.
const QList<Engine>& knownEngines();
