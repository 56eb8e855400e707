#pragma once

// The fenced delegation blocks an assistant answer may hold: a proposed delegation
// ("qv-delegation") or a status request ("qv-delegation-status"). Pure functions.

#include <QString>
#include <optional>

namespace DelegationBlock {

struct ProtocolBlock {
    QString kind;
    // The lines inside the fence.
    QString json;
    QString before;
    QString after;
    bool operator==(const ProtocolBlock&) const = default;
};

// The first block whose fence (backticks or tildes) has one of the two info strings; it
// ends at a line of the same fence character at least as long, else at the end.
std::optional<ProtocolBlock> protocolBlock(const QString& text);

// The title of a status request block, when its body is a JSON object with a title that
// is not blank.
std::optional<QString> statusTitle(const QString& text);

}  // namespace DelegationBlock
