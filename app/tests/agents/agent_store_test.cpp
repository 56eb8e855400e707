#include <QDir>
#include <QSignalSpy>
#include <QtTest>

#include "agents/AgentJson.h"
#include "agents/AgentStore.h"
#include "foundation/UserDefaults.h"
#include "support/ScratchHome.h"
#include "support/TestRegistry.h"
#include "support/TreeFixture.h"
#include "test_paths.h"

namespace {

constexpr auto selectedKey = "qv.selectedAgent";
constexpr auto pausedKey = "qv.agents.paused";

Agent agentNamed(const QString& id, const QString& name) {
    Agent agent;
    agent.id = id;
    agent.name = name;
    agent.brief = QStringLiteral("Brief of ") + name;
    agent.engine = QStringLiteral("claude");
    agent.createdAt = 800000000.25;
    return agent;
}

// A stored default as text ("true" for a stored true); none when the key is missing.
std::optional<QString> storedDefault(const char* key) {
    const auto settings = UserDefaults::standard();
    if (!settings->contains(QLatin1String(key))) return std::nullopt;
    return settings->value(QLatin1String(key)).toString();
}

void storeDefault(const char* key, const QVariant& value) {
    const auto settings = UserDefaults::standard();
    QVERIFY(UserDefaults::store(*settings, QLatin1String(key), value));
}

QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QString fixture(const QString& name) {
    return QString::fromUtf8(readAll(QString::fromStdString(KELVARAN_FIXTURES_DIR) + QLatin1Char('/') + name));
}

}  // namespace

// The agent store over a scratch data folder and scratch user defaults, as the application makes it.
class AgentStoreTest : public QObject {
    Q_OBJECT

    std::unique_ptr<ScratchHome> home_;
    std::unique_ptr<TreeFixture> data_;

    QString agentsFile() const { return data_->path(QStringLiteral("agents/agents.json")); }
    QString memoryFile(const QString& id) const { return data_->path(QStringLiteral("agents/%1/MEMORY.md").arg(id)); }
    void writeAgents(const QList<Agent>& agents) const {
        data_->file(QStringLiteral("agents/agents.json"), AgentJson::encode(agents));
    }
    QList<Agent> savedAgents() const { return AgentJson::decode(readAll(agentsFile())); }

private slots:
    void init() {
        home_ = std::make_unique<ScratchHome>();
        data_ = std::make_unique<TreeFixture>();
    }
    void cleanup() {
        data_.reset();
        home_.reset();
    }

    // Without a file there are no agents and nothing is selected; the stored selection stays.
    void firstStart() {
        storeDefault(selectedKey, QStringLiteral("A1"));
        AgentStore store(data_->root());
        QVERIFY(store.agents().isEmpty());
        QVERIFY(!store.selectedAgentId());
        QCOMPARE(storedDefault(selectedKey), std::optional<QString>(QStringLiteral("A1")));
        QVERIFY(!store.paused());
        QCOMPARE(store.error(), QString());
        QVERIFY(!QFileInfo::exists(data_->path(QStringLiteral("agents"))));
    }

    // The stored selection comes back when it names an agent; otherwise the first agent is
    // selected and stored.
    void selectionRestoredOrReplaced_data() {
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<QString>("selected");
        QTest::newRow("names an agent") << QVariant(QStringLiteral("B2")) << "B2";
        QTest::newRow("names none") << QVariant(QStringLiteral("Z9")) << "A1";
        QTest::newRow("case differs") << QVariant(QStringLiteral("b2")) << "A1";
        QTest::newRow("no key") << QVariant() << "A1";
    }
    void selectionRestoredOrReplaced() {
        QFETCH(QVariant, stored);
        QFETCH(QString, selected);
        writeAgents({agentNamed(QStringLiteral("A1"), QStringLiteral("Ada")),
                     agentNamed(QStringLiteral("B2"), QStringLiteral("Bob"))});
        if (stored.isValid()) storeDefault(selectedKey, stored);
        AgentStore store(data_->root());
        QCOMPARE(store.agents().size(), 2);
        QCOMPARE(store.selectedAgentId(), std::optional<QString>(selected));
        QCOMPARE(storedDefault(selectedKey), std::optional<QString>(selected));
    }

    // Adding selects the agent, writes its first memory (an existing one stays) and the file
    // with the agent last.
    void addWritesMemoryAndFile() {
        const Agent ada = agentNamed(QStringLiteral("A1"), QStringLiteral("Ada"));
        writeAgents({ada});
        data_->file(QStringLiteral("agents/C3/MEMORY.md"), "- kept\n");
        AgentStore store(data_->root());
        QSignalSpy changed(&store, &AgentStore::agentsChanged);
        const Agent bob = Agent::create(QStringLiteral("Bob Ray"), QStringLiteral("Builds"), QStringLiteral("codex"),
                                        std::nullopt, std::nullopt);
        store.add(bob);
        QCOMPARE(changed.count(), 1);
        QCOMPARE(store.selectedAgentId(), std::optional<QString>(bob.id));
        QCOMPARE(storedDefault(selectedKey), std::optional<QString>(bob.id));
        QCOMPARE(readAll(memoryFile(bob.id)),
                 QByteArray("# Memory for Bob Ray\n\nDurable facts, preferences and procedures this agent learned. It "
                            "reads this file at the start of every chat and appends to it.\n"));
        QCOMPARE(savedAgents(), (QList<Agent>{ada, bob}));

        store.add(agentNamed(QStringLiteral("C3"), QStringLiteral("Cid")));
        QCOMPARE(readAll(memoryFile(QStringLiteral("C3"))), QByteArray("- kept\n"));
        QCOMPARE(savedAgents().last().id, QStringLiteral("C3"));
        QCOMPARE(store.error(), QString());
    }

    // Removing keeps the agent's folder; the selection moves only off the removed agent, and
    // with no agent left the stored selection goes and the file holds an empty list.
    void removeKeepsTheFolder() {
        const Agent ada = agentNamed(QStringLiteral("A1"), QStringLiteral("Ada"));
        const Agent bob = agentNamed(QStringLiteral("B2"), QStringLiteral("Bob"));
        const Agent cid = agentNamed(QStringLiteral("C3"), QStringLiteral("Cid"));
        writeAgents({ada, bob, cid});
        data_->file(QStringLiteral("agents/A1/MEMORY.md"), "- Ada's\n");
        storeDefault(selectedKey, QStringLiteral("A1"));
        AgentStore store(data_->root());

        store.remove(QStringLiteral("A1"));
        QCOMPARE(store.selectedAgentId(), std::optional<QString>(QStringLiteral("B2")));
        QCOMPARE(savedAgents(), (QList<Agent>{bob, cid}));
        QCOMPARE(readAll(memoryFile(QStringLiteral("A1"))), QByteArray("- Ada's\n"));

        store.remove(QStringLiteral("C3"));
        QCOMPARE(store.selectedAgentId(), std::optional<QString>(QStringLiteral("B2")));
        store.remove(QStringLiteral("B2"));
        QVERIFY(!store.selectedAgentId());
        QVERIFY(!storedDefault(selectedKey));
        QCOMPARE(readAll(agentsFile()), QByteArray("[]"));
    }

    // An editor's copy replaces the first agent with its id; a copy of an agent no longer kept
    // is not written back.
    void updateReplacesTheKeptAgent() {
        const Agent ada = agentNamed(QStringLiteral("A1"), QStringLiteral("Ada"));
        writeAgents({ada, agentNamed(QStringLiteral("B2"), QStringLiteral("Bob"))});
        AgentStore store(data_->root());
        Agent renamed = ada;
        renamed.name = QStringLiteral("Ada Byron");
        renamed.face = Agent::Face::leaf;
        store.update(renamed);
        QCOMPARE(savedAgents().first(), renamed);
        store.remove(QStringLiteral("A1"));
        store.update(renamed);
        QCOMPARE(savedAgents().size(), 1);
        QCOMPARE(store.agents().size(), 1);
    }

    // Every assignment of the pause is stored, also one that changes nothing; a new store reads it.
    void pauseIsStored() {
        {
            AgentStore store(data_->root());
            QSignalSpy changed(&store, &AgentStore::pausedChanged);
            store.setPaused(true);
            QCOMPARE(changed.count(), 1);
            storeDefault(pausedKey, QVariant());
            store.setPaused(true);
            QCOMPARE(changed.count(), 1);
            QCOMPARE(storedDefault(pausedKey), std::optional<QString>(QStringLiteral("true")));
        }
        AgentStore again(data_->root());
        QVERIFY(again.paused());
    }

    // A file that cannot be read is moved aside whole, the store says so, and adding then
    // writes a fresh file beside it.
    void unreadableFileIsKeptAside_data() {
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("cut short") << QByteArray(R"([{"id":"A1","name":)");
        QTest::newRow("unknown face") << QByteArray(
            R"([{"id":"A1","name":"N","brief":"","engine":"e","color":1,"createdAt":1,"face":"robot"}])");
        QTest::newRow("not UTF-8") << QByteArray("[\"\xff\"]");
    }
    void unreadableFileIsKeptAside() {
        QFETCH(QByteArray, content);
        data_->file(QStringLiteral("agents/agents.json"), content);
        AgentStore store(data_->root());
        QVERIFY(store.agents().isEmpty());
        QVERIFY2(store.error().startsWith(QStringLiteral("Could not read agents.json (")), qPrintable(store.error()));
        const QStringList aside =
            QDir(data_->path(QStringLiteral("agents"))).entryList({QStringLiteral("agents.json.unreadable-*")});
        QCOMPARE(aside.size(), 1);
        QVERIFY(store.error().contains(aside.first()));

        const Agent ada = agentNamed(QStringLiteral("A1"), QStringLiteral("Ada"));
        store.add(ada);
        QCOMPARE(savedAgents(), QList<Agent>{ada});
        QCOMPARE(readAll(data_->path(QStringLiteral("agents/") + aside.first())), content);
        QVERIFY(store.error().startsWith(QStringLiteral("Could not read agents.json (")));
    }

    // Texts longer than an agent keeps (a 10 MB name, a brief over 1 MiB, a path of a megabyte)
    // are cut when read, on a character's edge, with a notice naming them; the file as it was stays
    // beside the next one. Agents within the limits are kept exactly.
    void longTextsAreCutWithANotice() {
        Agent named = agentNamed(QStringLiteral("A1"), QStringLiteral("x"));
        // An accent on every letter: a cut never parts a letter from its accent.
        named.name = QStringLiteral("e\u0301").repeated(5 * 1000 * 1000);
        Agent briefed = agentNamed(QStringLiteral("A2"), QStringLiteral("Briefed"));
        briefed.brief = QStringLiteral("- a rule\n").repeated(200 * 1000);
        briefed.homePath = QStringLiteral("/p").repeated(600 * 1000);
        const Agent plain = agentNamed(QStringLiteral("A3"), QStringLiteral("Plain"));
        writeAgents({named, briefed, plain});
        const QByteArray written = readAll(agentsFile());

        AgentStore store(data_->root());
        const QList<Agent> agents = store.agents();
        QCOMPARE(agents.size(), 3);
        QCOMPARE(agents[0].name, QStringLiteral("e\u0301").repeated(Agent::nameLimit));
        QCOMPARE(agents[1].brief, briefed.brief.left(Agent::briefLimit));
        QCOMPARE(agents[1].homePath->size(), Agent::pathLimit);
        QCOMPARE(agents[2], plain);
        QVERIFY(!store.loadFailed());
        const QStringList kept =
            QDir(data_->path(QStringLiteral("agents"))).entryList({QStringLiteral("agents.json.uncut-*")});
        QCOMPARE(kept.size(), 1);
        QCOMPARE(readAll(data_->path(QStringLiteral("agents/") + kept.first())), written);
        QCOMPARE(store.cutNotice(),
                 QStringLiteral("agents.json held texts longer than Ormiva keeps, now cut: the name of %1, the brief "
                                "of Briefed, the home folder of Briefed. The file as it was is kept as %2.")
                     .arg(agents[0].name, data_->path(QStringLiteral("agents/") + kept.first())));
        QCOMPARE(store.error(), store.cutNotice());

        // What the store keeps and saves is within the limits, whoever gives it.
        store.save();
        QCOMPARE(savedAgents(), agents);
        Agent renamed = agents[2];
        renamed.name = QStringLiteral("n").repeated(300);
        store.update(renamed);
        QCOMPARE(store.agents()[2].name, QStringLiteral("n").repeated(Agent::nameLimit));
    }

    // A file standing where the agents folder belongs: every write fails and says so, nothing is
    // read from it, and once it is gone the next save succeeds and clears the error.
    void aFileWhereTheFolderBelongs() {
        data_->file(QStringLiteral("agents"), "not a folder");
        AgentStore store(data_->root());
        QCOMPARE(store.error(), QString());
        QSignalSpy published(&store, &AgentStore::errorChanged);
        const Agent ada = agentNamed(QStringLiteral("A1"), QStringLiteral("Ada"));
        store.add(ada);
        QCOMPARE(published.count(), 1);
        const QStringList failures = store.error().split(QLatin1Char('\n'));
        QCOMPARE(failures.size(), 2);
        QVERIFY2(failures[0].startsWith(QStringLiteral("Could not save the memory file of Ada: ")),
                 qPrintable(failures[0]));
        QVERIFY2(failures[1].startsWith(QStringLiteral("Could not save agents.json: ")), qPrintable(failures[1]));
        QCOMPARE(store.agents(), QList<Agent>{ada});
        QCOMPARE(store.memory(ada), QString());
        QVERIFY(store.setMemory(ada, QStringLiteral("- fact")).has_value());
        QCOMPARE(readAll(data_->path(QStringLiteral("agents"))), QByteArray("not a folder"));

        QVERIFY(QFile::remove(data_->path(QStringLiteral("agents"))));
        store.save();
        QCOMPARE(store.error(), QString());
        QCOMPARE(savedAgents(), QList<Agent>{ada});
    }

    // An id that is no plain name of letters, digits and hyphens names no folder: its memory reads
    // empty even where such a path holds a file, nothing is written, and its prompt points at no file.
    void idsThatNameNoFolder_data() {
        QTest::addColumn<QString>("id");
        QTest::newRow("parent") << "../outside";
        QTest::newRow("two dots") << "..";
        QTest::newRow("one dot") << ".";
        QTest::newRow("slash") << "A1/x";
        QTest::newRow("empty") << "";
        QTest::newRow("space") << "A 1";
        QTest::newRow("absolute") << "/tmp";
    }
    void idsThatNameNoFolder() {
        QFETCH(QString, id);
        data_->file(QStringLiteral("outside/MEMORY.md"), "- secret\n");
        data_->file(QStringLiteral("agents/MEMORY.md"), "- stray\n");
        AgentStore store(data_->root());
        const Agent agent = agentNamed(id, QStringLiteral("Odd"));
        QVERIFY(!store.memoryPath(agent));
        QCOMPARE(store.memory(agent), QString());
        QCOMPARE(store.setMemory(agent, QStringLiteral("- new\n")),
                 std::optional<QString>(QStringLiteral("Invalid agent id")));
        QCOMPARE(readAll(data_->path(QStringLiteral("outside/MEMORY.md"))), QByteArray("- secret\n"));
        QCOMPARE(readAll(data_->path(QStringLiteral("agents/MEMORY.md"))), QByteArray("- stray\n"));
        const QString prompt = store.systemPrompt(agent);
        QVERIFY(!prompt.contains(QStringLiteral("Memory file:")));
        QVERIFY(prompt.endsWith(QStringLiteral("Brief:\nBrief of Odd\n\n<memory>\n\n</memory>")));
    }

    // The prompt lists the brief as it is and the saved memory trimmed; the id finds the first
    // agent with it.
    void systemPrompts_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("brief");
        QTest::addColumn<QByteArray>("memory");  // empty: no memory file
        QTest::addColumn<QString>("expected");
        QTest::newRow("memory with blank lines")
            << "Reviewer" << "Reviews pull requests" << QByteArray("\n- Prefers small commits\n\n")
            << "agent_prompt_with_memory.txt";
        QTest::newRow("no memory file") << "Scout" << "Finds the tests that cover a change.\nSays which are missing."
                                        << QByteArray() << "agent_prompt_without_memory.txt";
        QTest::newRow("memory not UTF-8") << "Scout" << "Finds the tests that cover a change.\nSays which are missing."
                                          << QByteArray("- caf\xe9\n") << "agent_prompt_without_memory.txt";
    }
    void systemPrompts() {
        QFETCH(QString, name);
        QFETCH(QString, brief);
        QFETCH(QByteArray, memory);
        QFETCH(QString, expected);
        Agent agent = agentNamed(QStringLiteral("A1"), name);
        agent.brief = brief;
        writeAgents({agent, agentNamed(QStringLiteral("A1"), QStringLiteral("Second"))});
        if (!memory.isEmpty()) data_->file(QStringLiteral("agents/A1/MEMORY.md"), memory);
        AgentStore store(data_->root());
        const QString prompt =
            fixture(expected).replace(QStringLiteral("{memoryFile}"), memoryFile(QStringLiteral("A1")));
        QCOMPARE(store.systemPrompt(agent), prompt);
        QCOMPARE(store.systemPrompt(QStringLiteral("A1")), std::optional<QString>(prompt));
        QVERIFY(!store.systemPrompt(QStringLiteral("B2")));
    }
};

ORMIVA_TEST_GUILESS_MAIN(AgentStoreTest)
#include "agent_store_test.moc"
