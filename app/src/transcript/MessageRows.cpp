/*
 * Works out what the message rows show, such as fold decisions, quotes and time labels, and sends
 * a question again on retry. The functions keep no state between calls; retry() acts through the
 * ThreadState it is given. fleetSeatPrompt() and fleetMessage() share the task heading, so the
 * text one joins can be split by the other.
 */
#include "transcript/MessageRows.h"

#include <QFontDatabase>
#include <QFontMetricsF>

#include "foundation/Graphemes.h"

namespace {

bool breaksLine(QChar c) {
    return c == u'\n' || c == u'\v' || c == u'\f' || c == u'\r' || c == QChar(0x0085) || c == QChar(0x2028) ||
           c == QChar(0x2029);
}

}  // namespace

bool MessageRows::isCompact(const QString& density) { return density == QLatin1String("compact"); }

// The second heading must be a whole line: "## Workspace" followed by a space or more words does
// not count.
bool MessageRows::isBrief(const QString& text) {
    return text.startsWith(QLatin1String("# ")) &&
           text.split(QLatin1Char('\n')).contains(QLatin1String("## Workspace"));
}

namespace {

const QLatin1String fleetHeading("## Fleet coordination\n");
const QLatin1String fleetTaskHeading("\n\n## Task\n\n");

}  // namespace

// The fleet heading is not added here; `coordination` has to begin with it for fleetMessage() to
// recognise the result.
QString MessageRows::fleetSeatPrompt(const QString& coordination, const QString& task) {
    return coordination + fleetTaskHeading + task;
}

std::optional<MessageRows::FleetMessage> MessageRows::fleetMessage(const QString& text) {
    if (!text.startsWith(fleetHeading)) return std::nullopt;
    // The first task heading splits the text, so a task may contain the same heading again and
    // stay whole.
    const qsizetype at = text.indexOf(fleetTaskHeading);
    if (at < 0) return std::nullopt;
    return FleetMessage{text.sliced(at + fleetTaskHeading.size()), text.first(at)};
}

// Counts breaks plus one, so empty text is one line and "a\r\nb\n" is three: the pair counts once
// and the final break opens another line.
int MessageRows::lineCount(const QString& text) {
    int lines = 1;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (!breaksLine(text[i])) continue;
        if (text[i] == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') ++i;
        ++lines;
    }
    return lines;
}

// Exactly 700 graphemes or exactly 8 lines still count as short.
bool MessageRows::looksLong(const QString& text) { return Graphemes(text).size() > 700 || lineCount(text) > 8; }

qreal MessageRows::previewHeight(bool compact) {
    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    font.setPointSizeF(compact ? 15 : 15.5);
    const QFontMetricsF metrics(font);
    // Eight lines, the same limit as in looksLong(), each with 2 extra units of spacing.
    return (metrics.ascent() + metrics.descent() + metrics.leading() + 2) * 8;
}

// Returns only what is to be added, not the draft itself. With a draft "Hi" and the text "a\nb"
// the result is "\n\n> a\n> b\n\n".
QString MessageRows::quoteAddition(const QString& draft, const QString& text) {
    QStringList lines = text.split(QLatin1Char('\n'));
    for (QString& line : lines) line.prepend(QLatin1String("> "));
    return (draft.isEmpty() ? QString() : QStringLiteral("\n\n")) + lines.join(QLatin1Char('\n')) +
           QStringLiteral("\n\n");
}

// Division drops the remainder: 119 s gives "1m ago" and 7199 s "1h ago". A date later than `now`
// gives a negative number and so "Just now".
QString MessageRows::relativeAge(const QDateTime& date, const QDateTime& now) {
    const qint64 s = date.msecsTo(now) / 1000;
    if (s < 60) return QStringLiteral("Just now");
    if (s <= 3599) return QStringLiteral("%1m ago").arg(s / 60);
    if (s >= 86400) return QStringLiteral("%1d ago").arg(s / 86400);
    return QStringLiteral("%1h ago").arg(s / 3600);
}

QString MessageRows::elapsed(const std::optional<QDateTime>& since, const QDateTime& now) {
    if (!since) return QStringLiteral("\u2026");
    const qint64 s = since->msecsTo(now) / 1000;
    // Minutes do not roll over into hours: 3700 s reads "61m 40s".
    if (s > 59) return QStringLiteral("%1m %2s").arg(s / 60).arg(s % 60);
    return QStringLiteral("%1s").arg(s);
}

QString MessageRows::thoughtTitle(bool live, std::optional<int> seconds) {
    if (live) return QStringLiteral("Thinking\u2026");
    if (!seconds) return QStringLiteral("Thought");
    return QStringLiteral("Thought for %1s").arg(*seconds);
}

QString MessageRows::deliveryText(ThreadState::Delivery delivery) {
    switch (delivery) {
        case ThreadState::Delivery::queued: return QStringLiteral("Queued");
        case ThreadState::Delivery::sent: return QStringLiteral("Waiting for response");
        case ThreadState::Delivery::failed: return QStringLiteral("Turn did not complete");
    }
    Q_UNREACHABLE();
}

// The draft and attachments must be empty because retry() overwrites both.
bool MessageRows::canRetry(const ThreadState& state, bool isLast) {
    return isLast && state.status().kind != ThreadState::Status::running && !state.sending() &&
           state.draft().trimmed().isEmpty() && state.attachments().isEmpty();
}

bool MessageRows::retry(ThreadState& state, bool isLast) {
    if (!canRetry(state, isLast)) return false;
    const QList<ThreadState::Item>& items = state.items();
    // Walks from the end to reach the latest user message, passing over other items that follow
    // it.
    for (auto item = items.crbegin(); item != items.crend(); ++item) {
        if (item->kind != ThreadState::Item::user) continue;
        // The files go again with the text: a retry asks the same question.
        const QStringList files = state.sentFiles().value(item->id);
        state.setDraft(item->text);
        state.setAttachments(files);
        // send() takes no arguments, so the draft and files have to be in the state before it.
        // Returning at once also means the loop never goes on over items after the send.
        state.send();
        return true;
    }
    return false;
}
