#pragma once

#include <QString>

// What one delegation card remembers of the user's doing: open panels, the send-back text
// and an armed Remove. The page keeps it by delegation id, so a card scrolled away and
// built again finds it; closing the page drops it.
struct DelegationCardState {
    bool showVerification = false;
    bool showFindings = false;
    bool sendBackPrompt = false;
    QString sendBackText;
    // Why the store did not take the last text sent back; empty once it took one.
    QString sendBackRefusal;
    bool confirmingRemove = false;
    bool operator==(const DelegationCardState&) const = default;
};
