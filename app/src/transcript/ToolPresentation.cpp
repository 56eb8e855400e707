/*
 * Words a single call through row() and a run of calls through group(). row() tries the MCP name
 * first, then a few fixed titles, then the call's kind, and the first that fits decides label and
 * icon. group() gives a run of edits its own summary; for other runs it sorts the calls into
 * category keys, counts them and turns each key into a phrase. Calls without a counted category
 * take their phrase from row(), so a header and its rows share their wording.
 */
#include "transcript/ToolPresentation.h"

#include <QHash>
#include <QRegularExpression>
#include <algorithm>

#include "chatstate/ShellCommand.h"
#include "chatstate/TextLines.h"
#include "foundation/Graphemes.h"
#include "transcript/ToolResultPresentation.h"

namespace ToolPresentation {
namespace {

// Words written in their own form wherever they stand in a name.
const QHash<QString, QString>& names() {
    // Keys are in lower case because humanize() lowers a word before it looks it up.
    static const QHash<QString, QString> table{
        {QStringLiteral("api"), QStringLiteral("API")},       {QStringLiteral("url"), QStringLiteral("URL")},
        {QStringLiteral("json"), QStringLiteral("JSON")},     {QStringLiteral("html"), QStringLiteral("HTML")},
        {QStringLiteral("mcp"), QStringLiteral("MCP")},       {QStringLiteral("sql"), QStringLiteral("SQL")},
        {QStringLiteral("github"), QStringLiteral("GitHub")}, {QStringLiteral("gitlab"), QStringLiteral("GitLab")},
        {QStringLiteral("ormiva"), QStringLiteral("Ormiva")},
    };
    return table;
}

const QString kOwnServer = QStringLiteral("ormiva");

bool unfinished(ToolCallStatus status) {
    return status == ToolCallStatus::pending || status == ToolCallStatus::inProgress;
}

QString fileName(QString path) {
    // One trailing slash is dropped, so "src/app/" gives "app" and not an empty name. Without a
    // slash lastIndexOf() is -1 and mid(0) keeps the whole text.
    if (path.endsWith(QLatin1Char('/'))) path.chop(1);
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

QString upperFirst(const QString& text) {
    if (text.isEmpty()) return text;
    // The first character is taken as a grapheme, so a letter made of several code units is
    // changed as a whole.
    const Graphemes characters(text);
    return characters.at(0).toString().toUpper() + characters.from(1).toString();
}

QString lowerFirst(const QString& text) {
    if (text.isEmpty()) return text;
    const Graphemes characters(text);
    return characters.at(0).toString().toLower() + characters.from(1).toString();
}

bool isWebSearch(const QString& title) {
    // An address may have "search" in its path; "://" marks it as a page to fetch and not as a web
    // search.
    return title == QLatin1String("WebSearch") ||
           (title.toLower().contains(QLatin1String("search")) && !title.contains(QLatin1String("://")));
}

QString editSummary(const QList<ToolCall>& calls, bool active) {
    QList<FileDiff> diffs;
    QStringList paths;
    for (const ToolCall& call : calls) {
        for (const FileDiff& diff : call.diffs) {
            diffs.append(diff);
            // Every diff is kept for the line totals, but a path is listed once: two edits of one
            // file name that file and add up both changes.
            if (!paths.contains(diff.path)) paths.append(diff.path);
        }
    }
    // One path gives its file name, whatever the number of calls. A lone call with no diffs, or
    // with several paths, is named by its title. Otherwise the larger of the two counts is used,
    // so three calls without diffs still read "3 files", and two calls that touch five paths read
    // "5 files".
    QString name;
    if (paths.size() == 1)
        name = fileName(paths.first());
    else if (calls.size() == 1)
        name = fileName(calls.first().title);
    else
        name = QString::number(std::max(calls.size(), paths.size())) + QStringLiteral(" files");
    QString text = (active ? QStringLiteral("Editing ") : QStringLiteral("Edited ")) + name;
    if (diffs.isEmpty()) return text;
    int added = 0;
    int removed = 0;
    for (const FileDiff& diff : diffs) {
        added += editedLineCount(diff.newText);
        removed += editedLineCount(diff.oldText.value_or(QString()));
    }
    text += QStringLiteral(" +") + QString::number(added);
    // A removal count of zero is left out, while "+0" is still written.
    if (removed >= 1) text += QStringLiteral(" \u2212") + QString::number(removed);
    return text;
}

// A think or other call as a phrase of a group summary.
QString groupActivity(const ToolCall& call, bool active) {
    ToolCall copy = call;
    // The label becomes part of the category key, so details that differ would keep like calls
    // apart. Without them two Task calls merge into "ran a subagent ×2". A skill keeps its detail,
    // which is the part of the label that tells one skill from another.
    if (copy.title != QLatin1String("Skill")) copy.detail.reset();
    // In a group that is no longer active, a call left pending must not read as if it were still
    // running.
    if (!active) copy.status = ToolCallStatus::completed;
    const QString label = row(copy, {}).label;
    static const char* const verbs[] = {"Looking ", "Looked ", "Updating ", "Updated ",
                                        "Running ", "Ran ",    "Using ",    "Used "};
    // A label that opens with one of these verbs is already a phrase and only loses its capital.
    // Others get a verb in front: "mcp__github__create_issue" has the label "GitHub · Create
    // issue" and becomes "ran GitHub · Create issue". The space after each verb keeps longer words
    // from matching.
    for (const char* verb : verbs)
        if (label.startsWith(QLatin1String(verb))) return lowerFirst(label);
    return (unfinished(copy.status) ? QStringLiteral("running ") : QStringLiteral("ran ")) + label;
}

QString categoryKey(const ToolCall& call, bool active) {
    const QString lower = call.title.toLower();
    // Decided before the kind, so an MCP search is counted as a search, or as a docs search,
    // whatever kind it was reported with.
    if (call.title.startsWith(QLatin1String("mcp__")) && lower.contains(QLatin1String("search")))
        return lower.contains(QLatin1String("doc")) ? QStringLiteral("docs") : QStringLiteral("search");
    switch (call.kind) {
        case ToolCallKind::read: return QStringLiteral("read");
        case ToolCallKind::edit: return QStringLiteral("edit");
        case ToolCallKind::delete_: return QStringLiteral("delete");
        case ToolCallKind::execute: return QStringLiteral("command");
        case ToolCallKind::search: return QStringLiteral("search");
        case ToolCallKind::fetch:
            return call.title.contains(QLatin1String("://")) || call.title == QLatin1String("WebFetch")
                       ? QStringLiteral("fetch")
                       : QStringLiteral("web");
        case ToolCallKind::think:
        case ToolCallKind::other: break;
    }
    // The key carries the finished phrase behind its prefix: calls that read the same are counted
    // together, and phrase() only has to cut the prefix off.
    return QStringLiteral("activity:") + groupActivity(call, active);
}

QString phrase(const QString& key, int count, bool active) {
    struct Counted {
        const char* key;
        const char* activeVerb;
        const char* verb;
        const char* noun;
        const char* plural;
    };
    static const Counted counted[] = {
        {"command", "running", "ran", " command", "s"}, {"read", "reading", "read", " file", "s"},
        {"edit", "editing", "edited", " file", "s"},    {"delete", "deleting", "deleted", " file", "s"},
        {"search", "running", "ran", " search", "es"},  {"fetch", "fetching", "fetched", " page", "s"},
        {"tool", "using", "used", " tool", "s"},
    };
    // The key "command" with a count of 2 gives "ran 2 commands", or "running 2 commands" while
    // active. The docs and web phrases below carry no count.
    for (const Counted& entry : counted)
        if (key == QLatin1String(entry.key))
            return QLatin1String(active ? entry.activeVerb : entry.verb) + QLatin1Char(' ') + QString::number(count) +
                   QLatin1String(entry.noun) + (count == 1 ? QString() : QLatin1String(entry.plural));
    if (key == QLatin1String("docs"))
        return active ? QStringLiteral("searching docs") : QStringLiteral("searched docs");
    if (key == QLatin1String("web"))
        return active ? QStringLiteral("searching the web") : QStringLiteral("searched the web");
    // Only "activity:" keys may get this far. A new key from categoryKey() needs its own case
    // above, or its first letters are cut off here.
    QString text = key.mid(QStringLiteral("activity:").size());
    if (count >= 2) text += QStringLiteral(" \u00D7") + QString::number(count);
    return text;
}

}  // namespace

QString humanize(const QString& name) {
    static const QRegularExpression separators(QStringLiteral("[_\\- ]"));
    // Empty pieces are skipped, so doubled or leading separators add no blank words.
    // "get__api-url" becomes "Get API URL": known words take their written form at any place,
    // others are capitalised only in first place.
    const QStringList pieces = name.split(separators, Qt::SkipEmptyParts);
    QStringList words;
    for (qsizetype i = 0; i < pieces.size(); ++i) {
        const auto known = names().constFind(pieces[i].toLower());
        if (known != names().constEnd())
            words.append(*known);
        else
            words.append(i == 0 ? upperFirst(pieces[i]) : pieces[i]);
    }
    return words.join(QLatin1Char(' '));
}

std::optional<Identity> identity(const QString& name, const Connectors& connectors) {
    if (!name.startsWith(QLatin1String("mcp__"))) return std::nullopt;
    const QString rest = name.mid(5);
    // The first "__" after the prefix ends the server name, so a tool name may contain "__" but a
    // server name may not. In "mcp__github__create_issue" the rest splits at 6 into "github" and
    // "create_issue".
    const qsizetype split = rest.indexOf(QLatin1String("__"));
    if (split < 0) return std::nullopt;
    const QString serverPart = rest.left(split);
    QString toolPart = rest.mid(split + 2);
    QString server = humanize(serverPart);
    if (serverPart == kOwnServer) {
        QStringList slugs = connectors.keys();
        // Longer slugs are tried first because one may begin another. With the slugs "a" and
        // "a__b", the tool "a__b__list" must give "a__b" and "list"; trying "a" first would leave
        // "b__list".
        std::stable_sort(slugs.begin(), slugs.end(),
                         [](const QString& a, const QString& b) { return Graphemes(a).size() > Graphemes(b).size(); });
        for (const QString& slug : slugs) {
            if (!toolPart.startsWith(slug + QStringLiteral("__"))) continue;
            server = connectors.value(slug);
            toolPart = toolPart.mid(slug.size() + 2);
            break;
        }
    }
    return Identity{server, humanize(toolPart)};
}

Row row(const ToolCall& call, const Connectors& connectors) {
    std::optional<QString> count;
    // Classifying the output is the costly part of a row, and it is done here on each call. A
    // caller that already has the caption should use the other overload. Only the caption is read,
    // so the failed flag is passed as false.
    if (call.kind == ToolCallKind::search && call.output)
        count = ToolResultPresentation(*call.output, false, ToolCallKind::search, true, true).countCaption;
    return row(call, connectors, count);
}

Row row(const ToolCall& call, const Connectors& connectors, const std::optional<QString>& searchCount) {
    // A failed call counts as finished and reads in the past tense.
    const bool present = unfinished(call.status);
    auto tense = [present](const char* now, const char* past) { return QLatin1String(present ? now : past); };
    const QString& title = call.title;
    const QString subject = call.detail.value_or(title);
    // This comes before the titles and kinds, so an MCP call shows its server and tool even when
    // its kind is search or fetch. Such a label has no tense.
    if (const std::optional<Identity> mcp = identity(title, connectors))
        return {mcp->server + QStringLiteral(" \u00B7 ") + mcp->tool, call.detail,
                QStringLiteral("point.3.connected.trianglepath.dotted")};
    if (title == QLatin1String("ToolSearch"))
        return {tense("Looking up tools", "Looked up tools"), call.detail, QStringLiteral("magnifyingglass")};
    // Here and in the next two cases the detail is worked into the label, so the row's own detail
    // stays empty and the text is not shown twice.
    if (title == QLatin1String("TodoWrite"))
        return {tense("Updating the plan", "Updated the plan") +
                    (call.detail ? QStringLiteral(" (") + *call.detail + QLatin1Char(')') : QString()),
                std::nullopt, QStringLiteral("checklist")};
    if (title == QLatin1String("Task") || title == QLatin1String("Agent"))
        return {tense("Running a subagent", "Ran a subagent") +
                    (call.detail ? QStringLiteral(": ") + *call.detail : QString()),
                std::nullopt, QStringLiteral("person.crop.circle")};
    if (title == QLatin1String("Skill"))
        return {tense("Using skill", "Used skill") + (call.detail ? QStringLiteral(" ") + *call.detail : QString()),
                std::nullopt, QStringLiteral("sparkles")};
    switch (call.kind) {
        case ToolCallKind::read:
            return {tense("Reading ", "Read ") + fileName(title), std::nullopt, QStringLiteral("eye")};
        case ToolCallKind::edit:
            return {tense("Editing ", "Edited ") + fileName(title), std::nullopt, QStringLiteral("square.and.pencil")};
        case ToolCallKind::delete_:
            return {tense("Deleting ", "Deleted ") + fileName(title), std::nullopt, QStringLiteral("trash")};
        case ToolCallKind::execute: {
            // The exact command goes along in both cases. A description given with the call
            // becomes the label and is not flagged as a command; only the summary made from the
            // command itself is.
            const QString exact = call.command.value_or(title);
            if (call.detail) return {*call.detail, std::nullopt, QStringLiteral("terminal"), false, exact};
            return {ShellCommand::summary(exact), std::nullopt, QStringLiteral("terminal"), true, exact};
        }
        case ToolCallKind::search:
            // A caption passed in for a call that has no output yet is ignored.
            return {tense("Searching for ", "Searched for ") + subject, call.output ? searchCount : std::nullopt,
                    QStringLiteral("magnifyingglass")};
        case ToolCallKind::fetch:
            if (isWebSearch(title))
                return {tense("Searching the web for ", "Searched the web for ") + subject, std::nullopt,
                        QStringLiteral("globe")};
            return {tense("Fetching ", "Fetched ") + subject, std::nullopt, QStringLiteral("globe")};
        case ToolCallKind::think: return {humanize(title), call.detail, QStringLiteral("brain")};
        case ToolCallKind::other: break;
    }
    return {humanize(title), call.detail, QStringLiteral("wrench")};
}

QString group(const QList<ToolCall>& calls, bool running) {
    // Both conditions are needed: once the turn has stopped, a call that was never finished reads
    // in the past tense.
    const bool active = running && std::any_of(calls.begin(), calls.end(),
                                               [](const ToolCall& call) { return unfinished(call.status); });
    // Must come before the test for edits, which holds for an empty list and would give "Edited 0
    // files".
    if (calls.isEmpty()) return {};
    if (std::all_of(calls.begin(), calls.end(), [](const ToolCall& call) { return call.kind == ToolCallKind::edit; }))
        return editSummary(calls, active);
    // A list and not a map, to keep the order in which the categories first appeared; the stable
    // sort below falls back on that order when counts are equal.
    QList<std::pair<QString, int>> counts;
    for (const ToolCall& call : calls) {
        const QString key = categoryKey(call, active);
        auto found = std::find_if(counts.begin(), counts.end(), [&](const auto& entry) { return entry.first == key; });
        if (found == counts.end())
            counts.append({key, 1});
        else
            ++found->second;
    }
    std::stable_sort(counts.begin(), counts.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    // An activity in third place or later stops the folding, because "used 3 tools" would hide
    // what it says. The min() keeps the start inside a list of fewer than two entries.
    const bool laterActivity =
        std::any_of(counts.begin() + std::min<qsizetype>(2, counts.size()), counts.end(),
                    [](const auto& entry) { return entry.first.startsWith(QLatin1String("activity:")); });
    // With 4 commands, 3 reads, 2 searches and 1 fetch the last two fold into 3 tools: "Ran 4
    // commands, read 3 files, used 3 tools". Three categories stay as they are, since folding
    // would not shorten the line.
    if (counts.size() > 3 && !laterActivity) {
        int folded = 0;
        for (qsizetype i = 2; i < counts.size(); ++i) folded += counts[i].second;
        counts.resize(2);
        counts.append({QStringLiteral("tool"), folded});
    }
    QStringList phrases;
    for (const auto& [key, count] : counts) phrases.append(phrase(key, count, active));
    return upperFirst(phrases.join(QStringLiteral(", ")));
}

}  // namespace ToolPresentation
