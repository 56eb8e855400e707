#pragma once

#include "connectors/Connector.h"

#include <QString>
#include <nlohmann/json.hpp>

// A connector tool call waiting for the user's decision. Kept in memory only, so a restart forgets it.
struct ConnectorApproval {
    QString id;
    QString laneId;
    Connector connector;  // the record as it was when the call was made
    QString tool;
    nlohmann::json args;  // the arguments as the engine sent them

    // The raw one-line description of the call: the tool, then up to 8 arguments in name order with
    // their values cut to 100 characters. Secrets are not removed here: views redact it first.
    QString summary() const;
};
