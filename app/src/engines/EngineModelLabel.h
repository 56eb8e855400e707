#pragma once

#include <QString>
#include <optional>

#include "bridge/BoundaryEnums.h"

// The label of a model id for an engine: the built-in table's label for a known id, the
// id itself otherwise; "Default" with no model, for Codex followed by " · " and the
// model its own configuration file names, when it names one.
QString engineModelLabel(const Engine& engine, const std::optional<QString>& model);
