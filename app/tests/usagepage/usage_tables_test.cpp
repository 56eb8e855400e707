/*
 * Checks the usage page's tables and tool figures as the texts a user reads. A data row holds
 * turns and, where needed, open chats, routines and agents; summarise() turns the turns into a
 * UsageSummary and Lanes turns the chats into the lookup by key. UsageTables joins the two into
 * rows of cells, which lines() flattens into strings, so an expected table is a plain list. Ages
 * are counted from a fixed now, which keeps the texts the same on every run. The last test feeds
 * in sums too large for a signed 64-bit number.
 */
#include <QtTest>
#include <limits>

#include "agents/Agent.h"
#include "lanes/Lane.h"
#include "routines/Routine.h"
#include "support/TestRegistry.h"
#include "usagepage/RoutineStat.h"
#include "usagepage/UsageTables.h"

namespace {

// The largest unsigned count, 2^64 - 1, about twice what the signed totals can hold.
constexpr std::uint64_t beyond = std::numeric_limits<std::uint64_t>::max();
// The largest signed value, 2^63 - 1 = 9223372036854775807, where sums are expected to stop.
constexpr std::int64_t largest = std::numeric_limits<std::int64_t>::max();

// The page's "now" and the Unix seconds some time before it.
const QDateTime now = QDateTime::fromSecsSinceEpoch(1781524800, Qt::UTC);
// Fixtures give times as an age, so before(900) is the turn that a table shows as "15m ago".
std::int64_t before(std::int64_t seconds) { return now.toSecsSinceEpoch() - seconds; }

// One completed turn; `key` empty for a turn without a persist key.
struct Turn {
    // The fixtures fill these fields by position, so their order must stay. {{}, 0, 0, 0, 100, 10}
    // is a turn without a key, at time 0, with no output and no seconds, 100 calls and 10
    // failures; an empty {} takes the defaults below.
    QString key;
    std::int64_t ts = before(3600);
    std::uint64_t output = 0;
    std::uint64_t seconds = 0;
    std::uint64_t calls = 0;
    std::uint64_t failures = 0;
    QString engine = QStringLiteral("claude");
};

// An open chat: its id, title and, for a routine's run, its routine and agent.
struct OpenChat {
    // Filled by position as well. A chat given just an id and a title belongs to no routine and no
    // agent.
    QString id;
    QString title;
    std::optional<QString> routineId;
    std::optional<QString> agentId;
};

// What one data row needs. Lists left out at the end stay empty, so Fixture{turns, chats} has
// neither routines nor agents.
struct Fixture {
    QList<Turn> turns;
    QList<OpenChat> chats;
    QList<Routine> routines;
    QList<Agent> agents;
};

UsageSummary summarise(const QList<Turn>& turns) {
    QList<UsageRow> rows;
    for (const Turn& turn : turns) {
        UsageRow row;
        row.ts = turn.ts;
        // An empty key must leave the row's key unset and not set it to an empty string, since the
        // tests are about turns that have none.
        if (!turn.key.isEmpty()) row.persistKey = turn.key;
        row.engine = turn.engine;
        row.workspace = QStringLiteral("/work/site");
        row.outputTokens = turn.output;
        row.seconds = turn.seconds;
        row.toolCalls = turn.calls;
        row.toolFailures = turn.failures;
        rows.append(row);
    }
    return UsageSummary(rows);
}

// The fixture's chats as lanes, and the lookup by id the page builds from them.
struct Lanes {
    // Owns the lanes, while byKey holds plain pointers to them. The table cells carry these
    // pointers too, so a Lanes object has to outlive the rows made from it. The vector may grow
    // freely, as it moves the unique_ptrs and not the lanes.
    std::vector<std::unique_ptr<Lane>> owned;
    QHash<QString, Lane*> byKey;

    explicit Lanes(const QList<OpenChat>& chats) {
        for (const OpenChat& chat : chats) {
            // The lanes have no thread state and share one workspace and engine; id, title,
            // routine and agent are what tells them apart.
            owned.push_back(std::make_unique<Lane>(
                chat.id, WorkspaceInfo{QStringLiteral("ws"), QStringLiteral("/work/site"), QStringLiteral("site"), {}},
                std::shared_ptr<ThreadState>(), Engine(Engine::claudeCode), QStringLiteral("/work/site"), std::nullopt,
                std::nullopt, chat.title));
            owned.back()->routineId = chat.routineId;
            owned.back()->agentId = chat.agentId;
            byKey.insert(chat.id, owned.back().get());
        }
    }
};

// Sets what the routines table is checked on: the id that chats refer to, the agent it belongs to
// and the name. Other fields keep their defaults.
Routine routine(const QString& id, const QString& agentId, const QString& name) {
    Routine made;
    made.id = id;
    made.agentId = agentId;
    made.name = name;
    return made;
}

Agent agent(const QString& id, const QString& name) {
    Agent made;
    made.id = id;
    made.name = name;
    return made;
}

// The lane cell as the row shows it: the chat's title, or "closed".
QString laneText(const QVariant& lane) {
    // value() gives null when the cell holds no lane, which is how a chat that is no longer open,
    // or a turn without a key, comes to read "closed".
    const Lane* found = lane.value<Lane*>();
    return found ? found->title() : QStringLiteral("closed");
}

// Each row's values joined with " | ", the lane by its title.
QStringList lines(const QList<QVariantList>& rows, const QByteArrayList& roles) {
    QStringList read;
    for (const QVariantList& row : rows) {
        QStringList cells;
        // Roles and cells are matched by position, so a row must not have more cells than there
        // are roles.
        for (qsizetype at = 0; at < row.size(); ++at)
            cells.append(roles[at] == "lane" ? laneText(row[at]) : row[at].toString());
        read.append(cells.join(QStringLiteral(" | ")));
    }
    return read;
}

// Ten chats, "c0" to "c9", with 100 to 1,000 tokens of output; "c0" with twenty small turns.
QList<Turn> tenChats() {
    // "c0" has the most turns but, with 20 * 5 = 100 tokens, the least output. A table sorted by
    // turns would put it first; one sorted by output drops it.
    QList<Turn> turns;
    for (int chat = 0; chat < 10; ++chat) {
        if (chat == 0)
            for (int turn = 0; turn < 20; ++turn) turns.append({QStringLiteral("c0"), before(7200), 5, 30});
        else
            turns.append({QStringLiteral("c%1").arg(chat), before(7200), std::uint64_t(chat + 1) * 100, 60});
    }
    return turns;
}

QList<OpenChat> tenOpenChats() {
    QList<OpenChat> chats;
    for (int chat = 0; chat < 10; ++chat)
        chats.append({QStringLiteral("c%1").arg(chat), QStringLiteral("Chat %1").arg(chat)});
    return chats;
}

// `count` runs of a routine, each its own open chat, the latest turn `latest` seconds ago.
void addRuns(Fixture& fixture, const QString& routineId, int count, std::int64_t latest) {
    for (int run = 0; run < count; ++run) {
        // The id serves as chat id, title and persist key, which ties the turn to its chat. Run 0
        // is the latest and each further run lies ten minutes earlier. Every run takes 10 s, so
        // five runs show as 50s.
        const QString id = routineId + QStringLiteral("-run%1").arg(run);
        fixture.chats.append({id, id, routineId, QStringLiteral("ada")});
        fixture.turns.append({id, before(latest + run * 600), 0, 10});
    }
}

}  // namespace

// The tables that lead back to the work, from small fixtures of usage rows, open chats, routines
// and agents to the rows and texts shown; and counts that do not fit, which stop at the largest
// value and never show more failed calls than calls.
class UsageTablesTest : public QObject {
    Q_OBJECT

private slots:
    // key | chat | turns | time | out
    void busiestSessions_data() {
        QTest::addColumn<Fixture>("fixture");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("no turns") << Fixture{} << QStringList{};
        // Expected from "c9" with 1,000 tokens down to "c2" with 300. "c1" with 200 and "c0" with
        // 100 fall off the end. Only 1,000 is large enough for the short form "1.0k".
        QStringList eight;
        for (int chat = 9; chat >= 2; --chat)
            eight.append(QStringLiteral("c%1 | Chat %1 | 1 | 1m | %2")
                             .arg(chat)
                             .arg(chat == 9 ? "1.0k" : QString::number((chat + 1) * 100)));
        QTest::newRow("ten chats give the eight with most output") << Fixture{tenChats(), tenOpenChats()} << eight;
        // The two turns without a key add up to 300 + 200 = 500 tokens and 20 + 50 = 70 s, written
        // "1m". Together they pass the 400 of "a", which neither would alone. Their key cell is
        // empty.
        QTest::newRow("turns without a key are one closed session")
            << Fixture{{{{}, before(60), 300, 20},
                        {QStringLiteral("a"), before(60), 400, 5},
                        {{}, before(30), 200, 50}},
                       {{QStringLiteral("a"), QStringLiteral("Fix the build")}}}
            << QStringList{QStringLiteral(" | closed | 2 | 1m | 500"),
                           QStringLiteral("a | Fix the build | 1 | 5s | 400")};
        // The key and figures come from the usage rows, so they survive the chat; just the title
        // is lost.
        QTest::newRow("a closed chat is still listed")
            << Fixture{{{QStringLiteral("gone"), before(60), 2500000, 3725}}, {}}
            << QStringList{QStringLiteral("gone | closed | 1 | 1h 2m | 2.50M")};
    }
    void busiestSessions() {
        QFETCH(Fixture, fixture);
        QFETCH(QStringList, expected);
        // Kept in a variable so that the lanes are still there when lines() reads their titles.
        const Lanes lanes(fixture.chats);
        QCOMPARE(lines(UsageTables::sessions(summarise(fixture.turns), lanes.byKey), UsageTables::sessionRoles()),
                 expected);
    }

    // routine | name | agent id | agent | runs | last run | time | help
    void routines_data() {
        QTest::addColumn<Fixture>("fixture");
        QTest::addColumn<QStringList>("expected");
        // Shared by the data rows below, which mostly differ in their turns and chats.
        const QList<Agent> agents{agent(QStringLiteral("ada"), QStringLiteral("Ada")),
                                  agent(QStringLiteral("bo"), QStringLiteral("Bo"))};
        const QList<Routine> digest{
            routine(QStringLiteral("r1"), QStringLiteral("ada"), QStringLiteral("Daily digest"))};

        // Runs are counted by chat, not by turn. The time is 10 + 20 + 60 = 90 s, cut to "1m", and
        // the last run is the newest turn, 900 s ago, although it stands in the middle of the
        // list.
        QTest::newRow("three turns of one run are one run")
            << Fixture{{{QStringLiteral("run"), before(3000), 0, 10},
                        {QStringLiteral("run"), before(900), 0, 20},
                        {QStringLiteral("run"), before(7200), 0, 60}},
                       {{QStringLiteral("run"), QStringLiteral("Digest run"), QStringLiteral("r1"),
                         QStringLiteral("ada")}},
                       digest,
                       agents}
            << QStringList{QStringLiteral("r1 | Daily digest | ada | Ada | 1 | 15m ago | 1m | Open Ada")};
        // The link from a turn to its routine runs through the open chat. Without the chat nothing
        // tells that the turn was a run, even though the routine still exists.
        QTest::newRow("a routine whose chats are all closed is absent")
            << Fixture{{{QStringLiteral("closed-run"), before(60), 0, 10}}, {}, digest, agents} << QStringList{};
        // The plain chat has an agent but no routine, which is not enough to be listed.
        QTest::newRow("chats of no routine and turns without a key are ignored")
            << Fixture{{{QStringLiteral("plain"), before(60), 0, 10}, {{}, before(60), 0, 10}},
                       {{QStringLiteral("plain"), QStringLiteral("Plain chat"), std::nullopt, QStringLiteral("ada")}},
                       digest,
                       agents}
            << QStringList{};
        // The routine "gone" is not in the list, so its name is replaced and its agent is taken
        // from the chats. They disagree, and Bo of the first one wins over Ada of the second. Both
        // still count as runs: 2 runs, 20s.
        QTest::newRow("a deleted routine still opens the agent of its first chat")
            << Fixture{{{QStringLiteral("first"), before(7200), 0, 10},
                        {QStringLiteral("second"), before(3600), 0, 10}},
                       {{QStringLiteral("first"), QStringLiteral("First"), QStringLiteral("gone"),
                         QStringLiteral("bo")},
                        {QStringLiteral("second"), QStringLiteral("Second"), QStringLiteral("gone"),
                         QStringLiteral("ada")}},
                       digest,
                       agents}
            << QStringList{QStringLiteral("gone | Deleted routine | bo | Bo | 2 | 1h ago | 20s | Open Bo")};
        // While the routine exists, its own agent decides: the chat says "bo", but "r1" belongs to
        // "ada".
        QTest::newRow("the routine's own agent over its chat's")
            << Fixture{{{QStringLiteral("run"), before(120), 0, 10}},
                       {{QStringLiteral("run"), QStringLiteral("Run"), QStringLiteral("r1"), QStringLiteral("bo")}},
                       digest,
                       agents}
            << QStringList{QStringLiteral("r1 | Daily digest | ada | Ada | 1 | 2m ago | 10s | Open Ada")};
        // The list of agents holds just Bo, so "ada" is not found. The agent id and the help text
        // are then empty while the name cell says so; the run itself is still counted.
        QTest::newRow("a deleted agent gives no tooltip and nothing to open")
            << Fixture{{{QStringLiteral("run"), before(172800), 0, 10}},
                       {{QStringLiteral("run"), QStringLiteral("Run"), QStringLiteral("r1"), QStringLiteral("ada")}},
                       digest,
                       {agents[1]}}
            << QStringList{QStringLiteral("r1 | Daily digest |  | Deleted agent | 1 | 2d ago | 10s | ")};
        // Starts without turns and chats, which addRuns fills in below. Neither the routines nor
        // the runs are given in the expected order, so the order must come from sorting.
        Fixture ordered{{},
                        {},
                        {routine(QStringLiteral("five"), QStringLiteral("ada"), QStringLiteral("Five")),
                         routine(QStringLiteral("older"), QStringLiteral("ada"), QStringLiteral("Older")),
                         routine(QStringLiteral("newer"), QStringLiteral("ada"), QStringLiteral("Newer"))},
                        agents};
        addRuns(ordered, QStringLiteral("older"), 4, 7200);
        // The routine with most runs is also the one that ran longest ago, which shows that the
        // count goes before the date. The other two have four runs each and are told apart by 30 s
        // against 7200 s.
        addRuns(ordered, QStringLiteral("five"), 5, 86400);
        addRuns(ordered, QStringLiteral("newer"), 4, 30);
        QTest::newRow("most runs first, then the latest run")
            << ordered
            << QStringList{QStringLiteral("five | Five | ada | Ada | 5 | 1d ago | 50s | Open Ada"),
                           QStringLiteral("newer | Newer | ada | Ada | 4 | just now | 40s | Open Ada"),
                           QStringLiteral("older | Older | ada | Ada | 4 | 2h ago | 40s | Open Ada")};
    }
    void routines() {
        QFETCH(Fixture, fixture);
        QFETCH(QStringList, expected);
        const Lanes lanes(fixture.chats);
        const UsageSummary summary = summarise(fixture.turns);
        // Two steps: count() joins sessions, chats, routines and agents into figures, and
        // routines() writes them as texts, with ages measured from the fixed now.
        QCOMPARE(lines(UsageTables::routines(
                           RoutineStat::count(summary.sessions(), lanes.byKey, fixture.routines, fixture.agents), now),
                       UsageTables::routineRoles()),
                 expected);
    }

    // The three cards (value and detail), the engines top to bottom with their succeeded and failed
    // calls, and the chart's height.
    void tools_data() {
        QTest::addColumn<QList<Turn>>("turns");
        QTest::addColumn<QStringList>("cards");
        QTest::addColumn<QStringList>("bars");
        QTest::addColumn<int>("height");
        // 40 turns of 3 calls make 120, and the first three turns have one failure each: 3 / 120 =
        // 2.5%, 120 / 40 = 3.0 and 120 - 3 = 117 that succeeded.
        QList<Turn> forty;
        for (int turn = 0; turn < 40; ++turn)
            forty.append({QStringLiteral("a"), before(60), 0, 0, 3, turn < 3 ? 1u : 0u});
        QTest::newRow("120 calls, 3 failed, in 40 turns")
            << forty << QStringList{"120 | in 7 days", "2.5% | 3 of 120 calls failed", "3.0 | average over 40 turns"}
            << QStringList{"Claude Code 117 3"} << 140;
        // From 10% on the share is written without a decimal; the next data row, just below, has
        // one.
        QTest::newRow("a tenth failed") << QList<Turn>{{{}, 0, 0, 0, 100, 10}}
                                        << QStringList{"100 | in 7 days", "10% | 10 of 100 calls failed",
                                                       "100.0 | average over 1 turns"}
                                        << QStringList{"Claude Code 90 10"} << 140;
        // The second turn made no calls but still counts in the average: 100 / 2 = 50.0.
        QTest::newRow("under a tenth failed")
            << QList<Turn>{{{}, 0, 0, 0, 100, 9}, {}}
            << QStringList{"100 | in 7 days", "9.0% | 9 of 100 calls failed", "50.0 | average over 2 turns"}
            << QStringList{"Claude Code 91 9"} << 140;
        // The card's value is shortened to "1.5k", while its detail and the average give the
        // number in full.
        QTest::newRow("1,500 calls, none failed")
            << QList<Turn>{{{}, 0, 0, 0, 1500}}
            << QStringList{"1.5k | in 7 days", "0% | 0 of 1500 calls failed", "1500.0 | average over 1 turns"}
            << QStringList{"Claude Code 1500 0"} << 140;
        // Claude has no bar, yet its turn still counts in the average: (4 + 6) / 3 = 3.3.
        QTest::newRow("an engine without calls is absent")
            << QList<Turn>{{{}, 0, 0, 0, 4, 0, "codex"}, {{}, 0, 0, 0, 0, 0, "claude"}, {{}, 0, 0, 0, 6, 1, "gemini"}}
            << QStringList{"10 | in 7 days", "10% | 1 of 10 calls failed", "3.3 | average over 3 turns"}
            << QStringList{"Gemini CLI 5 1", "Codex 4 0"} << 140;
        // 2 of 19 is 10.5%, rounded to 11%. The bars are ordered by calls including failed ones, 9
        // over 6 over 4, and an engine without a display name shows its own. With a third engine
        // the chart grows beyond the 140 that it has for up to two.
        QTest::newRow("three engines, most calls on top")
            << QList<Turn>{{{}, 0, 0, 0, 4, 0, "codex"}, {{}, 0, 0, 0, 9, 2, "claude"}, {{}, 0, 0, 0, 6, 0, "my-agent"}}
            << QStringList{"19 | in 7 days", "11% | 2 of 19 calls failed", "6.3 | average over 3 turns"}
            << QStringList{"Claude Code 7 2", "my-agent 6 0", "Codex 4 0"} << 168;
        // Three engines with 5 calls each are ordered by display name, and the fourth has fewer.
        // The height grows by 40 over that for three.
        QTest::newRow("four engines, equal calls by name")
            << QList<Turn>{{{}, 0, 0, 0, 5, 0, "gemini"},
                           {{}, 0, 0, 0, 5, 0, "codex"},
                           {{}, 0, 0, 0, 5, 0, "claude"},
                           {{}, 0, 0, 0, 3, 1, "opencode"}}
            << QStringList{"18 | in 7 days", "5.6% | 1 of 18 calls failed", "4.5 | average over 4 turns"}
            << QStringList{"Claude Code 5 0", "Codex 5 0", "Gemini CLI 5 0", "OpenCode 2 1"} << 208;
        // The limit applies to each turn, not to the sum: 5 failures in 2 calls count as 2, and 1
        // more makes 3 of 4. Limiting the sum alone would give 4 of 4.
        QTest::newRow("more failures than calls count as many as the calls")
            << QList<Turn>{{{}, 0, 0, 0, 2, 5}, {{}, 0, 0, 0, 2, 1}}
            << QStringList{"4 | in 7 days", "75% | 3 of 4 calls failed", "2.0 | average over 2 turns"}
            << QStringList{"Claude Code 1 3"} << 140;
        // The first turn alone already reaches the limit, and 7 more calls must not wrap it round
        // to a negative number. The average ends in 904.0 because a double cannot hold 2^63 - 1
        // and rounds it to 2^63, half of which is 4611686018427387904.
        QTest::newRow("calls beyond the signed range stop at the largest value")
            << QList<Turn>{{{}, 0, 0, 0, beyond, beyond}, {{}, 0, 0, 0, 7, 0}}
            << QStringList{"9223372036854.78M | in 7 days",
                           "100% | 9223372036854775807 of 9223372036854775807 calls failed",
                           "4611686018427387904.0 | average over 2 turns"}
            << QStringList{"Claude Code 0 9223372036854775807"} << 140;
        // Without calls the share must be 0% and not the result of dividing by zero. No engine
        // gets a bar, but the chart keeps its height of 140.
        QTest::newRow("no tool calls") << QList<Turn>{{}}
                                       << QStringList{"0 | in 7 days", "0% | 0 of 0 calls failed",
                                                      "0.0 | average over 1 turns"}
                                       << QStringList{} << 140;
    }
    void tools() {
        QFETCH(QList<Turn>, turns);
        QFETCH(QStringList, cards);
        QFETCH(QStringList, bars);
        QFETCH(int, height);
        // The period label is handed in and comes out unchanged as the detail of the first card.
        const QVariantMap tools = UsageTables::tools(summarise(turns), QStringLiteral("in 7 days"));
        QStringList shown;
        for (const QVariant& card : tools.value(QStringLiteral("cards")).toList())
            shown.append(card.toMap().value(QStringLiteral("value")).toString() + QStringLiteral(" | ") +
                         card.toMap().value(QStringLiteral("detail")).toString());
        QCOMPARE(shown, cards);
        QStringList drawn;
        // Engines, succeeded and failed are three lists matched by position: index 0 in each is
        // the top bar.
        const QStringList engines = tools.value(QStringLiteral("engines")).toStringList();
        for (qsizetype at = 0; at < engines.size(); ++at)
            drawn.append(engines[at] + QLatin1Char(' ') +
                         tools.value(QStringLiteral("succeeded")).toList()[at].toString() + QLatin1Char(' ') +
                         tools.value(QStringLiteral("failed")).toList()[at].toString());
        QCOMPARE(drawn, bars);
        QCOMPARE(tools.value(QStringLiteral("chartHeight")).toInt(), height);
    }

    // chat | calls | failed | failed in the alert colour | time
    void busiestTurns_data() {
        QTest::addColumn<Fixture>("fixture");
        QTest::addColumn<QStringList>("expected");
        // Turns with 3, 6, 9 up to 21 calls, so the five largest are 21 down to 9 and the turns
        // with 6 and 3 calls are left out.
        QList<Turn> seven;
        for (int turn = 1; turn <= 7; ++turn)
            seven.append({QStringLiteral("a"), before(turn * 60), 0, 10, std::uint64_t(turn * 3), 0});
        // The newest turn of all has no calls, so being recent does not bring it into the list.
        seven.append({QStringLiteral("a"), before(10), 0, 10, 0, 0});
        QTest::newRow("seven turns give the five with most calls")
            << Fixture{seven, {{QStringLiteral("a"), QStringLiteral("Refactor")}}}
            << QStringList{"Refactor | 21 | 0 | false | 10s", "Refactor | 18 | 0 | false | 10s",
                           "Refactor | 15 | 0 | false | 10s", "Refactor | 12 | 0 | false | 10s",
                           "Refactor | 9 | 0 | false | 10s"};
        // The table has room for five, but a turn without calls is left out rather than used to
        // fill it.
        QTest::newRow("turns without calls are never listed")
            << Fixture{{{QStringLiteral("a"), before(60), 0, 10, 1, 0}, {QStringLiteral("a"), before(30), 0, 10, 0, 0}},
                       {{QStringLiteral("a"), QStringLiteral("Refactor")}}}
            << QStringList{"Refactor | 1 | 0 | false | 10s"};
        // Both turns have 12 calls and the older is given first, so the order must come from the
        // time. Two failures are enough for the alert colour; none leaves it off.
        QTest::newRow("equal calls, newest first")
            << Fixture{{{QStringLiteral("old"), before(600), 0, 3725, 12, 2},
                        {QStringLiteral("new"), before(60), 0, 59, 12, 0}},
                       {{QStringLiteral("old"), QStringLiteral("Older")},
                        {QStringLiteral("new"), QStringLiteral("Newer")}}}
            << QStringList{"Newer | 12 | 0 | false | 59s", "Older | 12 | 2 | true | 1h 2m"};
        // The turn without a key reports 4 failures in 3 calls and is shown with 3. Both read
        // "closed", one for a chat that is not open and one for having no key.
        QTest::newRow("closed chats and turns without a key")
            << Fixture{{{QStringLiteral("gone"), before(60), 0, 10, 4, 1}, {{}, before(60), 0, 10, 3, 4}}, {}}
            << QStringList{"closed | 4 | 1 | true | 10s", "closed | 3 | 3 | true | 10s"};
    }
    void busiestTurns() {
        QFETCH(Fixture, fixture);
        QFETCH(QStringList, expected);
        const Lanes lanes(fixture.chats);
        QCOMPARE(lines(UsageTables::turns(summarise(fixture.turns), lanes.byKey), UsageTables::turnRoles()), expected);
    }

    // Sums that would pass the signed 64-bit range stop at its largest value, in every table.
    void sumsStopAtTheLargestValue() {
        // "a" goes over the limit with a single turn and then gets 5 more, while "b" sits exactly
        // on it. That covers a value too large by itself, a sum that would pass the limit, and the
        // limit itself left as it is.
        const UsageSummary summary = summarise({{QStringLiteral("a"), before(60), beyond, beyond, 1},
                                                {QStringLiteral("a"), before(30), 5, 5, 1},
                                                {QStringLiteral("b"), before(30), std::uint64_t(largest), 1, 1}});
        QCOMPARE(summary.totals().output, largest);
        QCOMPARE(summary.totals().seconds, largest);
        QCOMPARE(summary.byEngine().constFirst().totals.output, largest);
        QCOMPARE(summary.busiestSessions().constFirst().output, largest);
        QCOMPARE(summary.busiestSessions().constFirst().seconds, largest);
        // Last is the other of the two sessions. Both hold the largest output, so this does not
        // depend on which comes first.
        QCOMPARE(summary.busiestSessions().constLast().output, largest);
        // All three turns have one call, so the newest come first and the turn of 60 s ago, the
        // one with the oversized seconds, is last.
        QCOMPARE(summary.busiestTurns().constLast().seconds, largest);

        // Both chats are runs of one routine, so their times are added again in RoutineStat, a
        // second place where the sum could pass the limit.
        const Lanes lanes({{QStringLiteral("a"), QStringLiteral("A"), QStringLiteral("r"), QStringLiteral("ada")},
                           {QStringLiteral("b"), QStringLiteral("B"), QStringLiteral("r"), QStringLiteral("ada")}});
        // No routines or agents are given: the routine counts as deleted but is still listed, as
        // its chats are open.
        const QList<RoutineStat> stats = RoutineStat::count(summary.sessions(), lanes.byKey, {}, {});
        QCOMPARE(stats.size(), qsizetype(1));
        QCOMPARE(stats[0].runs, std::int64_t(2));
        QCOMPARE(stats[0].seconds, largest);
        // Cell 6 is the time. 9223372036854775807 s is 2562047788015215 hours with 1807 s left
        // over, which is 30 minutes and a few seconds that are cut.
        QCOMPARE(UsageTables::routines(stats, now)[0][6].toString(), QStringLiteral("2562047788015215h 30m"));
    }
};

ORMIVA_TEST_GUILESS_MAIN(UsageTablesTest)
#include "usage_tables_test.moc"
