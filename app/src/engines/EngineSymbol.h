#pragma once

#include <QString>

#include "bridge/BoundaryEnums.h"

// The icon name of the engine's brand mark; a terminal for an `other` engine.
QString engineSymbol(const Engine& engine);
