#pragma once

#include "boundary/BoundaryRecords.h"

// The workspace's folder with the home folder at its start written as "~".
QString displayPath(const WorkspaceInfo& workspace);
