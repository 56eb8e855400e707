/*
 * Writes a chat as a Markdown document: a header list, then the items in order. User messages
 * become quotes, answers go in as they are, and tool calls become list items with their output and
 * diffs nested below. All parts append to one list of lines that is joined at the end, so blank
 * separator lines are entries of that list. Shell commands are shortened and code blocks fenced by
 * the shared chat helpers.
 */
#include "chat/ThreadState.h"

#include <QDir>

#include "foundation/HomePath.h"
#include "engines/EngineBinaryName.h"
#include "engines/EngineModelLabel.h"
#include "chat/ShellCommand.h"
#include "chat/TextLines.h"

namespace {

constexpr qsizetype kMaxOutputLines = 40;

QString clipped(const QString& text) {
    const QStringList lines = text.split(QLatin1Char('\n'));
    // An output of 41 lines keeps its first 40 and gains a line with the ellipsis.
    if (lines.size() <= kMaxOutputLines) return text;
    return lines.mid(0, kMaxOutputLines).join(QLatin1Char('\n')) + QStringLiteral("\n…");
}

QString statusWord(ToolCallStatus status) {
    switch (status) {
        case ToolCallStatus::pending: return QStringLiteral("pending");
        case ToolCallStatus::inProgress: return QStringLiteral("running");
        case ToolCallStatus::completed: return QStringLiteral("done");
        case ToolCallStatus::failed: return QStringLiteral("failed");
        case ToolCallStatus::cancelled: return QStringLiteral("cancelled");
    }
    Q_UNREACHABLE();
}

// The two spaces keep a block inside the "- " list item above it; without them Markdown would end
// the item.
void appendIndented(QStringList& lines, const QStringList& block) {
    for (const QString& line : block) lines.append(QStringLiteral("  ") + line);
}

void appendTool(QStringList& lines, const ToolCall& call) {
    QString label = call.kind == ToolCallKind::execute && call.command ? ShellCommand::summary(*call.command) : call.title;
    // A backtick would close the code span around the label, and a line feed would break the list
    // item.
    label.replace(QLatin1Char('`'), QLatin1Char('\'')).replace(QLatin1Char('\n'), QLatin1Char(' '));
    lines.append(QStringLiteral("- \U0001F6E0 `") + label + QStringLiteral("` — ") + statusWord(call.status));
    const QString output = call.output.value_or(QString()).trimmed();
    if (!output.isEmpty()) {
        lines.append(QString());
        // Clipping comes before fencing, so the closing fence is never cut off and its length
        // suits the text that is left.
        appendIndented(lines, fencedBlock(clipped(output), QString()));
    }
    for (const FileDiff& diff : call.diffs) {
        lines << QString() << QStringLiteral("  ") + diff.path << QString();
        QStringList diffLines;
        // Without an old text, or with an empty one, the block holds only added lines.
        if (diff.oldText && !diff.oldText->isEmpty())
            for (const QString& line : diff.oldText->split(QLatin1Char('\n'))) diffLines.append(QStringLiteral("- ") + line);
        // Old and new text are not compared line by line: "a, b" changed to "a, c" on separate
        // lines gives "- a", "- b", "+ a", "+ c".
        for (const QString& line : diff.newText.split(QLatin1Char('\n'))) diffLines.append(QStringLiteral("+ ") + line);
        appendIndented(lines, fencedBlock(diffLines.join(QLatin1Char('\n')), QStringLiteral("diff")));
    }
    lines.append(QString());
}

}  // namespace

QString ThreadState::markdown(const QList<Item>& items, const QString& title, const Engine& engine,
                              const std::optional<QString>& model, const QString& folder, const QDateTime& date) {
    QStringList lines{QStringLiteral("# ") + (title.isEmpty() ? QStringLiteral("New chat") : title),
                      QString(),
                      QStringLiteral("- Engine: ") + displayName(engine),
                      QStringLiteral("- Model: ") + engineModelLabel(engine, model),
                      QStringLiteral("- Folder: `") + folder + QLatin1Char('`'),
                      QStringLiteral("- Date: ") + date.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm")),
                      QString()};
    for (const Item& item : items) {
        switch (item.kind) {
            case Item::user:
                lines << QStringLiteral("> **You**") << QStringLiteral(">");
                // Empty lines still get a ">", or the quote would break into several.
                for (const QString& line : item.text.split(QLatin1Char('\n')))
                    lines.append(line.isEmpty() ? QStringLiteral(">") : QStringLiteral("> ") + line);
                lines.append(QString());
                break;
            case Item::assistant:
                // An answer of white space alone leaves no trace, not even a blank line.
                if (const QString text = item.text.trimmed(); !text.isEmpty()) lines << text << QString();
                break;
            // Notes and thoughts are left out of the exported text.
            case Item::note:
            case Item::thought:
                break;
            case Item::tool:
                appendTool(lines, item.call);
                break;
        }
    }
    while (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
    // The trailing separators are gone by now, so the document ends in exactly one line feed after
    // its last line.
    return lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

QString ThreadState::markdownTranscript(const QString& title, const Engine& engine,
                                        const std::optional<QList<Item>>& items) const {
    // Items passed in replace the chat's own, and the configured model stands in when no current
    // one is known.
    return markdown(items.value_or(items_), title, engine, currentModel_ ? currentModel_ : config_.model,
                    homeRelativePath(config_.cwd), QDateTime::currentDateTime());
}
