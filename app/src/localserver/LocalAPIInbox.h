#pragma once

#include <QObject>
#include <QString>
#include <optional>

#include "boundary/BoundaryEnums.h"
#include "boundary/BoundaryRecords.h"

class CoreClient;
class Lane;

// What the local API asks of the inbox: to answer a chat's pending approval. The inbox store
// fills it; the local API holds it weakly.
class LocalAPIInbox : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // Passes the decision on the chat's approval to its engine through the client; once it was
    // delivered, the approval leaves the chat's pending ones and, with a source label, the
    // chat's transcript and the connector activity log note who decided. False when the
    // decision could not be delivered.
    virtual bool decide(Lane& lane, const ApprovalRequest& approval, ApprovalDecision decision, CoreClient& client,
                        const std::optional<QString>& source) = 0;
};
