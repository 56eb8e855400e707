/*
 * Converts approval modes to their stored keys and menu titles, and reads stored keys back,
 * falling back to the supervised mode.
 */
#include "engines/ApprovalModeKey.h"

#include <QtGlobal>

QString approvalModeStorageKey(ApprovalMode mode) {
    switch (mode) {
        case ApprovalMode::supervised: return QStringLiteral("supervised");
        case ApprovalMode::acceptEdits: return QStringLiteral("acceptEdits");
        case ApprovalMode::auto_: return QStringLiteral("auto");
        case ApprovalMode::fullAccess: return QStringLiteral("fullAccess");
    }
    // Each mode needs a case above, as reaching this point is undefined behaviour.
    Q_UNREACHABLE();
}

QString approvalModeTitle(ApprovalMode mode) {
    switch (mode) {
        case ApprovalMode::supervised: return QStringLiteral("Supervised");
        case ApprovalMode::acceptEdits: return QStringLiteral("Accept edits");
        case ApprovalMode::auto_: return QStringLiteral("Auto");
        case ApprovalMode::fullAccess: return QStringLiteral("Full access");
    }
    return {};
}

// Searches by the keys approvalModeStorageKey() writes, so both directions stay in step.
// Supervised is left out because it is the fallback: "auto" gives auto_, while "Auto" or no key
// gives supervised.
ApprovalMode approvalModeFromStorageKey(const std::optional<QString>& key) {
    for (ApprovalMode mode : {ApprovalMode::acceptEdits, ApprovalMode::auto_, ApprovalMode::fullAccess})
        if (key == approvalModeStorageKey(mode)) return mode;
    return ApprovalMode::supervised;
}
