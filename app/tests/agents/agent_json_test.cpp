/*
 * Checks how agents are turned into JSON and back, and what a freshly created agent holds. The
 * round-trip rows build file texts from two helpers, one for the stored form and one for the
 * expected output; each row is decoded, encoded and decoded again, or has to throw AgentJsonError.
 * The remaining tests put an agent inside another JSON record, check the values create fills in,
 * and derive initials from names with awkward spacing or Unicode.
 */
#include <QDateTime>
#include <QRegularExpression>
#include <QtTest>

#include "agents/Agent.h"
#include "agents/AgentJson.h"
#include "support/TestRegistry.h"

namespace {

// One stored agent with the given keys after the required ones.
QByteArray agentObject(const char* more = "") {
    // The literal leaves the object open, so extra keys must start with a comma; with none, the
    // added brace closes a minimal agent.
    return QByteArray(R"({"id":"A1","name":"North","brief":"Reads","engine":"claude","color":1,"createdAt":10.5)") +
           more + "}";
}

QByteArray written(const char* more) {
    // The prefix already ends in a comma, so the keys passed here start without one. It stops
    // after the engine because model and homePath are written before color.
    return QByteArray(R"({"id":"A1","name":"North","brief":"Reads","engine":"claude",)") + more + "}";
}

// What a minimal agent is written back with: the face and grants are spelled out, while an absent
// model or homePath gets no key at all, not even null.
constexpr auto defaults =
    R"("color":1,"createdAt":10.5,"face":"initials","grants":{"canBeAsked":true,"askers":{"anyone":{}}})";

}  // namespace

class AgentJsonTest : public QObject {
    Q_OBJECT

private slots:
    // Each file is read whole and written back in the record's key order, or fails whole.
    void roundTrip_data() {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QByteArray>("writtenBack");  // empty: the file cannot be read
        // The exact error text, or empty when the row expects success or leaves the message
        // unchecked.
        QTest::addColumn<QString>("failure");

        QTest::newRow("no face and no grants") << "[" + agentObject() + "]" << "[" + written(defaults) + "]" << "";
        QTest::newRow("null model and home")
            << "[" + agentObject(R"(,"model":null,"homePath":null)") + "]" << "[" + written(defaults) + "]" << "";
        // The input has homePath before model and askers before canBeAsked, so the output proves
        // the reordering; the ids B2, A3 must keep their own order.
        QTest::newRow("model, home, face and agents as askers")
            << "[" +
                   agentObject(R"(,"homePath":"/src/app","face":"puzzlepiece","model":"opus",)"
                               R"("grants":{"askers":{"agents":{"_0":["B2","A3"]}},"canBeAsked":false})") +
                   "]"
            << "[" +
                   written(R"("model":"opus","homePath":"/src/app","color":1,"createdAt":10.5,"face":"puzzlepiece",)"
                           R"("grants":{"canBeAsked":false,"askers":{"agents":{"_0":["B2","A3"]}}})") +
                   "]"
            << "";
        // An empty list stays a list of nobody and must not turn into "anyone".
        QTest::newRow("empty askers list")
            << "[" + agentObject(R"(,"grants":{"canBeAsked":true,"askers":{"agents":{"_0":[]}}})") + "]"
            << "[" +
                   written(R"("color":1,"createdAt":10.5,"face":"initials",)"
                           R"("grants":{"canBeAsked":true,"askers":{"agents":{"_0":[]}}})") +
                   "]"
            << "";
        // The unknown key "other" sits inside askers beside "anyone" and is ignored, so the
        // one-key rule counts known cases alone.
        QTest::newRow("whatever anyone holds is dropped")
            << "[" + agentObject(R"(,"grants":{"canBeAsked":true,"askers":{"anyone":{"x":1},"other":2}})") + "]"
            << "[" + written(defaults) + "]" << "";
        // A colour beyond the 0 to 5 given to new agents is kept as stored, whereas the unknown
        // key "extra" is lost on writing.
        QTest::newRow("colour 9 and unknown keys")
            << QByteArray(R"([{"id":"A1","name":"North","brief":"Reads","engine":"claude","color":9,)"
                          R"("createdAt":10.5,"extra":[1]}])")
            << "[" +
                   written(R"("color":9,"createdAt":10.5,"face":"initials",)"
                           R"("grants":{"canBeAsked":true,"askers":{"anyone":{}}})") +
                   "]"
            << "";
        QTest::newRow("no agents") << QByteArray("[]") << QByteArray("[]") << "";

        const QByteArray good = agentObject();
        // The first agent is valid, yet nothing of the list is returned once the second one fails.
        QTest::newRow("face robot spoils the file")
            << "[" + good + "," + agentObject(R"(,"face":"robot")") + "]" << QByteArray() << "unknown face \"robot\"";
        QTest::newRow("askers without a case")
            << "[" + agentObject(R"(,"grants":{"canBeAsked":true,"askers":{}})") + "]" << QByteArray()
            << "Invalid number of keys found, expected one.";
        QTest::newRow("askers with both cases")
            << "[" + agentObject(R"(,"grants":{"canBeAsked":true,"askers":{"anyone":{},"agents":{"_0":[]}}})") + "]"
            << QByteArray() << "Invalid number of keys found, expected one.";
        QTest::newRow("agents without _0")
            << "[" + agentObject(R"(,"grants":{"canBeAsked":true,"askers":{"agents":{}}})") + "]" << QByteArray()
            << "\"agents\" has no \"_0\"";
        // Missing grants get defaults as a whole, but grants that are present must state
        // canBeAsked themselves.
        QTest::newRow("grants without canBeAsked") << "[" + agentObject(R"(,"grants":{"askers":{"anyone":{}}})") + "]"
                                                   << QByteArray() << "\"canBeAsked\" is not a boolean";
        QTest::newRow("fractional colour")
            << QByteArray(R"([{"id":"A1","name":"N","brief":"","engine":"claude","color":2.5,"createdAt":1}])")
            << QByteArray() << "\"color\" is not an integer";
        QTest::newRow("missing brief") << QByteArray(
                                              R"([{"id":"A1","name":"N","engine":"claude","color":2,"createdAt":1}])")
                                       << QByteArray() << "\"brief\" is not a string";
        QTest::newRow("numeric id") << QByteArray(
                                           R"([{"id":7,"name":"N","brief":"","engine":"e","color":2,"createdAt":1}])")
                                    << QByteArray() << "\"id\" is not a string";
        QTest::newRow("created at as text")
            << QByteArray(R"([{"id":"A","name":"N","brief":"","engine":"e","color":2,"createdAt":"today"}])")
            << QByteArray() << "\"createdAt\" is not a number";
        QTest::newRow("an object, not a list") << good << QByteArray() << "the file is not a list";
        // Twenty bytes end inside the name, giving [{"id":"A1","name":"N with the string still
        // open. The failure text stays empty, so any AgentJsonError passes.
        QTest::newRow("cut short") << QByteArray("[") + good.left(20) << QByteArray() << "";
    }
    void roundTrip() {
        QFETCH(QByteArray, file);
        QFETCH(QByteArray, writtenBack);
        QFETCH(QString, failure);
        try {
            const QList<Agent> agents = AgentJson::decode(file);
            // A row that should have failed stops here if decode returns. Even the "no agents" row
            // expects the two bytes [], so empty can stand for failure.
            QVERIFY2(!writtenBack.isEmpty(), "the file was read");
            // Compares bytes, so key order, spacing and number format such as 10.5 all count.
            QCOMPARE(AgentJson::encode(agents), writtenBack);
            QCOMPARE(AgentJson::decode(writtenBack), agents);
        } catch (const AgentJsonError& error) {
            QVERIFY2(writtenBack.isEmpty(), error.what());
            if (!failure.isEmpty()) QCOMPARE(QString::fromStdString(error.what()), failure);
        }
    }

    // A copy of an agent kept inside another record reads back equal, through the same serialisers.
    void anAgentInsideAnotherRecord() {
        // The line break in the brief has to survive being escaped by dump and parsed again.
        Agent agent = Agent::create(QStringLiteral("Reviewer"), QStringLiteral("Reviews\npull requests"),
                                    QStringLiteral("codex"), QStringLiteral("gpt-5"), std::nullopt);
        agent.grants.askers = Agent::Grants::Askers::only({QStringLiteral("B"), QStringLiteral("A")});
        nlohmann::ordered_json note;
        note["state"] = "asking";
        note["agent"] = agent;
        // Reading into the plain json type sorts the keys by name, so the agent must be read by
        // key and not by position.
        const nlohmann::json read = nlohmann::json::parse(note.dump());
        QCOMPARE(read.at("agent").get<Agent>(), agent);

        // The same two ids in another order make a different agent, so equality depends on the
        // order of askers.
        Agent reordered = agent;
        reordered.grants.askers = Agent::Grants::Askers::only({QStringLiteral("A"), QStringLiteral("B")});
        QVERIFY(!(reordered == agent));
    }

    void aNewAgent() {
        // Whole seconds taken before and after creation bracket the time stamp without needing a
        // fixed clock.
        const qint64 before = QDateTime::currentSecsSinceEpoch();
        const Agent agent = Agent::create(QStringLiteral("Scout"), QStringLiteral("Finds things"),
                                          QStringLiteral("claude"), std::nullopt, QStringLiteral("/src"));
        const qint64 after = QDateTime::currentSecsSinceEpoch();
        // Accepts a version 4 UUID in upper case without braces: the third group starts with 4,
        // the fourth with 8, 9, A or B.
        static const QRegularExpression uuid(
            QStringLiteral("^[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}$"));
        QVERIFY2(uuid.match(agent.id).hasMatch(), qPrintable(agent.id));
        QVERIFY(agent.color >= 0 && agent.color <= 5);
        // createdAt counts from a point 978307200 seconds after the Unix epoch. The cast drops the
        // fraction, since a creation at second 100.7 would otherwise lie past an "after" of 100.
        const qint64 created = qint64(agent.createdAt) + 978307200;
        QVERIFY(created >= before && created <= after);
        QCOMPARE(agent.face, Agent::Face::initials);
        QCOMPARE(agent.grants, Agent::Grants{});
        QCOMPARE(agent.homePath, std::optional<QString>(QStringLiteral("/src")));
        QVERIFY(!agent.model);
    }

    void initials_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("initials");
        QTest::newRow("two words") << "north wind" << "NW";
        // The first two words count, not the first and last, so "rising" adds nothing.
        QTest::newRow("three words") << "north wind rising" << "NW";
        QTest::newRow("runs of spaces") << "  north   wind  rising " << "NW";
        QTest::newRow("one word") << "north" << "N";
        QTest::newRow("empty") << "" << "";
        QTest::newRow("spaces only") << "    " << "";
        // Upper-casing the sharp s yields two letters, so two words give three characters: SS and
        // W.
        QTest::newRow("sharp s") << QStringLiteral("\u00DFtra\u00DFe wind") << "SSW";
        // The person, joiner and laptop form one visible character of five UTF-16 units and must
        // stay whole. \U takes exactly eight hex digits, so the final C is the initial of "coder".
        QTest::newRow("emoji sequence") << QStringLiteral("\U0001F9D1\u200D\U0001F4BB coder")
                                        << QStringLiteral("\U0001F9D1\u200D\U0001F4BBC");
        // The accent is a separate code point after the e and has to follow it into the result.
        QTest::newRow("combining accent") << QStringLiteral("e\u0301mile") << QStringLiteral("E\u0301");
    }
    void initials() {
        QFETCH(QString, name);
        QFETCH(QString, initials);
        // A default agent with just a name is enough, as the initials are expected to depend on
        // nothing else here.
        Agent agent;
        agent.name = name;
        QCOMPARE(agent.initials(), initials);
    }
};

ORMIVA_TEST_GUILESS_MAIN(AgentJsonTest)
#include "agent_json_test.moc"
