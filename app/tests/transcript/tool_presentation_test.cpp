/*
 * Checks ToolPresentation by tables: identifiers turned into words, MCP names split into server
 * and tool, one call turned into a row, and a list of calls turned into one sentence. QtTest runs
 * a slot once per row of the `_data` function of the same name, and QFETCH looks the values up by
 * column name, so these names must agree. Small helpers build the calls by value and can be
 * nested, and `describe` flattens a row into one string so that a case fits on a line. Nothing is
 * run; the calls are plain data.
 */
#include <QtTest>

#include "support/TestRegistry.h"
#include "transcript/ToolPresentation.h"

namespace {

using Kind = ToolCallKind;
using Status = ToolCallStatus;

// The status defaults to completed, so a case that names none expects the past tense. The calls
// share one id, so no case here can depend on telling calls apart by id.
ToolCall call(Kind kind, const QString& title, std::optional<QString> detail = std::nullopt,
              Status status = Status::completed) {
    ToolCall call;
    call.id = QStringLiteral("c");
    call.kind = kind;
    call.title = title;
    call.detail = std::move(detail);
    call.status = status;
    return call;
}

// Takes the call by value and returns the changed copy. The builders can therefore be nested, and
// a call used in several cases, such as `edit` below, stays as it was.
ToolCall withCommand(ToolCall call, const QString& command) {
    call.command = command;
    return call;
}

ToolCall withOutput(ToolCall call, const QString& output) {
    call.output = output;
    return call;
}

ToolCall withDiffs(ToolCall call, QList<FileDiff> diffs) {
    call.diffs = std::move(diffs);
    return call;
}

// One slug is the beginning of the other on purpose. A lookup that accepted the shorter one for
// "issue_tracker__create_issue" would show "Short" instead of "Issue Tracker".
const ToolPresentation::Connectors kConnectors{{QStringLiteral("issue_tracker"), QStringLiteral("Issue Tracker")},
                                               {QStringLiteral("issue"), QStringLiteral("Short")}};

// The row as "label | detail | icon" with " | command" when it summarises a command.
QString describe(const ToolPresentation::Row& row) {
    return row.label + QStringLiteral(" | ") + row.detail.value_or(QStringLiteral("-")) + QStringLiteral(" | ") +
           row.icon + (row.command ? QStringLiteral(" | command") : QString());
}

}  // namespace

// Readable text for tool calls, rule by rule.
class ToolPresentationTest : public QObject {
    Q_OBJECT

private slots:
    void humanize_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("words");
        QTest::newRow("underscores") << "read_file" << "Read file";
        QTest::newRow("mixed separators") << "create-pull_request" << "Create pull request";
        // Raises the first letter and leaves the rest: capitals inside a word do not split it, so
        // "fetchURL" stays one word.
        QTest::newRow("one word as it is") << "fetchURL" << "FetchURL";
        QTest::newRow("separators at the ends") << "__x" << "X";
        // Known words take their fixed spelling wherever they stand: "github", "api" and "url"
        // become "GitHub", "API" and "URL", while "get" just gets its capital as the first word.
        QTest::newRow("known words anywhere") << "get_github_api_url" << "Get GitHub API URL";
        QTest::newRow("known word first, any case") << "JSON_dump" << "JSON dump";
        // There is no fallback text for a name without letters; the result is empty, and so is the
        // label in the row case "15 empty name".
        QTest::newRow("separators only") << "__" << "";
        QTest::newRow("empty") << "" << "";
        // The first letter is a plain e followed by a combining accent, two code points for one
        // visible letter. The e must be raised and the accent must stay behind it.
        QTest::newRow("accented first letter")
            << QString::fromUtf8("e\u0301t\u00e9_run") << QString::fromUtf8("E\u0301t\u00e9 run");
    }

    void humanize() {
        QFETCH(QString, name);
        QFETCH(QString, words);
        QCOMPARE(ToolPresentation::humanize(name), words);
    }

    void identity_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("identity");  // "server / tool", or "none"
        QTest::newRow("server and tool") << "mcp__notes__add_entry" << "Notes / Add entry";
        // Traced: the server is "ormiva", the rest is "issue_tracker__create_issue". The slug
        // "issue_tracker" matches and gives the server name, and "create_issue" is left as the
        // tool.
        QTest::newRow("connector of the app's server, longest slug first")
            << "mcp__ormiva__issue_tracker__create_issue" << "Issue Tracker / Create issue";
        QTest::newRow("shorter slug when only it matches") << "mcp__ormiva__issue__close" << "Short / Close";
        // No slug matches "ask_agent", so the server's own name is humanized and the whole rest is
        // the tool.
        QTest::newRow("built-in tool of the app's server") << "mcp__ormiva__ask_agent" << "Ormiva / Ask agent";
        // The prefix alone is not enough. Without a second double underscore there is no tool
        // part, and the name has no identity.
        QTest::newRow("no second separator") << "mcp__broken" << "none";
        QTest::newRow("not an MCP name") << "Read" << "none";
        // The slug is known, but the server is another one, so it stays part of the tool. The
        // double underscore inside it counts as one gap between words.
        QTest::newRow("connectors only for the app's server")
            << "mcp__other__issue_tracker__x" << "Other / Issue tracker x";
    }

    void identity() {
        QFETCH(QString, name);
        QFETCH(QString, identity);
        const auto found = ToolPresentation::identity(name, kConnectors);
        QCOMPARE(found ? found->server + QStringLiteral(" / ") + found->tool : QStringLiteral("none"), identity);
    }

    // The rules of a row, in their order: the first that applies decides.
    void row_data() {
        QTest::addColumn<ToolCall>("call");
        QTest::addColumn<QString>("row");
        // The kind is read and the call is pending, yet the MCP name decides: no "Reading", no eye
        // icon and no tense at all.
        QTest::newRow("1 MCP tool, detail kept")
            << call(Kind::read, "mcp__notes__add_entry", "x: 1", Status::pending)
            << "Notes \u00B7 Add entry | x: 1 | point.3.connected.trianglepath.dotted";
        QTest::newRow("1 connector tool")
            << call(Kind::other, "mcp__ormiva__issue_tracker__create_issue")
            << "Issue Tracker \u00B7 Create issue | - | point.3.connected.trianglepath.dotted";
        QTest::newRow("2 tool search") << call(Kind::other, "ToolSearch", "git", Status::inProgress)
                                       << "Looking up tools | git | magnifyingglass";
        // The kind is search, which would fit rule 11 as well. The title is looked at first, so
        // this is still "Looked up tools".
        QTest::newRow("2 tool search, finished")
            << call(Kind::search, "ToolSearch") << "Looked up tools | - | magnifyingglass";
        // The plan's detail goes into the label in parentheses, and the detail column stays empty.
        QTest::newRow("3 plan") << call(Kind::other, "TodoWrite", "3 of 5", Status::pending)
                                << "Updating the plan (3 of 5) | - | checklist";
        QTest::newRow("3 plan, finished")
            << call(Kind::other, "TodoWrite", "3 of 5") << "Updated the plan (3 of 5) | - | checklist";
        QTest::newRow("3 plan without detail") << call(Kind::other, "TodoWrite") << "Updated the plan | - | checklist";
        QTest::newRow("4 subagent") << call(Kind::other, "Agent", "Explore the tests")
                                    << "Ran a subagent: Explore the tests | - | person.crop.circle";
        // The title "Task" wins over the kind think. Without a detail, the colon of the label goes
        // too.
        QTest::newRow("4 task, running") << call(Kind::think, "Task", std::nullopt, Status::inProgress)
                                         << "Running a subagent | - | person.crop.circle";
        // A failed call is told in the past like a completed one, as is the cancelled edit of rule
        // 7. The ongoing form belongs to pending and inProgress.
        QTest::newRow("5 skill") << call(Kind::other, "Skill", "review", Status::failed)
                                 << "Used skill review | - | sparkles";
        QTest::newRow("5 skill, running")
            << call(Kind::other, "Skill", std::nullopt, Status::pending) << "Using skill | - | sparkles";
        QTest::newRow("titles compare exactly") << call(Kind::other, "todowrite") << "Todowrite | - | wrench";
        // The label uses the last part of the path in the title; the call's detail is dropped for
        // this kind.
        QTest::newRow("6 read, running") << call(Kind::read, "/repo/docs/guide.md", "ignored", Status::inProgress)
                                         << "Reading guide.md | - | eye";
        QTest::newRow("6 read") << call(Kind::read, "/repo/docs/guide.md") << "Read guide.md | - | eye";
        // The empty part after the last slash is skipped, so the folder name is shown and not an
        // empty label.
        QTest::newRow("6 read, trailing slash") << call(Kind::read, "/repo/docs/") << "Read docs | - | eye";
        QTest::newRow("7 edit") << call(Kind::edit, "src/main.cpp", std::nullopt, Status::cancelled)
                                << "Edited main.cpp | - | square.and.pencil";
        QTest::newRow("8 delete") << call(Kind::delete_, "old.txt", std::nullopt, Status::pending)
                                  << "Deleting old.txt | - | trash";
        // A detail written for the reader is preferred to the command. The label is then no
        // command text, so the command flag stays off.
        QTest::newRow("9 command with a detail")
            << withCommand(call(Kind::execute, "bash", "Run the tests"), "npm test") << "Run the tests | - | terminal";
        QTest::newRow("10 command summarised")
            << withCommand(call(Kind::execute, "bash"), "bash -lc 'ls -la'") << "ls -la | - | terminal | command";
        // An execute call may carry its command line in the title alone. It is summarised the same
        // way, with the shell wrapper taken off.
        QTest::newRow("10 title summarised without a command")
            << call(Kind::execute, "/bin/zsh -lc 'make'") << "make | - | terminal | command";
        QTest::newRow("11 search with result list")
            << withOutput(call(Kind::search, "grep", "TODO"), R"([{"title":"a"},{"title":"b"},{"title":"c"}])")
            << "Searched for TODO | 3 results | magnifyingglass";
        // Twelve lines of the form path, number, text give "12 matches"; the empty end after the
        // last newline adds none. The count is shown although the search is still running.
        QTest::newRow("11 search with match lines")
            << withOutput(call(Kind::search, "TODO", std::nullopt, Status::inProgress),
                          QStringLiteral("f.txt:7:x\n").repeated(12))
            << "Searching for TODO | 12 matches | magnifyingglass";
        QTest::newRow("11 search without output")
            << call(Kind::search, "TODO") << "Searched for TODO | - | magnifyingglass";
        QTest::newRow("11 search with plain output")
            << withOutput(call(Kind::search, "TODO"), "nothing found") << "Searched for TODO | - | magnifyingglass";
        QTest::newRow("12 web search") << call(Kind::fetch, "WebSearch", "release notes")
                                       << "Searched the web for release notes | - | globe";
        // "search" in the title makes a fetch a web search, and without a detail the title itself
        // becomes the query. The next case is the exception: a title that is an address remains a
        // fetch, even with "search" in its path.
        QTest::newRow("12 a title about search") << call(Kind::fetch, "search_docs", std::nullopt, Status::pending)
                                                 << "Searching the web for search_docs | - | globe";
        QTest::newRow("13 an address with search is a fetch") << call(Kind::fetch, "https://example.com/search?q=x")
                                                              << "Fetched https://example.com/search?q=x | - | globe";
        QTest::newRow("13 fetch with detail")
            << call(Kind::fetch, "WebFetch", "example.com", Status::inProgress) << "Fetching example.com | - | globe";
        QTest::newRow("14 think") << call(Kind::think, "deep_think", "why") << "Deep think | why | brain";
        QTest::newRow("15 other") << call(Kind::other, "custom_step", "arg") << "Custom step | arg | wrench";
        QTest::newRow("15 empty name") << call(Kind::other, "__") << " | - | wrench";
    }

    void row() {
        QFETCH(ToolCall, call);
        QFETCH(QString, row);
        QCOMPARE(describe(ToolPresentation::row(call, kConnectors)), row);
    }

    // Without the connector, the whole tool part of an app-server tool is humanized.
    void connectorToolWithoutItsConnector() {
        QCOMPARE(ToolPresentation::row(call(Kind::other, "mcp__ormiva__issue_tracker__create_issue"), {}).label,
                 QStringLiteral("Ormiva \u00B7 Issue tracker create issue"));
    }

    // A shell call keeps its exact command beside the summary, for approving what really runs.
    void exactCommandBesideTheSummary() {
        const ToolCall wrapped = withCommand(call(Kind::execute, "bash", std::nullopt, Status::pending),
                                             "/bin/zsh -lc 'rm -rf build && make'");
        const ToolPresentation::Row row = ToolPresentation::row(wrapped, {});
        QCOMPARE(row.label, QStringLiteral("rm -rf build && make"));
        QCOMPARE(row.fullCommand, std::optional<QString>(QStringLiteral("/bin/zsh -lc 'rm -rf build && make'")));
        // No command is set here, so the exact command comes from the title, although the label
        // would show the detail "Run tests".
        QCOMPARE(ToolPresentation::row(call(Kind::execute, "make test", "Run tests"), {}).fullCommand,
                 std::optional<QString>(QStringLiteral("make test")));
        QCOMPARE(ToolPresentation::row(call(Kind::read, "a.txt"), {}).fullCommand, std::nullopt);
    }

    void group_data() {
        QTest::addColumn<QList<ToolCall>>("calls");
        QTest::addColumn<bool>("running");
        QTest::addColumn<QString>("summary");
        // These calls are completed and shared by the cases below, which change copies of them.
        const ToolCall read = call(Kind::read, "a.txt");
        const ToolCall edit = call(Kind::edit, "b.txt");
        const ToolCall remove = call(Kind::delete_, "c.txt");
        const ToolCall custom = call(Kind::other, "custom_step", "ignored");
        const ToolCall web = call(Kind::fetch, "https://example.com");
        const ToolCall command = call(Kind::execute, "make");
        const ToolCall search = call(Kind::search, "TODO");
        const ToolCall notes = call(Kind::other, "mcp__notes__add_entry");
        QTest::newRow("empty") << QList<ToolCall>{} << false << "";
        QTest::newRow("one read") << QList<ToolCall>{read} << false << "Read 1 file";
        // Four different parts, and none is folded, because the custom step is told by name. The
        // next case has four counted parts, and there the third and fourth become "used 2 tools".
        QTest::newRow("an activity is never folded") << QList<ToolCall>{read, edit, remove, custom} << false
                                                     << "Read 1 file, edited 1 file, deleted 1 file, ran Custom step";
        QTest::newRow("keys from the third on folded")
            << QList<ToolCall>{read, edit, remove, web} << false << "Read 1 file, edited 1 file, used 2 tools";
        QTest::newRow("three keys are not folded")
            << QList<ToolCall>{read, edit, web} << false << "Read 1 file, edited 1 file, fetched 1 page";
        QTest::newRow("same activity three times")
            << QList<ToolCall>{custom, custom, custom} << false << "Ran Custom step \u00D73";
        // Commands and reads occur twice each, so they come before the single note. Commands lead
        // because the first command stands before the first read in the list.
        QTest::newRow("most first, ties in order") << QList<ToolCall>{command, read, notes, read, command} << false
                                                   << "Ran 2 commands, read 2 files, ran Notes \u00B7 Add entry";
        // Three searches, two commands, and one read, one fetch and one deletion. Sorted by count,
        // the first two parts keep their names and the other three calls become "used 3 tools".
        QList<ToolCall> mixed{search, command, search, read, web, command, search, remove};
        QTest::newRow("folded") << mixed << false << "Ran 3 searches, ran 2 commands, used 3 tools";
        QList<ToolCall> running = mixed;
        // Index 5 is the second command. This one unfinished call turns the whole sentence to the
        // ongoing form, including the finished searches and the folded tools.
        running[5].status = Status::pending;
        QTest::newRow("active") << running << true << "Running 3 searches, running 2 commands, using 3 tools";
        QTest::newRow("unfinished but not running is past")
            << running << false << "Ran 3 searches, ran 2 commands, used 3 tools";
        // MCP tools are sorted by their tool name here: "search_docs" counts as docs and "Search"
        // as a search, whatever the server. "WebSearch" is a third part, separate from the counted
        // search.
        QTest::newRow("docs, search and web")
            << QList<ToolCall>{call(Kind::other, "mcp__context__search_docs"), call(Kind::other, "mcp__x__Search"),
                               call(Kind::fetch, "WebSearch", "q")}
            << false << "Searched docs, ran 1 search, searched the web";
        QTest::newRow("WebFetch is a page")
            << QList<ToolCall>{call(Kind::fetch, "WebFetch")} << false << "Fetched 1 page";
        // Named activities follow their own status and not the group's: the plan and the thinking
        // step are finished and told as done, the skill and the subagent are still going. The
        // skill keeps its detail; the plan's and the subagent's are left out.
        QTest::newRow("activities of an active group")
            << QList<ToolCall>{call(Kind::other, "TodoWrite", "1 of 2"),
                               call(Kind::other, "Skill", "review", Status::pending), call(Kind::think, "ponder"),
                               call(Kind::other, "Agent", "x", Status::inProgress)}
            << true << "Updated the plan, using skill review, ran Ponder, running a subagent";
        QTest::newRow("activities of a finished group")
            << QList<ToolCall>{call(Kind::other, "ToolSearch", "q", Status::pending),
                               call(Kind::other, "Skill", "review")}
            << false << "Looked up tools, used skill review";
        QTest::newRow("edits of one file twice")
            << QList<ToolCall>{withDiffs(edit, {{"/r/config.json", "a\nb\n", "a\nb\nc\n"}}),
                               withDiffs(edit, {{"/r/config.json", std::nullopt, "x"}})}
            << false << "Edited config.json +4 \u22122";
        // An empty old text has no lines, so the removed part is left out. The group is running,
        // but this edit is finished, so it reads "Edited".
        QTest::newRow("nothing removed") << QList<ToolCall>{withDiffs(edit, {{"/r/a.md", "", "x\ny"}})} << true
                                         << "Edited a.md +2";
        // The line "a" is on both sides and still counted on both: one new line, two old ones.
        QTest::newRow("active edit") << QList<ToolCall>{withDiffs(call(Kind::edit, "a", {}, Status::pending),
                                                                  {{"/r/a.md", "a\nb", "a"}})}
                                     << true << "Editing a.md +1 \u22122";
        // An empty file still has a diff, so "+0" is shown. An edit without diffs, as in the case
        // "one edit without diffs", gets no numbers, and its name comes from the title.
        QTest::newRow("empty new file") << QList<ToolCall>{withDiffs(edit, {{"/r/notes.md", std::nullopt, ""}})}
                                        << false << "Edited notes.md +0";
        QTest::newRow("two edits without diffs") << QList<ToolCall>{edit, edit} << false << "Edited 2 files";
        QTest::newRow("one edit without diffs") << QList<ToolCall>{edit} << false << "Edited b.txt";
        // The number of files comes from the three paths of the first call. The second call has no
        // diff and does not raise it to four.
        QTest::newRow("more paths than calls") << QList<ToolCall>{withDiffs(edit, {{"/r/a", std::nullopt, ""},
                                                                                   {"/r/b", std::nullopt, ""},
                                                                                   {"/r/c", std::nullopt, ""}}),
                                                                  edit}
                                               << false << "Edited 3 files +0";
    }

    void group() {
        QFETCH(QList<ToolCall>, calls);
        QFETCH(bool, running);
        QFETCH(QString, summary);
        QCOMPARE(ToolPresentation::group(calls, running), summary);
    }
};

ORMIVA_TEST_GUILESS_MAIN(ToolPresentationTest)
#include "tool_presentation_test.moc"
