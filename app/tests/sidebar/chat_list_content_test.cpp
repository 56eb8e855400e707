/*
 * Checks how ChatListContent puts lanes into titled groups, cuts search excerpts and ranks search
 * results. The tests build lanes in memory, with the times they need, and hand them to static
 * functions that take the clock and the time zone as arguments, so no result hangs on when or
 * where the tests run. Two tests are table driven: Qt Test runs a function ending in _data first,
 * then the test of the same name once per row. The lists passed in and returned hold plain
 * pointers, so the unique_ptrs that own the lanes must live until the last comparison.
 */
#include <QTemporaryDir>
#include <QtTest>

#include "chatstate/ThreadState.h"
#include "lanes/Lane.h"
#include "sidebar/ChatListContent.h"
#include "support/LaneStoreFixture.h"
#include "support/TestRegistry.h"

namespace {

const QTimeZone berlin("Europe/Berlin");
const WorkspaceInfo workspace{QStringLiteral("W1"), QStringLiteral("/tmp/w1"), QStringLiteral("w1"), std::nullopt};

// A wall-clock time in Berlin.
QDateTime local(const QString& text) {
    // An ISO text without an offset is read in the machine's own zone. Only its date and time are
    // kept and set again in Berlin, so "2026-01-01T00:00:30" means that wall-clock time in Berlin
    // on every machine.
    const QDateTime read = QDateTime::fromString(text, Qt::ISODate);
    return QDateTime(read.date(), read.time(), berlin);
}

// The activity is given through createdAt, the one time these tests set on a lane.
std::unique_ptr<Lane> chat(const QString& title, const QDateTime& activity) {
    std::unique_ptr<Lane> lane = makeLane(Lane::Kind::thread, workspace, title);
    lane->createdAt = activity;
    return lane;
}

// Returns the title of the first group holding the lane, or an empty string when none does, which
// matches no expected title.
QString groupOf(const QList<ChatListContent::Group>& groups, const Lane* lane) {
    for (const ChatListContent::Group& group : groups)
        if (group.lanes.contains(lane)) return group.title;
    return {};
}

}  // namespace

// What the chat list shows: the day groups on a clock the test sets (across midnight, a year's
// end and a change to summer time), the archived group, and the search excerpts and results.
class ChatListContentTest : public QObject {
    Q_OBJECT

private slots:
    // Days are counted from local midnights, not back from the present moment. With now at
    // 00:00:30 on 1 January, a chat of 25 December 00:00:00 is more than 7 times 24 hours old, yet
    // it still belongs to "Last 7 days".
    void dayGroupsFollowLocalMidnights_data() {
        QTest::addColumn<QString>("now");
        QTest::addColumn<QString>("activity");
        QTest::addColumn<QString>("group");
        // The last two rows catch a yesterday found by taking 24 hours off today's midnight. From
        // 30 March 00:00 summer time that lands on 28 March 23:00, which would wrongly make 23:30
        // on the 28th "Yesterday".
        const QList<std::tuple<const char*, const char*, const char*, const char*>> rows = {
            {"start of today", "2026-01-01T00:00:30", "2026-01-01T00:00:00", "Today"},
            {"later than now", "2026-01-01T00:00:30", "2026-01-02T10:00:00", "Today"},
            {"a second before midnight, seen after it", "2026-01-01T00:00:30", "2025-12-31T23:59:59", "Yesterday"},
            {"start of yesterday, across the year", "2026-01-01T00:00:30", "2025-12-31T00:00:00", "Yesterday"},
            {"a second before yesterday", "2026-01-01T00:00:30", "2025-12-30T23:59:59", "Last 7 days"},
            {"exactly seven days before", "2026-01-01T00:00:30", "2025-12-25T00:00:00", "Last 7 days"},
            {"a second before seven days", "2026-01-01T00:00:30", "2025-12-24T23:59:59", "Older"},
            {"the old year's morning, seen before midnight", "2025-12-31T23:59:59", "2025-12-31T00:00:00", "Today"},
            {"the same morning, seen a second later", "2026-01-01T00:00:00", "2025-12-31T00:00:00", "Yesterday"},
            {"last year's activity, a year later", "2026-12-31T12:00:00", "2025-12-31T12:00:00", "Older"},
            // Summer time began on 29 March 2026: yesterday was 23 hours long.
            {"start of a short yesterday", "2026-03-30T12:00:00", "2026-03-29T00:00:00", "Yesterday"},
            {"half an hour before it", "2026-03-30T12:00:00", "2026-03-28T23:30:00", "Last 7 days"},
        };
        for (const auto& [name, now, activity, group] : rows)
            QTest::newRow(name) << QString::fromLatin1(now) << QString::fromLatin1(activity)
                                << QString::fromLatin1(group);
    }

    void dayGroupsFollowLocalMidnights() {
        QFETCH(QString, now);
        QFETCH(QString, activity);
        QFETCH(QString, group);
        const std::unique_ptr<Lane> lane = chat(u"c"_qs, local(activity));
        // The clock goes in as UTC while the days are Berlin's. 00:00:30 on 1 January is 23:00:30
        // UTC on 31 December, so grouping by the UTC date would be a day off.
        const QList<ChatListContent::Group> groups = ChatListContent::groups({lane.get()}, local(now).toUTC(), berlin);
        QCOMPARE(groupOf(groups, lane.get()), group);
        // A single group means that empty day groups are left out and that the chat is not listed
        // twice.
        QCOMPARE(groups.size(), 1);
    }

    // Pinned chats stand on top whatever their day; archived ones only in their own group,
    // latest first; the order among equal times is the given one.
    void pinnedAndArchivedChatsLeaveTheDayGroups() {
        const QDateTime now = local(u"2026-06-10T12:00:00"_qs);
        auto oldPinned = chat(u"old pinned"_qs, local(u"2026-01-01T09:00:00"_qs));
        oldPinned->setPinned(true);
        auto first = chat(u"first"_qs, local(u"2026-06-10T09:00:00"_qs));
        auto second = chat(u"second"_qs, local(u"2026-06-10T09:00:00"_qs));
        // Both pinned and archived: archiving wins, so this chat must be missing from "Pinned".
        auto archivedPinned = chat(u"archived pinned"_qs, local(u"2026-06-10T11:00:00"_qs));
        archivedPinned->setPinned(true);
        archivedPinned->setArchived(true);
        auto archivedOld = chat(u"archived old"_qs, local(u"2026-06-01T11:00:00"_qs));
        archivedOld->setArchived(true);
        const QList<Lane*> all = {oldPinned.get(), first.get(), second.get(), archivedPinned.get(), archivedOld.get()};

        const QList<ChatListContent::Group> groups = ChatListContent::groups(all, now, berlin);
        // Stops the test here if a group is missing, before the indexing below.
        QCOMPARE(groups.size(), 2);
        QCOMPARE(groups[0].title, u"Pinned"_qs);
        QCOMPARE(groups[0].lanes, QList<Lane*>{oldPinned.get()});
        QCOMPARE(groups[1].title, u"Today"_qs);
        QCOMPARE(groups[1].lanes, (QList<Lane*>{first.get(), second.get()}));
        QCOMPARE(ChatListContent::archived(all), (QList<Lane*>{archivedPinned.get(), archivedOld.get()}));

        // Agent chats and panes are not chats of the list.
        auto agentChat = chat(u"agent"_qs, now);
        // An agent id alone takes a thread lane out of the list; the files lane is left out for
        // its kind.
        agentChat->agentId = u"A1"_qs;
        auto files = makeLane(Lane::Kind::files, workspace, u"files"_qs);
        QCOMPARE(ChatListContent::chats({agentChat.get(), files.get(), first.get()}), QList<Lane*>{first.get()});
    }

    // The expected excerpts keep at most 36 characters before the match and 80 in all, each
    // ellipsis counting as one.
    void excerptsKeepTheMatchInView_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("query");
        QTest::addColumn<QString>("excerpt");  // "-" for no match
        const QString longText = QString(100, u'a') + u"needle"_qs + QString(100, u'b');
        QTest::newRow("one letter in a short title") << u"Fix"_qs << u"i"_qs << u"Fix"_qs;
        QTest::newRow("no match") << u"Fix"_qs << u"z"_qs << u"-"_qs;
        QTest::newRow("empty query") << u"Fix"_qs << QString() << u"-"_qs;
        QTest::newRow("letter case ignored") << u"Deploy THE app"_qs << u"the"_qs << u"Deploy THE app"_qs;
        QTest::newRow("accents count") << u"café"_qs << u"cafe"_qs << u"-"_qs;
        // The two spellings of é are equal to the search, but the excerpt keeps the text's own
        // decomposed form.
        QTest::newRow("composed query, decomposed text")
            << u"cafe\u0301 noir"_qs << u"caf\u00e9"_qs << u"cafe\u0301 noir"_qs;
        // The match starts at 100, so the cut starts at 100 - 36 = 64. The 78 characters are 36
        // before, 6 of the match and 36 after; two ellipses make 80.
        QTest::newRow("middle of a long text") << longText << u"needle"_qs << u"…"_qs + longText.mid(64, 78) + u"…"_qs;
        // Nothing is cut in front, so the one ellipsis leaves room for 36 + 6 + 37 = 79
        // characters.
        QTest::newRow("match at the lead") << QString(36, u'x') + u"needle"_qs + QString(100, u'y') << u"needle"_qs
                                           << QString(36, u'x') + u"needle"_qs + QString(37, u'y') + u"…"_qs;
        QTest::newRow("match one past the lead")
            << QString(37, u'x') + u"needle"_qs + QString(100, u'y') << u"needle"_qs
            << u"…"_qs + QString(36, u'x') + u"needle"_qs + QString(36, u'y') + u"…"_qs;
        QTest::newRow("match near the end")
            << QString(150, u'x') + u"needle!"_qs << u"needle"_qs << u"…"_qs + QString(36, u'x') + u"needle!"_qs;
        // Each white space character turns into one space; runs are not collapsed, hence the two
        // spaces after "a".
        QTest::newRow("white space as single spaces") << u"a\n\nb\tneedle"_qs << u"needle"_qs << u"a  b needle"_qs;
        // The joined emoji is several UTF-16 units but counts once: 35 letters and the emoji fill
        // the 36 before the match.
        QTest::newRow("emoji count as one character each")
            << QString(40, u'x') + u"👩‍💻needle"_qs << u"needle"_qs
            << u"…"_qs + QString(35, u'x') + u"👩‍💻needle"_qs;
    }

    void excerptsKeepTheMatchInView() {
        QFETCH(QString, text);
        QFETCH(QString, query);
        QFETCH(QString, excerpt);
        const std::optional<QString> found = ChatListContent::snippet(text, query);
        // The dash stands for an empty optional, which keeps "no match" apart from an empty
        // excerpt.
        QCOMPARE(found.value_or(u"-"_qs), excerpt);
    }

    // Title matches first, then the latest activity, then the lane id; a chat is found once, by
    // its first matching text; archived chats are searched too.
    void resultsPutTitleMatchesFirst() {
        const QDateTime now = local(u"2026-06-10T12:00:00"_qs);
        // Its createdAt is later than that of both title matches, yet it must come last because
        // only its message matches.
        auto inMessage = chat(u"Release notes"_qs, now);
        inMessage->thread()->appendItem(
            ThreadState::Item::make(ThreadState::Item::user, u"u1"_qs, u"please deploy it"_qs));
        auto olderTitle = chat(u"Deploy script"_qs, now.addSecs(-60));
        auto newerTitle = chat(u"deploy again"_qs, now.addSecs(-10));
        newerTitle->setArchived(true);
        // This chat matches by title and by message; it must appear once, with the title as its
        // excerpt.
        newerTitle->thread()->appendItem(ThreadState::Item::make(ThreadState::Item::user, u"u2"_qs, u"deploy"_qs));
        auto none = chat(u"Other"_qs, now);

        // The lanes go in out of the expected order, so merely keeping the given order would fail.
        const QList<ChatListContent::Result> found =
            ChatListContent::results({inMessage.get(), olderTitle.get(), newerTitle.get(), none.get()}, u"deploy"_qs);
        QCOMPARE(found.size(), 3);
        QCOMPARE(found[0].lane, newerTitle.get());
        QVERIFY(found[0].titleMatch);
        QCOMPARE(found[0].snippet, u"deploy again"_qs);
        QCOMPARE(found[1].lane, olderTitle.get());
        QCOMPARE(found[2].lane, inMessage.get());
        QVERIFY(!found[2].titleMatch);
        QCOMPARE(found[2].snippet, u"please deploy it"_qs);
    }
};

ORMIVA_TEST_GUILESS_MAIN(ChatListContentTest)
#include "chat_list_content_test.moc"
