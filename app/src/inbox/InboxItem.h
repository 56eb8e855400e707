#pragma once

#include <QDateTime>
#include <QList>
#include <QPointer>
#include <QString>
#include <cstdint>
#include <optional>
#include <variant>

#include "boundary/BoundaryRecords.h"
#include "connectors/ConnectorApproval.h"
#include "delegation/Delegation.h"

class Lane;

// One entry of the inbox: something that waits for the user, about one lane. A plain value,
// rebuilt with the whole list at every rebuild; its id stays the same across rebuilds while the
// same thing waits.
struct InboxItem {
    // The kinds, in the order of `Payload`'s alternatives.
    enum class Kind { approval, connectorCall, finished, exited, routine, delegation };
    // The page's sections, in the order the page draws them.
    enum class Section { ready, finished, needsYou, stopped };

    // A tool approval waiting in the chat.
    struct PendingApproval {
        ApprovalRequest request;
        bool operator==(const PendingApproval&) const = default;
    };
    // A connector tool call waiting for permission; the lane is the calling chat.
    struct PendingConnectorCall {
        ConnectorApproval approval;
        bool operator==(const PendingConnectorCall& other) const { return approval.id == other.approval.id; }
    };
    // An unread chat whose turn ended: when, and the digest of its last answer.
    struct FinishedChat {
        QDateTime at;
        QString summary;
        bool operator==(const FinishedChat&) const = default;
    };
    // An unread chat whose engine exited with a code other than 0.
    struct ExitedEngine {
        std::int32_t code = 0;
        bool operator==(const ExitedEngine&) const = default;
    };
    // An unread finished chat that a routine made and no run record names.
    struct RoutineChat {
        QString name;
        bool operator==(const RoutineChat&) const = default;
    };
    // A ready delegation nobody has looked at; the lane is its worker chat.
    struct ReadyDelegation {
        Delegation delegation;
        bool operator==(const ReadyDelegation&) const = default;
    };
    using Payload =
        std::variant<PendingApproval, PendingConnectorCall, FinishedChat, ExitedEngine, RoutineChat, ReadyDelegation>;

    // The lane the item concerns; null once the lane store dropped it.
    QPointer<Lane> lane;
    // The lane's id, kept for the item's id after the lane is gone.
    QString laneId;
    Payload payload;

    // "approval:<lane id>:<request id>", "connector:<approval id>", "finished:<lane id>",
    // "exited:<lane id>", "routine:<lane id>", "delegation:<delegation id>".
    QString id() const;
    Kind kind() const { return Kind(payload.index()); }
    Section section() const;
    // The items that wait for a decision: approvals and connector calls.
    bool isApproval() const;
    bool operator==(const InboxItem& other) const;

    // "approval", "connectorCall", "finished", "exited", "routine", "delegation".
    static QString kindName(Kind kind);
    // The section's title: "Ready", "Finished", "Needs you", "Stopped".
    static QString sectionTitle(Section section);
    // Every section, in page order.
    static QList<Section> allSections();
};
