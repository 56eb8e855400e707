/*
 * Exercises how a lane store groups panes into cards, reorders them and moves focus between them.
 * A Grid builds a store from a line of short tokens, and its text views turn the result back into
 * strings, so that a test row states both its input and its expected outcome in the same notation.
 * The test methods call the store directly, then compare the list, the cards, the focused lane and
 * the save counters. A fresh Grid is made for each row, so that no lanes, focus or counters carry
 * over.
 */
#include <QtTest>

#include "support/LaneStoreFixture.h"
#include "support/TestRegistry.h"

namespace {

// A store whose lanes are named by letters: "A" a terminal pane, "a" a chat; a suffix
// "/1" puts the lane in group "G1", "*" pins it, "~" archives it.
struct Grid {
    // Declared before the store, which is built from its path: members are built in this order and
    // destroyed in reverse, so the directory outlasts the store.
    QTemporaryDir data;
    FixtureLaneStore store{data.path()};
    // Plain tokens go into W1, the workspace the views read. A leading "^" puts the lane in W2
    // instead.
    WorkspaceInfo workspace{QStringLiteral("W1"), QStringLiteral("/srv/w1"), QStringLiteral("w1"), {}};
    WorkspaceInfo other{QStringLiteral("W2"), QStringLiteral("/srv/w2"), QStringLiteral("w2"), {}};
    // Letter to lane id. The views look letters up by id, so a letter may occur just once in a
    // layout; a second one would replace the first one's id.
    QMap<QString, QString> ids;

    explicit Grid(const QString& cells) {
        for (QString token : cells.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
            // The "^" has to go before the name is read, since the name is whatever character then
            // stands first.
            const bool elsewhere = token.startsWith(QLatin1Char('^'));
            if (elsewhere) token.remove(0, 1);
            const QString name = token.left(1);
            auto lane = makeLane(name.at(0).isLower() ? Lane::Kind::thread : Lane::Kind::terminal,
                                 elsewhere ? other : workspace, name);
            lane->setPinned(token.contains(QLatin1Char('*')));
            lane->setArchived(token.contains(QLatin1Char('~')));
            if (const qsizetype slash = token.indexOf(QLatin1Char('/')); slash >= 0)
                lane->setGroupId(QStringLiteral("G") + token.at(slash + 1));
            // The id must be read before the move on the next line, which gives the lane away.
            ids.insert(name, lane->id());
            store.add(std::move(lane));
        }
        // Forgets the saves that adding the lanes may have asked for, so that a test counts just
        // those of its own operation.
        store.scheduledSaves = 0;
        store.setSelectedWorkspaceId(workspace.id);
    }

    // The letter must belong to the layout, because the lookup result is dereferenced unchecked.
    Lane& operator[](const QString& name) const { return *store.lane(ids.value(name)); }
    QString name(const Lane* lane) const { return ids.key(lane->id()); }
    QString group(const std::optional<QString>& id) {
        if (!id) return {};
        // The size is read before the insertion, so the first group met becomes "1" and the next
        // "2".
        if (!groupNames.contains(*id)) groupNames.insert(*id, QString::number(groupNames.size() + 1));
        return QLatin1Char('/') + groupNames.value(*id);
    }
    // Group id to number, valid for one list() call. It lets a row expect "/1" both for a group
    // from the layout and for one whose id the store has just generated.
    QMap<QString, QString> groupNames;

    // The workspace list, groups numbered by first appearance.
    QString list() {
        groupNames.clear();
        QStringList names;
        for (const Lane* lane : store.lanes(workspace.id)) names << name(lane) + group(lane->groupId());
        return names.join(QLatin1Char(' '));
    }
    // The cards, each "[lanes]" with the shown tab first marked by ">".
    QString cards() const {
        QStringList shown;
        for (const LaneStore::Slot& slot : store.slotsFor(workspace.id)) {
            QStringList names;
            // A lone lane gets no mark, so "[A]" is a card with one pane while "[>A C]" shows A
            // and has C behind it.
            for (const Lane* lane : slot.lanes)
                names << (slot.lanes.size() > 1 && store.activeLane(slot) == lane ? QStringLiteral(">") : QString()) +
                             name(lane);
            shown << QLatin1Char('[') + names.join(QLatin1Char(' ')) + QLatin1Char(']');
        }
        return shown.join(QLatin1Char(' '));
    }
    // Empty when nothing is focused, which is what the rows with "" in the focus column expect.
    QString focused() const { return store.focusedLaneId() ? ids.key(*store.focusedLaneId()) : QString(); }
};

}  // namespace

class SlotsAndFocusTest : public QObject {
    Q_OBJECT

private slots:
    // Qt Test runs a "_data" slot first and then calls the slot of the same name once per row,
    // with QFETCH reading the columns by name.
    void formingSlots_data() {
        QTest::addColumn<QString>("cells");
        QTest::addColumn<QString>("cards");
        QTest::newRow("only chats") << "a b" << "";
        QTest::newRow("only archived panes") << "A~ B~" << "";
        QTest::newRow("a group stands where its first member stands") << "A/1 B C/1" << "[>A C] [B]";
        // The pinned card comes first although B is second in the list.
        QTest::newRow("pinning B") << "A/1 B* C/1" << "[B] [>A C]";
        // The pinned C neither moves ahead of A inside the card nor becomes the shown tab.
        QTest::newRow("pinning a tab") << "A/1 B C*/1" << "[>A C] [B]";
        QTest::newRow("chats and archived panes skipped") << "a A B~ b C" << "[A] [C]";
    }
    void formingSlots() {
        QFETCH(QString, cells);
        QFETCH(QString, cards);
        Grid grid(cells);
        QCOMPARE(grid.cards(), cards);
    }

    // Each row: lanes, an operation, then the list, the cards, the focused lane and
    // whether a save was asked for.
    void groupOperations_data() {
        QTest::addColumn<QString>("cells");
        // The operation is a verb, the letter of the lane acted on and, except for "leave", a
        // target letter or a number.
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QString>("list");
        QTest::addColumn<QString>("cards");
        QTest::addColumn<QString>("focused");
        QTest::addColumn<bool>("saved");
        // The moved lane takes the target's place: coming from the left it lands behind the
        // target, coming from the right before it. Here A passes B and gives "B A"; in the next
        // row C comes from the right and lands before A.
        QTest::newRow("join two loose panes") << "A B C" << "join A B" << "B/1 A/1 C" << "[B >A] [C]" << "A" << true;
        QTest::newRow("join into a group") << "A/1 B/1 C" << "join C A" << "C/1 A/1 B/1" << "[>C A B]" << "C" << true;
        QTest::newRow("join within the group")
            << "A/1 B/1 C/1" << "join A C" << "B/1 C/1 A/1" << "[B C >A]" << "A" << true;
        // A group needs two members. When A goes over to C, B is left alone and loses its group as
        // well, so the only group in the result is the new one of C and A.
        QTest::newRow("join leaving a pair") << "A/1 B/1 C" << "join A C" << "B C/1 A/1" << "[B] [C >A]" << "A" << true;
        // A refused join must leave no trace: same list, no focus and no save. This also holds for
        // the three rows after it.
        QTest::newRow("join itself") << "A B" << "join A A" << "A B" << "[A] [B]" << "" << false;
        QTest::newRow("join a chat") << "a B" << "join a B" << "a B" << "[B]" << "" << false;
        QTest::newRow("join onto a chat") << "A b" << "join A b" << "A b" << "[A]" << "" << false;
        QTest::newRow("join another workspace") << "A ^B" << "join A B" << "A" << "[A]" << "" << false;
        QTest::newRow("reorder forward") << "A B C D" << "reorder A C" << "B C A D" << "[B] [C] [A] [D]" << "" << true;
        QTest::newRow("reorder backward") << "A B C D" << "reorder D B" << "A D B C" << "[A] [D] [B] [C]" << "" << true;
        // Dropping A on a lane outside its group takes it out of the group. B and D remain a pair,
        // and their card now stands at B's place, ahead of C.
        QTest::newRow("reorder out of a group") << "A/1 B/1 C D/1" << "reorder A C" << "B/1 C A D/1"
                                                << "[>B D] [C] [A]" << "" << true;
        // Here the target shares A's group, so only the tab order changes and A stays a member.
        QTest::newRow("reorder onto own group")
            << "A/1 B/1 C" << "reorder A B" << "B/1 A/1 C" << "[>B A] [C]" << "" << true;
        QTest::newRow("leave a pair") << "A/1 B/1 C" << "leave A" << "A B C" << "[A] [B] [C]" << "" << true;
        // The list keeps its order, but B's card comes second, since C is drawn into the card that
        // stands at A's place.
        QTest::newRow("leave a trio") << "A/1 B/1 C/1" << "leave B" << "A/1 B C/1" << "[>A C] [B]" << "" << true;
        QTest::newRow("leave without a group") << "A B" << "leave A" << "A B" << "[A] [B]" << "" << false;
        // The number is a place among the cards, counted from 0. B already stands at 1, so nothing
        // changes and no save is asked for.
        QTest::newRow("slot: lone card on its own place")
            << "A B C" << "slot B 1" << "A B C" << "[A] [B] [C]" << "" << false;
        QTest::newRow("slot: past the last card") << "A B C" << "slot A 3" << "B C A" << "[B] [C] [A]" << "" << true;
        QTest::newRow("slot: to the front") << "A B C" << "slot C 0" << "C A B" << "[C] [A] [B]" << "" << true;
        QTest::newRow("slot: out of a group") << "A/1 B/1 C" << "slot B 2" << "A C B" << "[A] [C] [B]" << "" << true;
        // Placing a tab on its own card still takes it out: B gets a card before A, and the pair
        // is dissolved.
        QTest::newRow("slot: onto its own group's card")
            << "A/1 B/1 C" << "slot B 0" << "B A C" << "[B] [A] [C]" << "" << true;
        QTest::newRow("slot: a chat") << "a B" << "slot a 0" << "a B" << "[B]" << "" << false;
        QTest::newRow("step left of the first") << "A B" << "step A -1" << "A B" << "[A] [B]" << "" << false;
        QTest::newRow("step right of the last") << "A B" << "step B 1" << "A B" << "[A] [B]" << "" << false;
        // A step counts places in the list, chats included. A changes places with b, so the cards
        // look the same, yet the new order has to be saved.
        QTest::newRow("step right past a chat") << "A b C" << "step A 1" << "b A C" << "[A] [C]" << "" << true;
        // The step is cut off at the end of the list and the two lanes swap: A goes to the last
        // place and C to the first, giving "C B A" where a reorder would give "B C A".
        QTest::newRow("step far") << "A B C" << "step A 5" << "C B A" << "[C] [B] [A]" << "" << true;
    }
    void groupOperations() {
        QFETCH(QString, cells);
        QFETCH(QString, operation);
        QFETCH(QString, list);
        QFETCH(QString, cards);
        QFETCH(QString, focused);
        QFETCH(bool, saved);
        Grid grid(cells);
        const QStringList words = operation.split(QLatin1Char(' '));
        const QString verb = words[0];
        Lane& lane = grid[words[1]];
        if (verb == QLatin1String("join")) grid.store.joinGroup(lane.id(), grid.ids.value(words[2]));
        if (verb == QLatin1String("reorder")) grid.store.reorder(lane.id(), grid.ids.value(words[2]), false);
        if (verb == QLatin1String("leave")) grid.store.leaveGroup(lane);
        // Two overloads of move are in play: with a lane id the number is a card position, with a
        // lane, as in the next line, it is a relative step.
        if (verb == QLatin1String("slot")) grid.store.move(lane.id(), words[2].toInt());
        if (verb == QLatin1String("step")) grid.store.move(lane, words[2].toInt());
        QCOMPARE(grid.list(), list);
        QCOMPARE(grid.cards(), cards);
        QCOMPARE(grid.focused(), focused);
        QCOMPARE(grid.store.scheduledSaves > 0, saved);
    }

    void aNewGroupGetsAnUpperCaseUuid() {
        Grid grid("A B");
        grid.store.joinGroup(grid.ids.value("A"), grid.ids.value("B"));
        // Copied out, because the id is still needed after the group has been dissolved.
        const QString group = *grid["A"].groupId();
        QVERIFY(isUuidText(group));
        QCOMPARE(group, group.toUpper());
        grid.store.leaveGroup(grid["A"]);
        // Once A leaves, the group is gone: its entry for the shown tab must go too, and B, its
        // last member, must be without a group.
        QVERIFY(!grid.store.activeTab().contains(group));
        QVERIFY(!grid["B"].groupId());
    }

    void theShownTabFallsBack() {
        Grid grid("A/1 B/1 C/1");
        QCOMPARE(grid.cards(), QStringLiteral("[>A B C]"));
        grid.store.focus(grid["C"], LaneStore::FocusSource::pointer);
        QCOMPARE(grid.cards(), QStringLiteral("[A B >C]"));
        grid.store.showTab(grid["B"]);
        QCOMPARE(grid.cards(), QStringLiteral("[A >B C]"));
        // B was the shown tab, so the card falls back to its first lane, A, and not to C, which
        // had been shown before B.
        grid.store.leaveGroup(grid["B"]);
        QCOMPARE(grid.cards(), QStringLiteral("[>A C] [B]"));
    }

    void focusingALane_data() {
        QTest::addColumn<QString>("lane");
        QTest::addColumn<bool>("agent");
        QTest::addColumn<QString>("mode");
        QTest::newRow("a chat") << "a" << false << "Chat";
        QTest::newRow("a named agent's chat") << "a" << true << "Agent";
        QTest::newRow("a terminal") << "A" << false << "Code";
        QTest::newRow("an archived chat") << "b" << false << "Chat";
    }
    void focusingALane() {
        QFETCH(QString, lane);
        QFETCH(bool, agent);
        QFETCH(QString, mode);
        Grid grid("a b~ A");
        // Starts with no workspace selected and in agent mode, so that the selection, and the mode
        // in the chat and terminal rows, can only come out right if focus() sets them.
        grid.store.setSelectedWorkspaceId(std::nullopt);
        grid.store.setMode(LaneStore::AppMode::agent);
        Lane& target = grid[lane];
        if (agent) target.agentId = QStringLiteral("AG");
        target.setUnread(true);
        // Read beforehand, as focusing takes the lane out of the archive.
        const bool wasArchived = target.archived();
        grid.store.immediateSaves = 0;
        grid.store.setFocusedTabGroupId(QStringLiteral("G9"));
        grid.store.focus(target, LaneStore::FocusSource::pointer);
        QCOMPARE(grid.store.modeName(grid.store.mode()), mode);
        QCOMPARE(grid.store.selectedWorkspaceId(), std::optional<QString>(grid.workspace.id));
        QCOMPARE(grid.focused(), lane);
        QVERIFY(!target.unread() && !target.archived());
        QVERIFY(!grid.store.focusedTabGroupId());
        // Only taking a lane out of the archive is saved at once; clearing the unread mark alone
        // is not.
        QCOMPARE(grid.store.immediateSaves, wasArchived ? 1 : 0);
    }

    void theMaximisedCardFollowsTheFocus() {
        Grid grid("A/1 B/1 C d");
        grid.store.toggleExpanded(grid["A"]);
        grid.store.setMode(LaneStore::AppMode::code);
        grid.store.focus(grid["B"], LaneStore::FocusSource::pointer);
        // B is a tab of the card already maximised, so the id recorded for that card stays A's.
        QCOMPARE(grid.store.expandedLaneId(), std::optional<QString>(grid.ids.value("A")));
        grid.store.focus(grid["d"], LaneStore::FocusSource::pointer);
        QCOMPARE(grid.store.expandedLaneId(), std::optional<QString>(grid.ids.value("A")));
        // Focusing the chat switched the mode, so code mode is set again before the next pane is
        // focused.
        grid.store.setMode(LaneStore::AppMode::code);
        grid.store.focus(grid["C"], LaneStore::FocusSource::pointer);
        QCOMPARE(grid.store.expandedLaneId(), std::optional<QString>(grid.ids.value("C")));
        grid.store.toggleExpanded(grid["C"]);
        QVERIFY(!grid.store.expandedLaneId());
    }

    void cyclingTabs_data() {
        QTest::addColumn<QString>("cells");
        QTest::addColumn<QString>("start");
        QTest::addColumn<int>("step");
        QTest::addColumn<QString>("focused");
        QTest::newRow("next") << "A/1 B/1 C/1" << "A" << 1 << "B";
        QTest::newRow("last wraps to first") << "A/1 B/1 C/1" << "C" << 1 << "A";
        QTest::newRow("first wraps to last") << "A/1 B/1 C/1" << "A" << -1 << "C";
        // Four back from index 0 is -4, which wraps round three tabs to index 2, C. A bare C++
        // remainder would give -1.
        QTest::newRow("far back") << "A/1 B/1 C/1" << "A" << -4 << "C";
        QTest::newRow("one tab") << "A B" << "A" << 1 << "A";
        QTest::newRow("a chat focused") << "a B/1 C/1" << "a" << 1 << "a";
    }
    void cyclingTabs() {
        QFETCH(QString, cells);
        QFETCH(QString, start);
        QFETCH(int, step);
        QFETCH(QString, focused);
        Grid grid(cells);
        grid.store.focus(grid[start], LaneStore::FocusSource::pointer);
        grid.store.cycleTab(step);
        QCOMPARE(grid.focused(), focused);
        // The start was focused by pointer, so a keyboard source proves that cycling set it. Rows
        // where the focus stays put are not checked for it.
        if (focused != start) QCOMPARE(grid.store.focusSource(), LaneStore::FocusSource::keyboard);
    }

    void cyclingKeepsTheCardMaximised() {
        Grid grid("A/1 B/1 C");
        grid.store.focus(grid["A"], LaneStore::FocusSource::pointer);
        grid.store.toggleExpanded(grid["A"]);
        grid.store.cycleTab(1);
        // Cycling moves the recorded id along to B, whereas focusing a sibling tab by pointer
        // leaves it as it was.
        QCOMPARE(grid.store.expandedLaneId(), std::optional<QString>(grid.ids.value("B")));
    }

    // Cards [A][B][C] in a row and D under A.
    void movingFocusByDirection_data() {
        QTest::addColumn<QString>("start");
        QTest::addColumn<int>("direction");
        QTest::addColumn<QString>("focused");
        // With no pane to start from, the first card is taken whatever the direction.
        QTest::newRow("nothing focused") << "" << int(LaneStore::FocusDirection::left) << "A";
        QTest::newRow("a chat focused") << "e" << int(LaneStore::FocusDirection::up) << "A";
        QTest::newRow("right: the nearer edge") << "A" << int(LaneStore::FocusDirection::right) << "B";
        QTest::newRow("left from C") << "C" << int(LaneStore::FocusDirection::left) << "B";
        QTest::newRow("down from A") << "A" << int(LaneStore::FocusDirection::down) << "D";
        QTest::newRow("nothing left of A") << "A" << int(LaneStore::FocusDirection::left) << "A";
        QTest::newRow("up from D") << "D" << int(LaneStore::FocusDirection::up) << "A";
        // D spans 110 to 210 vertically and the upper row 0 to 100, so no card lies level with D.
        // The centres decide: B's is 110 to the right, C's 220, and A's is not to the right at
        // all.
        QTest::newRow("right from D: by centre") << "D" << int(LaneStore::FocusDirection::right) << "B";
    }
    void movingFocusByDirection() {
        QFETCH(QString, start);
        QFETCH(int, direction);
        QFETCH(QString, focused);
        Grid grid("A B C D e");
        const std::pair<const char*, QRectF> frames[] = {{"A", QRectF(0, 0, 100, 100)},
                                                         {"B", QRectF(110, 0, 100, 100)},
                                                         {"C", QRectF(220, 0, 100, 100)},
                                                         {"D", QRectF(0, 110, 100, 100)}};
        // The frame of a card without a group is filed under its lane's id, that of a grouped card
        // under the group id, such as "G1".
        for (const auto& [name, frame] : frames) grid.store.slotFrames.insert(grid.ids.value(name), frame);
        if (!start.isEmpty()) grid.store.focus(grid[start], LaneStore::FocusSource::pointer);
        grid.store.moveFocus(LaneStore::FocusDirection(direction));
        QCOMPARE(grid.focused(), focused);
        // The ring shows only if the move changed the focus, because the start was focused by
        // pointer.
        QCOMPARE(grid.store.keyboardRingVisible(), focused != start);
    }

    void whileMaximisedEveryMoveStaysOnTheCard() {
        Grid grid("A B/1 C/1");
        // A's frame lies directly left of the group's card, so a move to the left would have
        // somewhere to go if C were not maximised.
        grid.store.slotFrames = {{grid.ids.value("A"), QRectF(0, 0, 100, 100)}, {"G1", QRectF(110, 0, 100, 100)}};
        grid.store.showTab(grid["C"]);
        grid.store.toggleExpanded(grid["C"]);
        for (auto direction : {LaneStore::FocusDirection::left, LaneStore::FocusDirection::up}) {
            grid.store.moveFocus(direction);
            QCOMPARE(grid.focused(), QStringLiteral("C"));
        }
    }

    void nearestCard_data() {
        QTest::addColumn<QList<QRectF>>("frames");  // the first is the origin, "0"
        QTest::addColumn<int>("direction");
        QTest::addColumn<QString>("nearest");
        const int down = int(LaneStore::FocusDirection::down);
        // Both cards start 10 below the origin. Their centres are 30 and 0 off to the side, so the
        // second wins.
        QTest::newRow("closer centre across")
            << QList<QRectF>{{0, 0, 100, 100}, {30, 110, 100, 100}, {0, 110, 100, 100}} << down << "2";
        QTest::newRow("1 pt overlap is no overlap")
            << QList<QRectF>{{0, 0, 100, 100}, {99, 110, 100, 100}} << down << "1";
        // Card 1 is almost touching but shares only the strip from 99 to 100 with the origin,
        // which does not count. Card 2 shares 50 and wins from 300 below.
        QTest::newRow("pass 1 wins over a nearer centre")
            << QList<QRectF>{{0, 0, 100, 100}, {99, 101, 100, 100}, {50, 400, 100, 100}} << down << "2";
        // Neither card overlaps the origin's width. Card 2 is nearer downwards, 120 against 200
        // between centres, but 300 off to the side against 150, and that outweighs it.
        QTest::newRow("L shape by centre and offset")
            << QList<QRectF>{{0, 0, 100, 100}, {150, 200, 100, 100}, {300, 120, 100, 100}} << down << "1";
        // Both are equally far down and 50 off to either side. The frames sit in a QHash, whose
        // iteration order is arbitrary, so the tie must be settled by something else.
        QTest::newRow("tie by lead") << QList<QRectF>{{0, 0, 100, 100}, {-50, 110, 100, 100}, {50, 110, 100, 100}}
                                     << down << "1";
        QTest::newRow("nothing in the direction") << QList<QRectF>{{0, 0, 100, 100}, {0, -110, 100, 100}} << down << "";
        QTest::newRow("no frame for the origin") << QList<QRectF>{} << down << "";
    }
    void nearestCard() {
        QFETCH(QList<QRectF>, frames);
        QFETCH(int, direction);
        QFETCH(QString, nearest);
        QHash<QString, QRectF> map;
        // Keys are the positions in the row's list, so the expected "2" means the third rectangle
        // and an empty list leaves the origin "0" without a frame.
        for (int i = 0; i < frames.size(); ++i) map.insert(QString::number(i), frames[i]);
        QCOMPARE(
            LaneStore::nearestSlot(QStringLiteral("0"), map, LaneStore::FocusDirection(direction)).value_or(QString()),
            nearest);
    }

    void theKeyboardRingHides() {
        Grid grid("A B");
        QSignalSpy ring(&grid.store, &LaneStore::keyboardRingChanged);
        grid.store.focus(grid["A"], LaneStore::FocusSource::keyboard);
        QVERIFY(grid.store.keyboardRingVisible());
        // Counts keyboard focuses only: the pointer focus below leaves it alone, and the next
        // keyboard focus makes it 2.
        QCOMPARE(grid.store.keyboardFocusTick(), 1);
        grid.store.focus(grid["B"], LaneStore::FocusSource::pointer);
        QVERIFY(!grid.store.keyboardRingVisible());
        grid.store.focus(grid["A"], LaneStore::FocusSource::keyboard);
        QCOMPARE(grid.store.keyboardFocusTick(), 2);
        // The ring goes out by itself after a while. The macro keeps the event loop running and
        // checks repeatedly, for 10 seconds at most.
        QTRY_VERIFY_WITH_TIMEOUT(!grid.store.keyboardRingVisible(), 10000);
        // Hiding the ring does not rewrite how the focus was made.
        QCOMPARE(grid.store.focusSource(), LaneStore::FocusSource::keyboard);
    }
};

// The class has Q_OBJECT inside a .cpp file, so the generated .moc must be included after it.
ORMIVA_TEST_GUILESS_MAIN(SlotsAndFocusTest)
#include "slots_and_focus_test.moc"
