#pragma once

#include <QString>

// The user-defaults key under which a terminal lane's card keeps its reader mode; the lane
// store removes it when it closes the lane.
inline QString readerModeKey(const QString& laneId) { return QStringLiteral("qv.reader.") + laneId; }
