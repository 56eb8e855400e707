#pragma once

#include <QMetaType>
#include <QString>
#include <QUuid>
#include <optional>

#include "boundary/BoundaryRecords.h"
#include "delegation/Delegation.h"

// A request to show the delegate sheet: the workspace to delegate in, a first goal, and
// optionally the chat and block it comes from with the block's parsed request. It travels
// as the object of "qv.delegate"; each one has a fresh id.
struct DelegatePrefill {
    QUuid id = QUuid::createUuid();
    WorkspaceInfo workspace;
    QString goal;
    std::optional<QString> sourceLaneId;
    std::optional<QString> sourceItemId;
    std::optional<Delegation::Request> request;
    bool operator==(const DelegatePrefill&) const = default;
};

Q_DECLARE_METATYPE(DelegatePrefill)
