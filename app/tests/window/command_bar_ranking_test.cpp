/*
 * Checks how the command palette scores, orders and sizes its rows, calling the ranking functions
 * directly with no window. Qt Test runs each _data slot first, then the slot of the same name once
 * per data row. One table pins the score of a query in a text, the next the order of ids left
 * after filtering a fixed list. The last test pins the pixel height of a list from its rows and
 * group headers.
 */
#include <QtTest>

#include "support/TestRegistry.h"
#include "window/CommandBarRanking.h"

namespace {

// Rows differ in id, title, subtitle and group alone; the symbol is the same throughout and the
// last two fields stay empty.
CommandBarItem row(const QString& id, const QString& title, std::optional<QString> subtitle = std::nullopt,
                   CommandBarItem::Group group = CommandBarItem::Group::actions) {
    return {id, group, title, std::move(subtitle), QStringLiteral("gearshape"), std::nullopt, {}};
}

QStringList ids(const QList<CommandBarItem>& items) {
    QStringList list;
    for (const CommandBarItem& item : items) list << item.id;
    return list;
}

}  // namespace

// The palette's ranking: the scores of one query in one text, then the order of whole lists.
class CommandBarRankingTest : public QObject {
    Q_OBJECT

private slots:
    void scoresAQueryInAText_data() {
        // Column names and types must match the QFETCH calls in the test, or the fetch fails at
        // run time.
        QTest::addColumn<QString>("query");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("score");  // -1: no match
        const QString pad75 = QString(75, u'x');
        // A substring scores 200, less its offset, plus 40 at a word start: here 200 - 0 + 40.
        QTest::newRow("substring at the start") << "set" << "settings " << 240;
        QTest::newRow("substring inside a word") << "tings" << "settings " << 197;
        QTest::newRow("substring after a space, 9 in") << "turns" << "settings turns" << 231;
        // The offset is 75 but costs 60, so 200 - 60 = 140; the next row adds 40 for the space
        // before the match.
        QTest::newRow("offset penalty stops at 60") << "abc" << pad75 + "abc" << 140;
        QTest::newRow("after a space far in") << "abc" << pad75 + " abc" << 180;
        QTest::newRow("slash is no word start for substrings") << "src" << "a/src" << 198;
        // Letters merely found in order score 1 each, plus 3 at a word start: s gives 4, t and g 1
        // each.
        QTest::newRow("subsequence with word start") << "stg" << "settings " << 6;
        // The c is taken from inside "focus", giving 4 + 1; waiting for the c of "card" would give
        // 8.
        QTest::newRow("greedy, no backtracking") << "fc" << "focus card left nearest card in that direction" << 5;
        QTest::newRow("repeated letter matched twice") << "ss" << "settings " << 5;
        QTest::newRow("letter more often than the text has") << "sss" << "settings " << -1;
        QTest::newRow("missing letter") << "qz" << "settings " << -1;
        // Unlike in the substring case, slash and dash do start words here, so both letters earn
        // 4.
        QTest::newRow("word starts after slash and dash") << "ab" << "x/a-b" << 1 + 3 + 1 + 3;
        QTest::newRow("a space in the query is a character") << "w s" << "new session…" << 198;
        // Three characters precede x, so 200 - 3 + 40; counting the combining accents separately
        // would make the offset 5 and the score 235.
        QTest::newRow("characters, not code units, before a match") << "x" << "e\u0301e\u0301 x" << 237;
        QTest::newRow("canonically equivalent texts match") << "caf\u00e9" << "cafe\u0301 bar" << 240;
        // The joined emoji is five UTF-16 units but costs an offset of 1, and earns no word start.
        QTest::newRow("emoji counts as one character") << "b" << "\U0001F469\u200D\U0001F4BBb" << 199;
    }

    void scoresAQueryInAText() {
        QFETCH(QString, query);
        QFETCH(QString, text);
        QFETCH(int, score);
        const std::optional<int> found = CommandBarRanking::fuzzy(query, text);
        // -1 can stand for no match because a matched letter adds at least 1.
        QCOMPARE(found.value_or(-1), score);
    }

    void ranksWholeLists_data() {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QStringList>("order");
        QTest::newRow("blank query keeps the built order")
            << "  \t " << QStringList{"lane1", "lane2", "settings", "usage", "theme", "focus"};
        // The first three tie at 240; usage and focus tie at 2 as scattered letters. The theme row
        // drops out, having no e after its s.
        QTest::newRow("equal scores keep the built order")
            << "se" << QStringList{"lane1", "lane2", "settings", "usage", "focus"};
        // "ar" sits at offset 7 in focus (193) and 12 in theme (188); usage has just the scattered
        // letters (2).
        QTest::newRow("earlier substrings first") << "ar" << QStringList{"focus", "theme", "usage"};
        QTest::newRow("case and outer blanks ignored") << "  SETT " << QStringList{"settings", "usage", "focus"};
        QTest::newRow("subtitle searched after a space") << "light" << QStringList{"theme"};
        QTest::newRow("nothing matches") << "zzz" << QStringList{};
    }

    void ranksWholeLists() {
        QFETCH(QString, query);
        QFETCH(QStringList, order);
        const QList<CommandBarItem> items = {
            row(QStringLiteral("lane1"), QStringLiteral("Session one"), QStringLiteral("scratch"),
                CommandBarItem::Group::lanes),
            row(QStringLiteral("lane2"), QStringLiteral("Session one"), QStringLiteral("scratch"),
                CommandBarItem::Group::lanes),
            row(QStringLiteral("settings"), QStringLiteral("Settings")),
            row(QStringLiteral("usage"), QStringLiteral("Usage"), QStringLiteral("Turns, time and tokens")),
            row(QStringLiteral("theme"), QStringLiteral("Toggle appearance"), QStringLiteral("Switch to light")),
            row(QStringLiteral("focus"), QStringLiteral("Focus card left"),
                QStringLiteral("Nearest card in that direction")),
        };
        QCOMPARE(ids(CommandBarRanking::filtered(items, query)), order);
    }

    // Ranking can split a group into runs, and each run gets its own header.
    void heightCountsRowsAndGroupRuns() {
        using Group = CommandBarItem::Group;
        const QList<CommandBarItem> split = {row("a", "a", {}, Group::lanes), row("b", "b"),
                                             row("c", "c", {}, Group::lanes)};
        // Three rows and three headers of 30 each, plus 8: the second lanes run gets a header of
        // its own.
        QCOMPARE(CommandBarRanking::resultHeight(split), 3 * 30 + 3 * 30 + 8.0);
        const QList<CommandBarItem> twoRuns = {row("a", "a", {}, Group::lanes), row("b", "b", {}, Group::lanes),
                                               row("c", "c")};
        QCOMPARE(CommandBarRanking::resultHeight(twoRuns), 158.0);
        QList<CommandBarItem> twelve;
        for (int i = 0; i < 12; ++i) twelve << row(QString::number(i), QStringLiteral("x"));
        // 12 * 30 + 30 + 8, so twelve rows still count in full.
        QCOMPARE(CommandBarRanking::resultHeight(twelve), 398.0);
        QCOMPARE(CommandBarRanking::resultHeight({}), 8.0);
    }
};

// The moc include below is needed because the Q_OBJECT class is defined in this source file.
ORMIVA_TEST_GUILESS_MAIN(CommandBarRankingTest)
#include "command_bar_ranking_test.moc"
