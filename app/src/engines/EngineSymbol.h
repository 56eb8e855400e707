#pragma once

#include <QString>

#include "boundary/BoundaryEnums.h"

// The icon name of the engine's brand mark; a terminal for an `other` engine.
QString engineSymbol(const Engine& engine);
// The engine's case name as views key it ("claudeCode", "codex", …, "other").
QString engineCaseName(const Engine& engine);
