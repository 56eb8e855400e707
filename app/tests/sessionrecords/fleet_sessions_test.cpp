/*
 * Checks what a fleet record derives from its seats, which lanes count as having worked, and how
 * the list of records survives in the user defaults. The cases start from the three-seat record of
 * fleet(), change a copy where needed and compare whole texts or values. Storage cases put raw
 * bytes under FleetSessions::key and then construct a new FleetSessions, because the stored value
 * is read on construction and its outcome shows in error() and sessions(). That key is shared by
 * the storage cases, so what one leaves behind is what the next one starts from.
 */
#include <QtTest>

#include "foundation/UserDefaults.h"
#include "lanes/Lane.h"
#include "sessionrecords/FleetSessions.h"
#include "support/LaneStoreFixture.h"
#include "support/ScratchHome.h"
#include "support/TestRegistry.h"

namespace {

// Two of the three seats run the same engine, so sibling lists and engine counts have something to
// repeat and to group. The forty letters of baseCommit are spelled out again in storedForms, which
// cuts that key from the encoded text; change both together.
FleetSession fleet() {
    FleetSession session;
    session.id = QStringLiteral("F1");
    session.workspacePath = QStringLiteral("/src/app");
    session.baseBranch = QStringLiteral("main");
    session.baseCommit = QString(40, QLatin1Char('a'));
    session.prompt = QStringLiteral("Fix login");
    session.seats = {{"L1", "claude", "qv/fix-1", "/w/1", false},
                     {"L2", "codex", "qv/fix-2", "/w/2", false},
                     {"L3", "claude", "qv/fix-3", "/w/3", false}};
    return session;
}

}  // namespace

// Fleet records: the coordination preamble, which seats count as having worked, the relaunch
// preset, and the store in the user defaults that never overwrites what it could not read.
class FleetSessionsTest : public QObject {
    Q_OBJECT

    ScratchHome home_;

private slots:
    void preambleNamesTheSiblings() {
        const FleetSession session = fleet();
        // The middle seat is asked for, so its siblings are L1 and L3 in seat order, with L2
        // itself left out.
        QCOMPARE(session.preamble(session.seats[1]),
                 QStringLiteral("## Fleet coordination\nYour branch: `qv/fix-2` (Codex)\nShared base branch: `main`\n"
                                "Sibling branches:\n- Claude Code: `qv/fix-1`\n- Claude Code: `qv/fix-3`\n"
                                "Work only on your branch; the others solve the same task"));
        // A fleet of one still gets the sibling heading, followed by None instead of a list.
        FleetSession alone = session;
        alone.seats = {session.seats[0]};
        QVERIFY(alone.preamble(alone.seats[0]).contains(QStringLiteral("Sibling branches:\nNone\nWork only")));
    }

    // The whole text, for one seat alone, for repeated engines in seat order, and for a program
    // outside the engine table.
    void preambleTexts() {
        struct Case {
            const char* name;
            QList<FleetSession::Seat> seats;
            QString text;  // of the first seat
        };
        const QList<Case> cases{
            {"one seat",
             {{"L1", "claude", "qv/a-1", "/w/1", false}},
             "## Fleet coordination\nYour branch: `qv/a-1` (Claude Code)\nShared base branch: `main`\n"
             "Sibling branches:\nNone\nWork only on your branch; the others solve the same task"},
            {"claude, codex, claude",
             {{"L1", "claude", "qv/a-1", "/w/1", false},
              {"L2", "codex", "qv/a-2", "/w/2", false},
              {"L3", "claude", "qv/a-3", "/w/3", false}},
             "## Fleet coordination\nYour branch: `qv/a-1` (Claude Code)\nShared base branch: `main`\n"
             "Sibling branches:\n- Codex: `qv/a-2`\n- Claude Code: `qv/a-3`\n"
             "Work only on your branch; the others solve the same task"},
            {"a program outside the table",
             {{"L1", "my-agent", "qv/a-1", "/w/1", false}, {"L2", "gemini", "qv/a-2", "/w/2", false}},
             "## Fleet coordination\nYour branch: `qv/a-1` (my-agent)\nShared base branch: `main`\n"
             "Sibling branches:\n- Gemini CLI: `qv/a-2`\nWork only on your branch; the others solve the same task"},
        };
        for (const Case& c : cases) {
            // Only the seats are replaced, so the base branch in each expected text is the main of
            // fleet().
            FleetSession session = fleet();
            session.seats = c.seats;
            // The case name goes into the failure message, since the loop would otherwise not tell
            // which row differed.
            QVERIFY2(session.preamble(session.seats.first()) == c.text, c.name);
        }
    }

    void presetOfTheSeatsThatWorked() {
        const FleetSession session = fleet();
        // With no lane id, or only ids that belong to no seat, there is no preset at all rather
        // than one without seats.
        QVERIFY(!session.preset({}));
        QVERIFY(!session.preset({QStringLiteral("other")}));
        // Seats are counted per engine: L1 and L3 both run claude and become one entry of 2, and
        // L2 adds codex with 1.
        const std::optional<SessionPreset> preset = session.preset({"L3", "L1", "L2"});
        QVERIFY(preset);
        QCOMPARE(preset->name, QStringLiteral("Fleet \u00b7 successful seats"));
        QCOMPARE(preset->seats, (QList<SessionPreset::Seat>{{"claude", 2}, {"codex", 1}}));
        QVERIFY(preset->worktree);
        QCOMPARE(preset->prompt, QStringLiteral("Fix login"));
        QCOMPARE(preset->id.size(), 36);

        FleetSession four = session;
        four.seats.append({"L4", "gemini", "qv/fix-4", "/w/4", false});
        // L2 is not among the ids, so codex gets no entry, not one with a count of 0. L1 and L3
        // give claude 2, and the added L4 gives gemini 1.
        const std::optional<SessionPreset> grouped = four.preset({"L1", "L3", "L4"});
        QVERIFY(grouped);
        QCOMPARE(grouped->seats, (QList<SessionPreset::Seat>{{"claude", 2}, {"gemini", 1}}));
    }

    // Keys the record does not define load and are gone after the next save; a missing key makes
    // the whole value unreadable and blocks saving; a text value counts as none stored.
    void storedForms() {
        auto defaults = UserDefaults::standard();
        // The unknown key is spliced into the encoded text in front of asThread. replace() changes
        // nothing when its pattern is absent, so this case depends on encode() writing that key.
        const QByteArray withExtra =
            FleetSessions::encode({fleet()}).replace("\"asThread\"", "\"colour\":1,\"asThread\"");
        QVERIFY(UserDefaults::store(*defaults, QLatin1String(FleetSessions::key), withExtra));
        FleetSessions extra;
        QVERIFY(!extra.error());
        QCOMPARE(extra.sessions(), QList<FleetSession>{fleet()});
        // The saved record has the id of the loaded one and takes its place, so the stored bytes
        // must equal the encoding of a single record, without the extra key.
        extra.save(fleet());
        QCOMPARE(UserDefaults::standard()->value(QLatin1String(FleetSessions::key)).toByteArray(),
                 FleetSessions::encode({fleet()}));
        QVERIFY(!FleetSessions::encode({fleet()}).contains("colour"));

        // The comma after the value is cut along with the key, so the rest is still valid JSON and
        // loading fails for the missing key, not for broken syntax.
        const QByteArray noBase =
            QByteArray(FleetSessions::encode({fleet()})).replace("\"baseCommit\":\"" + QByteArray(40, 'a') + "\",", "");
        QVERIFY(UserDefaults::store(*defaults, QLatin1String(FleetSessions::key), noBase));
        FleetSessions missing;
        QVERIFY(missing.error()->startsWith(QStringLiteral("Fleet sessions could not be loaded: ")));
        // Saving has to throw before it writes: the comparison below expects the unreadable bytes
        // exactly as they were.
        QVERIFY_THROWS_EXCEPTION(FleetSessionsError, missing.save(fleet()));
        QCOMPARE(UserDefaults::standard()->value(QLatin1String(FleetSessions::key)).toByteArray(), noBase);

        // The content is a valid encoding; only the stored type differs, a QString instead of a
        // QByteArray. That is no error, unlike bytes that cannot be decoded.
        QVERIFY(UserDefaults::store(*defaults, QLatin1String(FleetSessions::key),
                                    QString::fromUtf8(FleetSessions::encode({fleet()}))));
        FleetSessions text;
        QVERIFY(!text.error());
        QVERIFY(text.sessions().isEmpty());
    }

    // A terminal counts once its program exited 0 with a diff, or when merged; a chat never
    // while it works; other panes never.
    void whichSeatsWorked() {
        const WorkspaceInfo workspace{QStringLiteral("W"), QStringLiteral("/tmp"), QStringLiteral("tmp"), std::nullopt};
        const auto chat = makeLane(Lane::Kind::thread, workspace);
        QVERIFY(!FleetSession::worked(*chat, true, false));  // idle: only a merge counts
        QVERIFY(FleetSession::worked(*chat, false, true));
        // Once the lane itself is marked as merged, the chat counts even with both arguments
        // false.
        chat->setWorktreeMerged(true);
        QVERIFY(FleetSession::worked(*chat, false, false));
        const auto terminal = makeLane(Lane::Kind::terminal, workspace);
        QVERIFY(!FleetSession::worked(*terminal, true, true));  // no exit code yet
        const auto files = makeLane(Lane::Kind::files, workspace);
        // The merged mark and both arguments are set, and the files pane still does not count: its
        // kind alone decides.
        files->setWorktreeMerged(true);
        QVERIFY(!FleetSession::worked(*files, true, true));
    }

    void recordsRoundTripAndStayWhenUnreadable() {
        // The order check below needs an empty start. The text value that storedForms leaves under
        // the key loads as no sessions, so it does not get in the way.
        FleetSessions store;
        QVERIFY(!store.error());
        FleetSession first = fleet();
        store.save(first);
        FleetSession second = fleet();
        second.id = QStringLiteral("F2");
        store.save(second);
        first.seats[0].merged = true;
        store.save(first);  // saved again: moves to the end
        // Both records have a seat L1, and the lookup returns the earlier record in the list.
        // Saving F1 again turned F1, F2 into F2, F1, so F2 is found.
        QCOMPARE(store.session(QStringLiteral("L1"))->id, QStringLiteral("F2"));
        // A new FleetSessions reads the stored value, so this covers the order and the merged seat
        // as saved, not just as held in memory.
        QCOMPARE(FleetSessions().sessions(), (QList<FleetSession>{second, first}));

        // A record with a value of the wrong type makes the whole value unreadable, and it is kept.
        const QByteArray broken = FleetSessions::encode({first}).replace("\"merged\":true", "\"merged\":\"yes\"");
        auto defaults = UserDefaults::standard();
        QVERIFY(UserDefaults::store(*defaults, QLatin1String(FleetSessions::key), broken));
        FleetSessions unreadable;
        QVERIFY(unreadable.error()->startsWith(QStringLiteral("Fleet sessions could not be loaded: ")));
        QVERIFY(unreadable.sessions().isEmpty());
        // The record passed here is a valid one; the save is refused because the load before it
        // failed.
        QVERIFY_THROWS_EXCEPTION(FleetSessionsError, unreadable.save(second));
        QCOMPARE(UserDefaults::standard()->value(QLatin1String(FleetSessions::key)).toByteArray(), broken);
    }
};

// The Q_OBJECT class is defined in a .cpp file, so the moc output has to be included after it, or
// its meta-object code would be missing at link time.
ORMIVA_TEST_GUILESS_MAIN(FleetSessionsTest)
#include "fleet_sessions_test.moc"
