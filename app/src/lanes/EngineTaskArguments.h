#pragma once

#include <QString>
#include <QStringList>
#include <optional>

#include "boundary/BoundaryEnums.h"

// The arguments an engine's own program starts with for a task: none for no task, else the
// task as typed as its one argument. A task that begins with "-" would be read as an option:
// it goes after "--" for the engines that take "--" as the end of their options, and is
// refused (none) for the others.
std::optional<QStringList> engineTaskArguments(const Engine& engine, const QString& task);
// Why a task cannot be handed to the engine's program, or none. A program that asks for a
// session (the local API) is refused any task that begins with "-".
std::optional<QString> engineTaskRefusal(const Engine& engine, const QString& task, bool fromProgram);
