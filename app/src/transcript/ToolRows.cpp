/*
 * Turns tool calls into the texts, symbols and flags of their rows and group headers, which
 * callView() and groupView() gather into maps keyed by name. The functions keep no state; what
 * depends on an output's content is asked of `outputs`, so a row's status and its group's judge
 * failure alike. In both, a failure outranks the other statuses.
 */
#include "transcript/ToolRows.h"

#include <QVariantList>
#include <algorithm>

#include "chatstate/OptionalVariant.h"
#include "chatstate/ShellCommand.h"
#include "chatstate/TextLines.h"

namespace {

bool unfinished(const ToolCall& call) {
    return call.status == ToolCallStatus::pending || call.status == ToolCallStatus::inProgress;
}

}  // namespace

std::optional<QString> ToolRows::diffStat(const ToolCall& call) {
    if (call.kind != ToolCallKind::edit || call.diffs.isEmpty()) return std::nullopt;
    int added = 0;
    int removed = 0;
    for (const FileDiff& diff : call.diffs) {
        // Old and new text are counted separately and summed over all files; nothing is compared
        // here. Two files with 5 and 7 new lines and 3 old ones in total give "+12 −3".
        added += editedLineCount(diff.newText);
        removed += editedLineCount(diff.oldText.value_or(QString()));
    }
    QString stat = QStringLiteral("+%1").arg(added);
    // With nothing removed the text stays at "+12", without a zero part.
    if (removed > 0) stat += QStringLiteral(" \u2212%1").arg(removed);
    return stat;
}

bool ToolRows::failed(const ToolCall& call, ToolOutputs& outputs) { return outputs.of(call).failed; }

bool ToolRows::expandable(const ToolCall& call) {
    return !call.diffs.isEmpty() || call.command || !call.output.value_or(QString()).isEmpty();
}

QString ToolRows::status(const ToolCall& call, ToolOutputs& outputs) {
    // Asked first, so a call that is completed or still running reads "failed" once its output
    // counts as a failure.
    if (failed(call, outputs)) return QStringLiteral("failed");
    if (unfinished(call)) return QStringLiteral("running");
    if (call.status == ToolCallStatus::completed) return QStringLiteral("completed");
    // Whatever is not failed, unfinished or completed ends here, so a status added to the enum
    // would read as cancelled.
    return QStringLiteral("cancelled");
}

QString ToolRows::readFolder(const QString& title) {
    const qsizetype slash = title.lastIndexOf(QLatin1Char('/'));
    // "src/ui/a.cpp" gives "src/ui"; both "a.cpp" and "/a.cpp" give an empty folder.
    return slash < 0 ? QString() : title.left(slash);
}

QString ToolRows::groupIcon(const QList<ToolCall>& calls) {
    // The title prefix is tested before the kind, so a group of MCP calls that all read files gets
    // the MCP symbol, not the document.
    const bool allMcp = std::all_of(calls.begin(), calls.end(),
                                    [](const ToolCall& call) { return call.title.startsWith(QLatin1String("mcp__")); });
    if (allMcp && !calls.isEmpty()) return QStringLiteral("point.3.connected.trianglepath.dotted");
    const bool oneKind =
        std::all_of(calls.begin(), calls.end(), [&](const ToolCall& call) { return call.kind == calls.first().kind; });
    // all_of is true for an empty list, so the emptiness test is what keeps first() below from
    // being called on one.
    if (!oneKind || calls.isEmpty()) return QStringLiteral("wrench");
    switch (calls.first().kind) {
        case ToolCallKind::read: return QStringLiteral("doc.text");
        case ToolCallKind::edit: return QStringLiteral("square.and.pencil");
        case ToolCallKind::execute: return QStringLiteral("terminal");
        default: return QStringLiteral("wrench");
    }
}

int ToolRows::failures(const QList<ToolCall>& calls, ToolOutputs& outputs) {
    return int(std::count_if(calls.begin(), calls.end(), [&](const ToolCall& call) { return failed(call, outputs); }));
}

bool ToolRows::live(const QList<ToolCall>& calls, bool running) {
    // Once the turn has ended, a call left pending no longer makes its group live.
    return running && std::any_of(calls.begin(), calls.end(), unfinished);
}

QString ToolRows::groupStatus(const QList<ToolCall>& calls, bool running, ToolOutputs& outputs) {
    // One failure decides the group even while other calls are still running.
    if (failures(calls, outputs) > 0) return QStringLiteral("failed");
    // An empty group passes this test too and reads "completed".
    if (std::all_of(calls.begin(), calls.end(),
                    [](const ToolCall& call) { return call.status == ToolCallStatus::completed; }))
        return QStringLiteral("completed");
    if (live(calls, running)) return QStringLiteral("running");
    // Reached by unfinished calls after the turn has ended, and by a finished mix such as one
    // completed and one cancelled call.
    return QStringLiteral("idle");
}

QString ToolRows::groupAccessibleName(const QList<ToolCall>& calls, bool running, ToolOutputs& outputs) {
    const QString summary = ToolPresentation::group(calls, running);
    const int failed = failures(calls, outputs);
    return failed > 0 ? QStringLiteral("%1, %2 failed").arg(summary).arg(failed) : summary;
}

QVariantMap ToolRows::callView(const ToolCall& call, bool running, const ToolPresentation::Connectors& connectors,
                               ToolOutputs& outputs) {
    // Fetched before the row is built because the row's texts take the count caption from it.
    const ToolOutputFacts result = outputs.of(call);
    const ToolPresentation::Row row = ToolPresentation::row(call, connectors, result.countCaption);
    QVariantList diffs;
    // An absent old text reaches the view as an empty string, the same as a file that was empty
    // before.
    for (const FileDiff& diff : call.diffs)
        diffs.append(QVariantMap{{QStringLiteral("path"), diff.path},
                                 {QStringLiteral("oldText"), diff.oldText.value_or(QString())},
                                 {QStringLiteral("newText"), diff.newText}});
    // A missing output and an empty one become equal here, so either lets a failed call show its
    // failure bar.
    const QString output = call.output.value_or(QString());
    QString accessibleName = row.label;
    if (row.detail) accessibleName += QStringLiteral(", ") + *row.detail;
    const bool canExpand = expandable(call);
    // "status" also judges the output, while "failed" is the call's own status alone: a completed
    // call whose output counts as a failure has status "failed" and failed false. "live" asks for
    // a call in progress, so a pending one is not live here although it makes its group live.
    return {{QStringLiteral("id"), call.id},
            {QStringLiteral("kind"), int(call.kind)},
            {QStringLiteral("title"), call.title},
            {QStringLiteral("label"), row.label},
            {QStringLiteral("detail"), optionalText(row.detail)},
            {QStringLiteral("icon"), row.icon},
            {QStringLiteral("command"), row.command},
            {QStringLiteral("live"), running && call.status == ToolCallStatus::inProgress},
            {QStringLiteral("diffStat"), optionalText(diffStat(call))},
            {QStringLiteral("firstError"), optionalText(result.firstError)},
            {QStringLiteral("status"), status(call, outputs)},
            {QStringLiteral("failed"), call.status == ToolCallStatus::failed},
            {QStringLiteral("failureBar"), result.failed && output.isEmpty()},
            {QStringLiteral("expandable"), canExpand},
            {QStringLiteral("accessibleName"), accessibleName},
            {QStringLiteral("folder"), call.kind == ToolCallKind::read ? readFolder(call.title) : QString()},
            {QStringLiteral("steps"),
             call.kind == ToolCallKind::execute && call.command ? ShellCommand::steps(*call.command) : QStringList()},
            {QStringLiteral("output"), output},
            {QStringLiteral("diffs"), diffs}};
}

QVariantMap ToolRows::groupView(const QList<ToolCall>& calls, bool running, ToolOutputs& outputs) {
    // Status and live are independent: in a running turn, a group with one failed and one pending
    // call is "failed" and live at once.
    return {{QStringLiteral("summary"), ToolPresentation::group(calls, running)},
            {QStringLiteral("icon"), groupIcon(calls)},
            {QStringLiteral("failures"), failures(calls, outputs)},
            {QStringLiteral("status"), groupStatus(calls, running, outputs)},
            {QStringLiteral("live"), live(calls, running)},
            {QStringLiteral("accessibleName"), groupAccessibleName(calls, running, outputs)}};
}
