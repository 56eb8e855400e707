#pragma once

#include <QString>

#include "BoundaryEnums.h"

// The command name of an engine's tool ("claude", "codex", …; `other` its own binary).
QString binaryName(const Engine& engine);
