/*
 * Turns a chat thread into Markdown and either puts it on the clipboard or writes it to a file. An
 * export first checks that the lane is a thread, waits through wholeChat until the stored history
 * is in, then builds the text from the thread's items and reports the outcome with a toast. The
 * text therefore reflects the chat at that later moment, not at the click. The exporter methods at
 * the end serve the save panel: they turn its URLs and typed names into a path before the same
 * save runs.
 */
#include "chatpane/TranscriptExport.h"

#include <QClipboard>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSaveFile>

#include "chatstate/ThreadState.h"
#include "design/ToastCenter.h"
#include "foundation/CommandBus.h"
#include "foundation/DialogPath.h"
#include "foundation/Graphemes.h"
#include "lanes/Lane.h"

#include "chatstate/ShellCommand.h"
#include "chatstate/TextLines.h"
#include "engines/EngineBinaryName.h"
#include "engines/EngineModelLabel.h"
#include "foundation/HomePath.h"

namespace {

// Applies to the output of tool calls; diffs are written in full.
constexpr qsizetype kMaxOutputLines = 40;

// Text of exactly 40 lines passes unchanged; 41 lines become the first 40 followed by a line
// holding just "…".
QString clipped(const QString& text) {
    const QStringList lines = text.split(QLatin1Char('\n'));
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
    // The switch has no default, so a new status needs its own case here; reaching this point is
    // undefined behaviour.
    Q_UNREACHABLE();
}

void toast(const QString& title, const QString& body, ToastCenter::Toast::Kind kind, const Lane& lane) {
    CommandBus::shared().post(QLatin1String(CommandBus::toast),
                              QVariant::fromValue(ToastCenter::Toast::make(title, body, kind, lane.id())));
}

QString laneMarkdown(const Lane& lane) { return lane.thread()->markdownTranscript(lane.title(), lane.engine()); }

// Runs `then` with the whole chat: one not shown since the restore has its stored history read
// off the main thread first.
void wholeChat(const Lane& lane, std::function<void(const Lane&)> then) {
    // The callback may run after the lane is gone, so it holds a QPointer instead of a reference.
    // In that case `then` is dropped and no toast appears.
    lane.thread()->afterHistory([lane = QPointer<const Lane>(&lane), then = std::move(then)] {
        if (lane) then(*lane);
    });
}

// Two spaces of indent keep the block inside the "- " list item that appendTool opened; without
// them it would end the list.
void appendIndented(QStringList& lines, const QStringList& block) {
    for (const QString& line : block) lines.append(QStringLiteral("  ") + line);
}

void appendTool(QStringList& lines, const ToolCall& call) {
    // A shell call is named by a summary of its command; one without a command, like the other
    // kinds, falls back to its title.
    QString label =
        call.kind == ToolCallKind::execute && call.command ? ShellCommand::summary(*call.command) : call.title;
    // The label sits in a code span on one list line: a backtick would close the span early and a
    // newline would break the line.
    label.replace(QLatin1Char('`'), QLatin1Char('\'')).replace(QLatin1Char('\n'), QLatin1Char(' '));
    lines.append(QStringLiteral("- \U0001F6E0 `") + label + QStringLiteral("` — ") + statusWord(call.status));
    const QString output = call.output.value_or(QString()).trimmed();
    if (!output.isEmpty()) {
        lines.append(QString());
        appendIndented(lines, fencedBlock(clipped(output), QString()));
    }
    // The two sides are not matched line by line: old text is listed as removed, then new text as
    // added. Going from "a\nb" to "a\nc" gives "- a", "- b", "+ a", "+ c", so unchanged lines show
    // up twice.
    for (const FileDiff& diff : call.diffs) {
        lines << QString() << QStringLiteral("  ") + diff.path << QString();
        QStringList diffLines;
        // Without old text, as for a new file, the block holds just "+" lines.
        if (diff.oldText && !diff.oldText->isEmpty())
            for (const QString& line : diff.oldText->split(QLatin1Char('\n')))
                diffLines.append(QStringLiteral("- ") + line);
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
                // Markdown quotes work per line, so a message of several lines needs the mark on
                // each. An empty line gets a bare ">", which keeps the paragraphs in one quote.
                for (const QString& line : item.text.split(QLatin1Char('\n')))
                    lines.append(line.isEmpty() ? QStringLiteral(">") : QStringLiteral("> ") + line);
                lines.append(QString());
                break;
            case Item::assistant:
                if (const QString text = item.text.trimmed(); !text.isEmpty()) lines << text << QString();
                break;
            // Notes and thoughts are deliberately absent from the export.
            case Item::note:
            case Item::thought: break;
            case Item::tool: appendTool(lines, item.call); break;
        }
    }
    while (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
    // The blank separators after the last item are gone by now, so the text ends in a single
    // newline.
    return lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

QString ThreadState::markdownTranscript(const QString& title, const Engine& engine,
                                        const std::optional<QList<Item>>& items) const {
    // Given items take precedence over the thread's own, and the model in use over the configured
    // one. The folder is shortened relative to the home folder before it is written.
    return markdown(items.value_or(items_), title, engine, currentModel_ ? currentModel_ : config_.model,
                    homeRelativePath(config_.cwd), QDateTime::currentDateTime());
}

// "a/b: c" becomes "a-b- c.md".
QString TranscriptExport::fileName(const QString& title) {
    QString name = title;
    name.replace(QLatin1Char('/'), QLatin1Char('-')).replace(QLatin1Char(':'), QLatin1Char('-'));
    name = name.trimmed();
    if (name.isEmpty()) return QStringLiteral("Chat.md");
    // Counting graphemes rather than QChars keeps the cut from splitting an emoji or a combined
    // letter. The limit leaves out the suffix, so a long title yields 80 characters plus ".md".
    const Graphemes characters(name);
    return (characters.size() > 80 ? characters.slice(0, 80).toString() : name) + QStringLiteral(".md");
}

void TranscriptExport::copy(const Lane& lane) {
    if (lane.kind() != Lane::Kind::thread) return;
    wholeChat(lane, [](const Lane& chat) {
        QClipboard* clipboard = QGuiApplication::clipboard();
        clipboard->clear();
        clipboard->setText(laneMarkdown(chat));
        toast(QStringLiteral("Copied as Markdown"), chat.title(), ToastCenter::Toast::Kind::done, chat);
    });
}

void TranscriptExport::save(const Lane& lane, const QString& path) {
    if (lane.kind() != Lane::Kind::thread) return;
    // The path is captured by value because the history may arrive after the caller's string is
    // gone.
    wholeChat(lane, [path](const Lane& chat) {
        QSaveFile file(path);
        const QByteArray bytes = laneMarkdown(chat).toUtf8();
        // QSaveFile writes to a temporary file and replaces the target at commit. If opening, a
        // short write or the commit itself fails, the target keeps its old content and the error
        // toast below gives the reason.
        if (file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.commit()) {
            // Where it went, so the user can find it again.
            toast(QStringLiteral("Saved as Markdown"), homeRelativePath(QFileInfo(path).absoluteFilePath()),
                  ToastCenter::Toast::Kind::done, chat);
            return;
        }
        toast(QStringLiteral("Could not save Markdown"), file.errorString(), ToastCenter::Toast::Kind::error, chat);
    });
}

void TranscriptExporter::copy(Lane* lane) const {
    if (lane) TranscriptExport::copy(*lane);
}

QUrl TranscriptExporter::folder() const { return panelStartFolder(); }

QUrl TranscriptExporter::suggestion(const QUrl& folder, const QString& title) const {
    return QUrl::fromLocalFile(QDir(dialogPath(folder)).filePath(TranscriptExport::fileName(title)));
}

QObject* TranscriptExporter::nameField(QObject* panel) const {
    // A missing panel, a missing property or a window of another type all end in a null window,
    // and so in no field.
    auto* window = panel ? qobject_cast<QQuickWindow*>(panel->property("parentWindow").value<QObject*>()) : nullptr;
    // By its object rather than the items shown: the panel's items are out of view while it is closed.
    return window ? window->findChild<QQuickItem*>(QStringLiteral("fileNameTextField")) : nullptr;
}

void TranscriptExporter::save(Lane* lane, const QUrl& location, const QUrl& folder, const QString& typed) const {
    if (!lane || lane->kind() != Lane::Kind::thread) return;
    // An empty path means that the panel's answer names no usable local file.
    QString chosen = dialogPath(location, folder, typed);
    if (chosen.isEmpty()) {
        toast(QStringLiteral("Could not save Markdown"),
              QStringLiteral("Choose a file name in a folder on this computer."), ToastCenter::Toast::Kind::error,
              *lane);
        return;
    }
    // "notes" becomes "notes.md", while "notes.txt" keeps its suffix.
    if (QFileInfo(chosen).suffix().isEmpty()) chosen += QStringLiteral(".md");
    TranscriptExport::save(*lane, chosen);
}
