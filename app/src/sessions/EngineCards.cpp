#include "sessions/EngineCards.h"

#include "engines/EngineInstallHint.h"

// The lane menus below this folder read the same table.
QString EngineCards::install(const Engine& engine) { return installHint(engine); }
