#pragma once

#include <QStringList>
#include <optional>

#include "boundary/BoundaryEnums.h"

// The arguments that make an engine's own interface continue its latest conversation in
// its folder; none for engines without them.
std::optional<QStringList> resumeArgs(const Engine& engine);
