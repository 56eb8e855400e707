#pragma once

// What the message rows of a transcript show and do: the user bubble's folding, the
// assistant row's age, quote and retry, and the working and thought lines. Pure
// functions except retry, which sends through the chat.

#include <QDateTime>
#include <QString>
#include <optional>

#include "chatstate/ThreadState.h"

namespace MessageRows {

// Only the exact preference value "compact" selects the compact transcript.
bool isCompact(const QString& density);

// A worker brief: starts with "# " and has a line that is exactly "## Workspace".
bool isBrief(const QString& text);

// The first message of a fleet seat: its coordination text, then the task under "## Task".
QString fleetSeatPrompt(const QString& coordination, const QString& task);

// A fleet seat's first message taken apart, for the bubble to show the task first.
struct FleetMessage {
    QString task;
    QString coordination;
};
// None for any message that does not start with the fleet's coordination heading.
std::optional<FleetMessage> fleetMessage(const QString& text);

// Lines split at every line break (CR LF once), empty lines included.
int lineCount(const QString& text);

// Before the bubble is measured: more than 700 characters or more than 8 lines.
bool looksLong(const QString& text);

// Eight lines of the transcript font (15 pt compact, 15.5 pt comfortable), 2 pt apart.
qreal previewHeight(bool compact);

// What "Quote in reply" appends to the draft.
QString quoteAddition(const QString& draft, const QString& text);

// "Just now", "5m ago", "3h ago", "2d ago".
QString relativeAge(const QDateTime& date, const QDateTime& now);

// The working row's clock: "…" without a start, "59s", "1m 0s".
QString elapsed(const std::optional<QDateTime>& since, const QDateTime& now);

// "Thinking…", "Thought", "Thought for 12s".
QString thoughtTitle(bool live, std::optional<int> seconds);

// The line under a user message.
QString deliveryText(ThreadState::Delivery delivery);

// Retry needs the last answer, an idle chat, an empty draft and no attachments.
bool canRetry(const ThreadState& state, bool isLast);

// Sends the last user message again with the files it was sent with; false when there
// is nothing to retry.
bool retry(ThreadState& state, bool isLast);

}  // namespace MessageRows
