#pragma once

#include <QString>

#include "boundary/BoundaryEnums.h"

// What the engine cards show and what they share with other callers.
namespace EngineCards {

// The text that installs the engine's command-line tool (for Grok Build a sentence naming
// the maker's site): shown and copied, never run. Empty for an engine outside the ten, so a
// caller that appends it after its own "Install: " ends its message with that label.
QString install(const Engine& engine);

}  // namespace EngineCards
