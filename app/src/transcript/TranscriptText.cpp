/*
 * Adapts the transcript's row functions to values a QML view can pass and receive. Optional dates
 * and numbers arrive as variants and become std::optional before MessageRows formats them. Only
 * spaceLines() works on a live document instead of returning a value.
 */
#include "transcript/TranscriptText.h"

#include <QQuickTextDocument>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include "transcript/MessageRows.h"

namespace {

// An undefined or null value, and one that does not convert to a valid date, all give no date, so
// the callers have a single case to handle.
std::optional<QDateTime> dateOf(const QVariant& value) {
    if (!value.isValid() || value.isNull()) return std::nullopt;
    const QDateTime date = value.toDateTime();
    return date.isValid() ? std::optional(date) : std::nullopt;
}

}  // namespace

bool TranscriptText::isCompact(const QString& density) const { return MessageRows::isCompact(density); }

bool TranscriptText::isBrief(const QString& text) const { return MessageRows::isBrief(text); }

bool TranscriptText::looksLong(const QString& text) const { return MessageRows::looksLong(text); }

QVariantMap TranscriptText::fleetMessage(const QString& text) const {
    const std::optional<MessageRows::FleetMessage> fleet = MessageRows::fleetMessage(text);
    if (!fleet) return {};
    return {{QStringLiteral("task"), fleet->task}, {QStringLiteral("coordination"), fleet->coordination}};
}

qreal TranscriptText::previewHeight(bool compact) const { return MessageRows::previewHeight(compact); }

QString TranscriptText::age(const QVariant& date, const QDateTime& now) const {
    const std::optional<QDateTime> at = dateOf(date);
    // An answer of an earlier run has no time known here: it shows none rather than a notice.
    return at ? MessageRows::relativeAge(*at, now) : QString();
}

QString TranscriptText::elapsed(const QVariant& since, const QDateTime& now) const {
    return MessageRows::elapsed(dateOf(since), now);
}

QString TranscriptText::thoughtTitle(bool live, const QVariant& seconds) const {
    // Without this test toInt() would turn a missing duration into 0, and an untimed thought would
    // pass for one that took zero seconds.
    const bool timed = seconds.isValid() && !seconds.isNull();
    return MessageRows::thoughtTitle(live, timed ? std::optional(seconds.toInt()) : std::nullopt);
}

// Does nothing for a null document. It may be called from a handler of the text's own changes,
// since a call that finds the spacing in place edits nothing.
void TranscriptText::spaceLines(QQuickTextDocument* document, qreal spacing) const {
    QTextDocument* text = document ? document->textDocument() : nullptr;
    if (!text) return;
    // Changing the format changes the document again; once every block has it, nothing is left to do.
    bool spaced = true;
    // The loop stops at the first block with another spacing, for instance a newly added
    // paragraph; the whole document is then formatted again.
    for (QTextBlock block = text->begin(); spaced && block.isValid(); block = block.next())
        spaced = block.blockFormat().lineHeightType() == QTextBlockFormat::LineDistanceHeight &&
                 block.blockFormat().lineHeight() == spacing;
    if (spaced) return;
    QTextBlockFormat format;
    format.setLineHeight(spacing, QTextBlockFormat::LineDistanceHeight);
    QTextCursor cursor(text);
    cursor.select(QTextCursor::Document);
    // Merging sets the line height alone and keeps the blocks' other formatting, such as alignment
    // and margins.
    cursor.mergeBlockFormat(format);
}
