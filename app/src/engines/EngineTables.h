#pragma once

#include <QList>
#include <QString>

#include "boundary/BoundaryEnums.h"

// The models and reasoning efforts the application offers for an engine before the
// engine reports its own.
struct EngineModelRow {
    QString id;
    QString label;
    QString detail;
};

struct EngineEffortRow {
    QString id;
    QString label;
};

// Claude Code and Codex have rows; every other engine none.
const QList<EngineModelRow>& engineModels(const Engine& engine);
// Claude Code has rows; every other engine none.
const QList<EngineEffortRow>& engineEfforts(const Engine& engine);
