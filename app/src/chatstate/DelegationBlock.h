#pragma once

// The fenced delegation blocks an assistant answer may hold: a proposed delegation
// ("qv-delegation") or a status request ("qv-delegation-status"). Pure functions.

#include <QByteArray>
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

// What both info strings begin with: a text without it holds no block.
inline constexpr QLatin1String mark("qv-delegation");

// The first complete block whose fence (backticks or tildes) has one of the two info strings.
// Every other fenced block is skipped whole, so an example quoted inside a json or markdown
// fence is no block; a fence that is never closed is no block either.
std::optional<ProtocolBlock> protocolBlock(const QString& text);

// A block body without comments outside strings and without trailing commas; a block comment
// that is not closed stays, so the body does not parse.
QByteArray cleanJSON(const QString& body);

// The title of a status request block, when its cleaned body is a JSON object with a title
// that is not blank.
std::optional<QString> statusTitle(const QString& text);

}  // namespace DelegationBlock
