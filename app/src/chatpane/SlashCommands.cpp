/*
 * Gathers the commands offered after a slash: a fixed list for the app, and a list read from
 * Markdown files for the chat's engine. engineCommands chooses the source folders by engine;
 * commandFiles and skills read them through a ConfinedFolder and take each description from the
 * file's text. The sources are joined in order of precedence, and the first command of each name
 * is kept. The file reading keeps no state between calls, so a changed file shows up at the next
 * call.
 */
#include "chatpane/SlashCommands.h"

#include <QDir>
#include <QFile>
#include <QSet>
#include <QStringDecoder>

#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cstdlib>

#include "chatpane/ConfinedFolder.h"
#include "foundation/Graphemes.h"

namespace {

constexpr qsizetype kDescriptionCharacters = 120;
// Deeper command folders than this are not read; real ones nest two or three levels.
constexpr int kMaxCommandDepth = 8;

SlashCommand appCommand(const char* name, const char* hint, const char* description) {
    return {QString::fromUtf8(name), QString::fromUtf8(description), SlashCommand::Kind::app,
            hint ? std::optional<QString>(QString::fromUtf8(hint)) : std::nullopt};
}

SlashCommand engineCommand(QString name, QString description) {
    return {std::move(name), std::move(description), SlashCommand::Kind::engine, std::nullopt};
}

// Cuts by grapheme, so a long description never ends in the middle of an emoji or an accented
// letter.
QString firstCharacters(const QString& text) {
    const Graphemes characters(text);
    return characters.size() > kDescriptionCharacters ? characters.slice(0, kDescriptionCharacters).toString() : text;
}

// Strips from both ends each unit found in `characters`, which is a set and not a sequence. Text
// made up only of such units gives an empty string.
QString trimmed(QStringView text, QStringView characters) {
    qsizetype start = 0;
    qsizetype end = text.size();
    while (start < end && characters.contains(text[start])) ++start;
    while (end > start && characters.contains(text[end - 1])) --end;
    return text.sliced(start, end - start).toString();
}

QString trimmedLineBlanks(QStringView text) { return trimmed(text, u" \t\r"); }

std::optional<QString> readUtf8(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    QStringDecoder decoder(QStringDecoder::Utf8);
    // The bytes are decoded when the result is converted to a QString, so hasError has an answer
    // only after this line. One invalid sequence rejects the whole file; an empty file is valid
    // and gives empty text, not nullopt.
    QString text = decoder(file.readAll());
    if (decoder.hasError()) return std::nullopt;
    return text;
}

QStringList linesOf(const QString& text) {
    QStringList lines = text.split(QLatin1Char('\n'));
    for (QString& line : lines)
        if (line.endsWith(QLatin1Char('\r'))) line.chop(1);
    return lines;
}

// A line-by-line reading, not a YAML parser: the key must stand at the very start of a line, so
// indented keys are passed over, and the value is what follows on that line. `description: "Run
// tests"` gives `Run tests`. The first line with the key settles the result, and an empty value
// counts as none so that callers use their fallback.
std::optional<QString> frontMatterValue(const std::optional<QString>& text, const QString& key) {
    if (!text || !text->startsWith(QLatin1String("---"))) return std::nullopt;
    const QString prefix = key + QLatin1Char(':');
    const QStringList lines = linesOf(*text);
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QString& line = lines[i];
        if (line.startsWith(QLatin1String("---"))) return std::nullopt;
        if (!line.startsWith(prefix)) continue;
        QString value = trimmed(QStringView(line).sliced(prefix.size()), u" \t");
        // The size check matters for a value that is a single quote mark: it both starts and ends
        // with one, and the slice would get a length of -1.
        if (value.size() >= 2 && value.startsWith(QLatin1Char('"')) && value.endsWith(QLatin1Char('"')))
            value = value.sliced(1, value.size() - 2);
        if (value.isEmpty()) return std::nullopt;
        return firstCharacters(value);
    }
    return std::nullopt;
}

std::optional<QString> firstContentLine(const std::optional<QString>& text) {
    if (!text) return std::nullopt;
    for (const QString& piece : linesOf(*text)) {
        const QString line = trimmedLineBlanks(piece);
        if (line.isEmpty() || line.startsWith(QLatin1String("---"))) continue;
        // Drops heading marks as well as spaces, so "## Deploy the site" reads "Deploy the site".
        return firstCharacters(trimmed(line, u"# "));
    }
    return std::nullopt;
}

// The file a path names, when it is a regular file inside the tree.
std::optional<QString> fileInside(const ConfinedFolder& tree, const QString& path) {
    char resolved[PATH_MAX];
    // Links are resolved before the check, so a file that links out of the tree is judged by where
    // it really lies. The resolved path is also what is returned, so the caller reads the file
    // that was checked.
    if (!::realpath(QFile::encodeName(path).constData(), resolved)) return std::nullopt;
    const QString target = QFile::decodeName(resolved);
    struct stat info{};
    if (!tree.contains(target) || ::stat(resolved, &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    return target;
}

void readCommandFiles(ConfinedFolder& tree, const QString& folder, const QString& prefix, int depth,
                      QList<SlashCommand>& out) {
    std::optional<QList<ConfinedFolder::Entry>> entries = tree.list(folder);
    if (!entries) return;
    // Sorted by name so that the commands come in the same order whatever order the folder is
    // listed in.
    std::sort(entries->begin(), entries->end(),
              [](const ConfinedFolder::Entry& a, const ConfinedFolder::Entry& b) { return a.name < b.name; });
    for (const ConfinedFolder::Entry& entry : std::as_const(*entries)) {
        if (entry.kind == ConfinedFolder::Entry::Kind::folder) {
            // Folder names become prefixes: "git/commit.md" is offered as "git:commit". The source
            // folder has depth 0, so files down to depth 8 are read.
            if (depth < kMaxCommandDepth && tree.enter(entry.path))
                readCommandFiles(tree, entry.path, prefix + entry.name + QLatin1Char(':'), depth + 1, out);
        } else if (entry.name.endsWith(QLatin1String(".md"))) {
            // Only regular files are read: a pipe named like a command would never end.
            const std::optional<QString> text =
                entry.kind == ConfinedFolder::Entry::Kind::regularFile ? readUtf8(entry.path) : std::nullopt;
            // The front matter's description comes first, then the first line of content, then a
            // fixed text. A file that can't be read, or isn't a regular file, has no text and is
            // still offered, with the fixed text.
            const QString description =
                frontMatterValue(text, QStringLiteral("description"))
                    .value_or(firstContentLine(text).value_or(QStringLiteral("Custom command")));
            out.append(engineCommand(prefix + entry.name.chopped(3), description));
        }
    }
}

// A source folder is read only when it resolves inside `within` (the chat's folder or
// the home folder): a commands folder linked to "/" would offer every file on the disk.
QList<SlashCommand> commandFiles(const QString& folder, const QString& within) {
    ConfinedFolder tree(folder, within);
    QList<SlashCommand> commands;
    if (tree.root().isEmpty() || !tree.enter(tree.root())) return commands;
    readCommandFiles(tree, tree.root(), QString(), 0, commands);
    return commands;
}

// Looks one level deep only: each visible subfolder holding a SKILL.md is one skill, named after
// the folder. A file without a usable description still counts and is described as "Skill".
QList<SlashCommand> skills(const QString& folder, const QString& within) {
    const ConfinedFolder tree(folder, within);
    QList<SlashCommand> found;
    const std::optional<QList<ConfinedFolder::Entry>> entries = tree.list(tree.root());
    if (!entries) return found;
    for (const ConfinedFolder::Entry& entry : *entries) {
        if (entry.name.startsWith(QLatin1Char('.')) || entry.kind != ConfinedFolder::Entry::Kind::folder) continue;
        const std::optional<QString> skillFile = fileInside(tree, entry.path + QStringLiteral("/SKILL.md"));
        if (!skillFile) continue;
        found.append(engineCommand(
            entry.name,
            frontMatterValue(readUtf8(*skillFile), QStringLiteral("description")).value_or(QStringLiteral("Skill"))));
    }
    return found;
}

}  // namespace

// The prefix keeps an app command and an engine command of the same name apart.
QString SlashCommand::id() const {
    return (kind == Kind::app ? QStringLiteral("app:") : QStringLiteral("engine:")) + name;
}

const QList<SlashCommand>& SlashCommands::app() {
    static const QList<SlashCommand> commands = {
        appCommand("new", nullptr, "Start a fresh session in the same folder"),
        appCommand("mode", "<mode>", "Set permissions: supervised, edits, auto, full"),
        appCommand("model", "<model>", "Switch model: opus, sonnet, haiku, gpt-5-codex… or default"),
        appCommand("attach", nullptr, "Attach files or folders"),
        appCommand("changes", nullptr, "Show what changed in this session"),
        appCommand("stop", nullptr, "Interrupt the running turn"),
        appCommand("clear", nullptr, "Clear the draft and attachments"),
    };
    return commands;
}

QList<SlashCommand> SlashCommands::engineCommands(const Engine& engine, const QString& cwd) {
    const QString home = QDir::homePath();
    QList<SlashCommand> all;
    if (engine.kind == Engine::claudeCode) {
        // The order is the precedence: the chat's folder comes before the home folder, and files
        // come before the built-in commands added last. A project's own "review.md" therefore
        // hides both the one at home and the built-in "review".
        all += commandFiles(cwd + QStringLiteral("/.claude/commands"), cwd);
        all += commandFiles(home + QStringLiteral("/.claude/commands"), home);
        all += skills(cwd + QStringLiteral("/.claude/skills"), cwd);
        all += skills(home + QStringLiteral("/.claude/skills"), home);
        all += engineCommand(QStringLiteral("compact"), QStringLiteral("Compact the conversation context"));
        all += engineCommand(QStringLiteral("init"), QStringLiteral("Create a CLAUDE.md for this project"));
        all += engineCommand(QStringLiteral("review"), QStringLiteral("Review the current changes"));
    } else if (engine.kind == Engine::codex) {
        all += commandFiles(home + QStringLiteral("/.codex/prompts"), home);
    }

    // Names are compared exactly, so "Review" and "review" both stay. Keeping the first of each
    // name is what turns the order above into precedence.
    QSet<QString> seen;
    QList<SlashCommand> unique;
    for (SlashCommand& command : all) {
        if (seen.contains(command.name)) continue;
        seen.insert(command.name);
        unique.append(std::move(command));
    }
    return unique;
}
