#pragma once

#include <QString>
#include <optional>

#include "boundary/BoundaryEnums.h"

// The label of a model id for an engine: the built-in table's label for a known id, the
// id itself otherwise; "Default" with no model, for Codex followed by " · " and the
// model its own configuration file names, when it names one.
QString engineModelLabel(const Engine& engine, const std::optional<QString>& model);

// The default model a Codex config.toml names: the first top-level line that begins
// "model " or "model=" decides; reading stops at the first table header.
std::optional<QString> codexModelInConfig(const QString& text);
