#pragma once

#include <QDateTime>
#include <QString>
#include <cstdint>
#include <optional>

#include "boundary/BoundaryEnums.h"
#include "boundary/BoundaryRecords.h"

struct Delegation;

// The texts of an inbox row that depend on nothing but their inputs: what a tool approval asks
// for, the compact age, a stopped engine's line and a delegation's engines line.
namespace InboxRowText {

// "wants to use <tool>" for a title "Use tool <tool>" (case-sensitive), else the command's
// summary, else "Edit <first diff's full path>", else the title, on one line with every hidden
// character escaped.
QString approvalDetail(const ApprovalRequest& request);
// The approval's reason trimmed of spaces and line breaks; none when absent or blank.
std::optional<QString> reason(const ApprovalRequest& request);
// Whole seconds from `since` to `now` as "0s" (also ahead of now), "59s", "1m", "23h", "1d".
QString age(const QDateTime& since, const QDateTime& now);
// "Codex exited with code 1", the code in decimal with its sign.
QString exitLine(const Engine& engine, std::int32_t code);
// "Claude Code → Codex · round 1 of 2": the engines' display names, the round and its limit.
QString delegationLine(const Delegation& delegation);

}  // namespace InboxRowText
