#pragma once

#include <QString>
#include <optional>

#include "boundary/BoundaryEnums.h"

// The stored form of an approval mode: "supervised", "acceptEdits", "auto", "fullAccess".
QString approvalModeStorageKey(ApprovalMode mode);
// The mode of a stored key, compared exactly; none and any other text read as supervised.
ApprovalMode approvalModeFromStorageKey(const std::optional<QString>& key);
// The mode's name as the permission menu and the notes about a mode change show it.
QString approvalModeTitle(ApprovalMode mode);
