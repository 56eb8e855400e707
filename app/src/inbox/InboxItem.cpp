/*
 * Derives an inbox item's identity, section and display names from the kind its payload holds. The
 * kind is the index of the variant's alternative, so a std::get under the matching case cannot
 * throw as long as the enum and the variant keep the same order. The model keys its rows by id(),
 * and the page groups by section().
 */
#include "inbox/InboxItem.h"

#include "lanes/Lane.h"

// Lane "L1" with request "7" gives "approval:L1:7", so one lane can have several approvals listed
// at once, but a single finished, exited or routine entry.
QString InboxItem::id() const {
    switch (kind()) {
        case Kind::approval:
            return QStringLiteral("approval:") + laneId + QLatin1Char(':') +
                   std::get<PendingApproval>(payload).request.id;
        case Kind::connectorCall:
            return QStringLiteral("connector:") + std::get<PendingConnectorCall>(payload).approval.id;
        case Kind::finished: return QStringLiteral("finished:") + laneId;
        case Kind::exited: return QStringLiteral("exited:") + laneId;
        case Kind::routine: return QStringLiteral("routine:") + laneId;
        case Kind::delegation: return QStringLiteral("delegation:") + std::get<ReadyDelegation>(payload).delegation.id;
    }
    // Reached only when the kind matches no enumerator.
    return {};
}

InboxItem::Section InboxItem::section() const {
    switch (kind()) {
        case Kind::approval:
        case Kind::connectorCall: return Section::needsYou;
        case Kind::finished:
        case Kind::routine: return Section::finished;
        case Kind::exited: return Section::stopped;
        case Kind::delegation: return Section::ready;
    }
    return Section::finished;
}

bool InboxItem::isApproval() const { return section() == Section::needsYou; }

// Connector calls compare by approval id alone, so a call whose other details changed still counts
// as the same item.
bool InboxItem::operator==(const InboxItem& other) const {
    return lane == other.lane && laneId == other.laneId && payload == other.payload;
}

QString InboxItem::kindName(Kind kind) {
    switch (kind) {
        case Kind::approval: return QStringLiteral("approval");
        case Kind::connectorCall: return QStringLiteral("connectorCall");
        case Kind::finished: return QStringLiteral("finished");
        case Kind::exited: return QStringLiteral("exited");
        case Kind::routine: return QStringLiteral("routine");
        case Kind::delegation: return QStringLiteral("delegation");
    }
    return {};
}

QString InboxItem::sectionTitle(Section section) {
    switch (section) {
        case Section::ready: return QStringLiteral("Ready");
        case Section::finished: return QStringLiteral("Finished");
        case Section::needsYou: return QStringLiteral("Needs you");
        case Section::stopped: return QStringLiteral("Stopped");
    }
    return {};
}

QList<InboxItem::Section> InboxItem::allSections() {
    return {Section::ready, Section::finished, Section::needsYou, Section::stopped};
}
