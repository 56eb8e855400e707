#pragma once

#include <QString>

#include "boundary/BoundaryEnums.h"

// The command (or, for Grok Build, the sentence) that installs a named engine's program;
// shown as a hint only, never run. Empty for other engines.
QString installHint(const Engine& engine);
