#pragma once

#include <QString>
#include <optional>

#include "boundary/BoundaryEnums.h"

// The names a decision on an approval goes by in views, the local API and the activity log:
// "allowOnce", "allowForSession", "deny".
QString approvalDecisionName(ApprovalDecision decision);
// The decision of that name, none for any other text (the case counts).
std::optional<ApprovalDecision> approvalDecisionNamed(const QString& name);
