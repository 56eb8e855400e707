/*
 * Runs SessionPresets against a settings domain that is emptied before each test, and checks the
 * loaded list, the error text and the bytes left under both keys. A store reads its keys while it
 * is constructed, so a test first puts the raw values in place, then creates the store, then
 * compares what it holds with what is stored. A second, temporary store serves as the proof that a
 * change reached the settings and not just memory. The last tests drive the store into its failed
 * state and show that from then on it refuses to save or delete.
 */
#include <QDir>
#include <QtTest>

#include "foundation/UserDefaults.h"
#include "sessionrecords/SessionPresets.h"
#include "support/ScratchHome.h"
#include "support/TestRegistry.h"

namespace {

const QString presetsKey = QLatin1String(SessionPresets::key);
const QString legacyKey = QLatin1String(SessionPresets::legacyKey);

QVariant stored(const QString& key) { return UserDefaults::standard()->value(key); }

// Call this before constructing the store under test. QVERIFY returns from this helper only, so
// the calling test runs on after a failed write, though it is already marked as failed.
void put(const QString& key, const QVariant& value) {
    auto defaults = UserDefaults::standard();
    QVERIFY(UserDefaults::store(*defaults, key, value));
}

// The prompt keeps its outer spaces and line break on purpose: the bytes expected in
// savesAndDeletes contain them, which shows that saving does not trim a prompt.
SessionPreset preset(const QString& id, const QString& name, QList<SessionPreset::Seat> seats) {
    SessionPreset made;
    made.id = id;
    made.name = name;
    made.seats = std::move(seats);
    made.asThread = true;
    made.worktree = true;
    made.prompt = QStringLiteral("  Fix it \n");
    return made;
}

// Serves both as input and as the exact bytes expected after a load that has nothing to change.
// The variants below edit a copy, because QByteArray::replace works in place.
const QByteArray onePreset =
    R"([{"id":"A","name":"Pair","seats":[{"engine":"claude","count":2}],"asThread":true,"worktree":false,"prompt":"Go"}])";

}  // namespace

// The preset store over a settings file of its own: what it loads from each stored form, what it
// leaves in the file, and its failed state that never overwrites the stored value.
class SessionPresetsTest : public QObject {
    Q_OBJECT

    ScratchHome home_;

private slots:
    // Qt Test calls this before each test function, not before each row of a table, so
    // loadsEachStoredForm also calls it by hand.
    void init() { UserDefaults::replace(QLatin1String(UserDefaults::appDomain), {}); }

    void loadsEachStoredForm() {
        struct Case {
            const char* name;
            QVariant presets;  // under "qv.sessionPresets"; invalid: absent
            QVariant legacy;  // under "qv.sessionTemplate"
            QList<SessionPreset::Seat> seats;  // of the one preset loaded; empty: none loaded
            bool failed;
            QVariant presetsAfter;  // "written": the loaded list, written by the load
            QVariant legacyAfter;
        };
        // The single count applies to each engine: two engines with a count of 2 become the seats
        // claude 2 and codex 2.
        const QByteArray legacy = R"({"engines":["claude","codex"],"count":2,"asThread":true,"worktree":false})";
        const QByteArray legacyZero = R"({"engines":["claude"],"count":0,"asThread":true,"worktree":false})";
        const QByteArray legacyFive = R"({"engines":["claude"],"count":5,"asThread":true,"worktree":false})";
        const QByteArray legacyNone = R"({"engines":[],"count":1,"asThread":true,"worktree":false})";
        const QByteArray noPrompt =
            R"([{"id":"A","name":"Pair","seats":[{"engine":"claude","count":2}],"asThread":true,"worktree":false}])";
        // The quotes are part of the replaced text, so the result is a bare JSON null and not the
        // string "null".
        const QByteArray nullPrompt = QByteArray(onePreset).replace("\"Go\"", "null");
        const QByteArray countFive = QByteArray(onePreset).replace("\"count\":2", "\"count\":5");
        const QByteArray fractional = QByteArray(onePreset).replace("\"count\":2", "\"count\":2.0");
        // Taking size - 2 bytes from index 1 strips the outer brackets. The two bare objects are
        // then joined inside new ones, giving a valid array that holds id "A" twice.
        const QByteArray twice =
            "[" + onePreset.mid(1, onePreset.size() - 2) + "," + onePreset.mid(1, onePreset.size() - 2) + "]";
        const QByteArray sameEngine = QByteArray(onePreset).replace(
            R"({"engine":"claude","count":2})", R"({"engine":"claude","count":2},{"engine":"claude","count":1})");
        // In each failing row the last two columns repeat the stored values, since a failed load
        // must leave both keys alone. An existing list wins over the legacy template even when it
        // is empty. A string under the presets key does not count as a list: the template is
        // converted and replaces it.
        const QList<Case> cases{
            {"no keys", {}, {}, {}, false, {}, {}},
            {"an empty list beside a legacy template", QByteArray("[]"), legacy, {}, false, QByteArray("[]"), legacy},
            {"the legacy template", {}, legacy, {{"claude", 2}, {"codex", 2}}, false, "written", {}},
            {"a legacy count of 0", {}, legacyZero, {}, true, {}, legacyZero},
            {"a legacy count of 5", {}, legacyFive, {}, true, {}, legacyFive},
            {"a legacy template without engines", {}, legacyNone, {}, true, {}, legacyNone},
            {"a legacy template that is not JSON", {}, QByteArray("{"), {}, true, {}, QByteArray("{")},
            {"one preset", onePreset, {}, {{"claude", 2}}, false, onePreset, {}},
            {"a preset without a prompt", noPrompt, {}, {}, true, noPrompt, {}},
            {"a null prompt", nullPrompt, {}, {}, true, nullPrompt, {}},
            {"a count of 5", countFive, {}, {}, true, countFive, {}},
            {"a fractional count", fractional, {}, {}, true, fractional, {}},
            {"one id twice", twice, {}, {}, true, twice, {}},
            {"one engine twice", sameEngine, {}, {}, true, sameEngine, {}},
            {"not a list", QByteArray(R"({"id":"A"})"), {}, {}, true, QByteArray(R"({"id":"A"})"), {}},
            {"text where a blob belongs",
             QString::fromUtf8(onePreset),
             legacy,
             {{"claude", 2}, {"codex", 2}},
             false,
             "written",
             {}},
        };
        for (const Case& c : cases) {
            init();
            // An invalid QVariant stands for an absent key, so it is skipped rather than stored.
            if (c.presets.isValid()) put(presetsKey, c.presets);
            if (c.legacy.isValid()) put(legacyKey, c.legacy);
            SessionPresets store;
            // QVERIFY2 leaves the test on a mismatch, so the next line can dereference the error
            // of a failing row.
            QVERIFY2(store.error().has_value() == c.failed, c.name);
            if (c.failed) QVERIFY2(store.error()->startsWith(QStringLiteral("Presets could not be loaded: ")), c.name);
            QVERIFY2(store.presets().size() == (c.seats.isEmpty() ? 0 : 1), c.name);
            if (!c.seats.isEmpty()) QVERIFY2(store.presets().first().seats == c.seats, c.name);
            // A converted preset gets a new id on each run, so its bytes cannot stand in the
            // table. They are encoded from the list the store has just loaded.
            const QVariant presetsAfter = c.presetsAfter == QVariant(QStringLiteral("written"))
                                              ? QVariant(SessionPresets::encode(store.presets()))
                                              : c.presetsAfter;
            QVERIFY2(stored(presetsKey) == presetsAfter, c.name);
            QVERIFY2(stored(legacyKey) == c.legacyAfter, c.name);
        }
    }

    // The converted template: a chat preset without worktrees, an empty prompt, a fresh id.
    void theLegacyTemplateBecomesLastUsed() {
        put(legacyKey, QByteArray(R"({"engines":["claude","codex"],"count":2,"asThread":true,"worktree":false})"));
        SessionPresets store;
        QCOMPARE(store.presets().size(), 1);
        const SessionPreset converted = store.presets().first();
        QCOMPARE(converted.name, QStringLiteral("Last used"));
        QVERIFY(converted.asThread && !converted.worktree && converted.prompt.isEmpty());
        // This is the form of a random UUID, version 4, in upper case and without braces; the 4
        // that opens the third group is the version digit.
        QVERIFY(QRegularExpression(QStringLiteral("^[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[0-9A-F]{4}-[0-9A-F]{12}$"))
                    .match(converted.id)
                    .hasMatch());
        // The id is generated during conversion, so equal lists mean that the second store read
        // the saved preset instead of converting again.
        QCOMPARE(SessionPresets().presets(), store.presets());
    }

    // Saving checks the preset, replaces one with the same id in place, writes compact JSON in
    // the record's own key order, and drops keys it does not know.
    void savesAndDeletes() {
        // The added "colour" key must not make the load fail, and it is gone from the bytes
        // compared after saving.
        put(presetsKey, QByteArray(onePreset).replace("\"prompt\":\"Go\"", "\"prompt\":\"Go\",\"colour\":\"red\""));
        SessionPresets store;
        QVERIFY(!store.error());
        QSignalSpy changes(&store, &SessionPresets::presetsChanged);
        // Each preset breaks one rule: a name of white space only, no seats, an engine listed
        // twice, an empty engine, or a count outside 1 to 4. A refusal is not a failure of the
        // store, so it sends no signal and sets no error.
        for (const SessionPreset& refused :
             {preset("B", QStringLiteral(" \n "), {{"claude", 1}}), preset("B", QStringLiteral("No seats"), {}),
              preset("B", QStringLiteral("Twice"), {{"claude", 1}, {"claude", 2}}),
              preset("B", QStringLiteral("Empty engine"), {{"", 1}}),
              preset("B", QStringLiteral("Too many"), {{"claude", 5}}),
              preset("B", QStringLiteral("None"), {{"claude", 0}})})
            QVERIFY2(!store.save(refused), qPrintable(refused.name));
        QCOMPARE(changes.count(), 0);
        QVERIFY(!store.error());

        // Only an empty engine is refused, so a single space passes, and 4 is the highest count
        // accepted.
        QVERIFY(store.save(preset("B", QStringLiteral("Fleet"), {{" ", 4}, {"codex", 1}})));
        // Id "A" is already at index 0 and keeps that place, while "B" stays behind it.
        QVERIFY(store.save(preset("A", QStringLiteral("Renamed"), {{"claude", 2}})));
        QCOMPARE(store.presets().size(), 2);
        QCOMPARE(store.presets()[0].name, QStringLiteral("Renamed"));
        QCOMPARE(stored(presetsKey).toByteArray(),
                 QByteArray(R"([{"id":"A","name":"Renamed","seats":[{"engine":"claude","count":2}],"asThread":true,)"
                            R"("worktree":true,"prompt":"  Fix it \n"},{"id":"B","name":"Fleet","seats":[{"engine":)"
                            R"(" ","count":4},{"engine":"codex","count":1}],"asThread":true,"worktree":true,)"
                            R"("prompt":"  Fix it \n"}])"));
        QCOMPARE(SessionPresets().presets(), store.presets());

        // An unknown id changes nothing and sets no error.
        store.remove(QStringLiteral("missing"));
        QCOMPARE(store.presets().size(), 2);
        store.remove(QStringLiteral("A"));
        QCOMPARE(store.presets().size(), 1);
        QCOMPARE(SessionPresets().presets(), store.presets());
        QVERIFY(!store.error());
    }

    // A load that failed keeps the stored value for the rest of the run.
    void anUnreadableValueIsKept() {
        const QByteArray countFive = QByteArray(onePreset).replace("\"count\":2", "\"count\":5");
        put(presetsKey, countFive);
        SessionPresets store;
        QVERIFY(store.error());
        // This preset is valid in itself, so the refusal comes from the failed load alone.
        QVERIFY(!store.save(preset("B", QStringLiteral("Fine"), {{"claude", 1}})));
        store.remove(QStringLiteral("A"));
        QCOMPARE(stored(presetsKey).toByteArray(), countFive);
        QVERIFY(store.presets().isEmpty());
    }

    // A write that fails sets the error; after it nothing is written, even once writing works.
    void aFailedWriteStopsTheStore() {
        put(presetsKey, onePreset);
        SessionPresets store;
        QSignalSpy errors(&store, &SessionPresets::errorChanged);
        // A directory at the path of the settings file makes the next write fail, while the preset
        // loaded earlier stays in memory.
        const QString file = UserDefaults::filePath(QLatin1String(UserDefaults::appDomain));
        QVERIFY(QFile::remove(file));
        QVERIFY(QDir().mkpath(file));
        QVERIFY(!store.save(preset("B", QStringLiteral("Fleet"), {{"claude", 1}})));
        QCOMPARE(errors.count(), 1);
        QVERIFY(store.error()->startsWith(QStringLiteral("Presets could not be saved: ")));
        // The new preset does not stay in the list when its write fails, so memory still matches
        // what was loaded.
        QCOMPARE(store.presets().size(), 1);

        // The path is free again and a write could succeed. That no file appears afterwards shows
        // that the store did not even try.
        QVERIFY(QDir(file).removeRecursively());
        QVERIFY(!store.save(preset("B", QStringLiteral("Fleet"), {{"claude", 1}})));
        store.remove(QStringLiteral("A"));
        QCOMPARE(store.presets().size(), 1);
        QVERIFY(!QFile::exists(file));
        QVERIFY(store.error()->startsWith(QStringLiteral("Presets could not be saved: ")));
    }

    // Deleting is refused the same way, with its own text.
    void aFailedDeleteStopsTheStore() {
        put(presetsKey, onePreset);
        SessionPresets store;
        const QString file = UserDefaults::filePath(QLatin1String(UserDefaults::appDomain));
        QVERIFY(QFile::remove(file));
        QVERIFY(QDir().mkpath(file));
        store.remove(QStringLiteral("A"));
        // The directory goes before the checks, because a failing check leaves the function at
        // once and would otherwise leave it in the way of later tests.
        QVERIFY(QDir(file).removeRecursively());
        QCOMPARE(store.presets().size(), 1);
        QVERIFY(store.error()->startsWith(QStringLiteral("Preset could not be deleted: ")));
    }
};

ORMIVA_TEST_GUILESS_MAIN(SessionPresetsTest)
#include "session_presets_test.moc"
