/*
 * Translates between decisions and their text with a single set of literals: the reverse look-up
 * compares against the forward function's results, so both directions stay in step.
 */
#include "bridge/ApprovalDecisionName.h"

QString approvalDecisionName(ApprovalDecision decision) {
    switch (decision) {
        case ApprovalDecision::allowOnce: return QStringLiteral("allowOnce");
        case ApprovalDecision::allowForSession: return QStringLiteral("allowForSession");
        case ApprovalDecision::deny: return QStringLiteral("deny");
    }
    // Reached only by a value outside the three cases, such as one cast from an integer.
    return {};
}

std::optional<ApprovalDecision> approvalDecisionNamed(const QString& name) {
    // A new decision has to join this list too, or its name would not be found.
    for (const ApprovalDecision decision :
         {ApprovalDecision::allowOnce, ApprovalDecision::allowForSession, ApprovalDecision::deny})
        if (name == approvalDecisionName(decision)) return decision;
    return std::nullopt;
}
