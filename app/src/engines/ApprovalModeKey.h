#pragma once

#include <QString>
#include <optional>

#include "bridge/BoundaryEnums.h"

// The stored form of an approval mode: "supervised", "acceptEdits", "auto", "fullAccess".
QString approvalModeStorageKey(ApprovalMode mode);
// The mode of a stored key, compared exactly; none and any other text read as supervised.
ApprovalMode approvalModeFromStorageKey(const std::optional<QString>& key);
