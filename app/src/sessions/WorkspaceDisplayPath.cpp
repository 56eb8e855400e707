/*
 * Shortens a workspace's path for display by way of homeRelativePath().
 */
#include "sessions/WorkspaceDisplayPath.h"

#include "foundation/HomePath.h"

QString displayPath(const WorkspaceInfo& workspace) { return homeRelativePath(workspace.path); }
