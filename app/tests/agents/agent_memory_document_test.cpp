#include <QSignalSpy>
#include <QtTest>

#include "agents/AgentMemoryDocument.h"
#include "agents/AgentStore.h"
#include "support/ManualClock.h"
#include "support/ScratchHome.h"
#include "support/TestRegistry.h"
#include "support/TreeFixture.h"

using namespace std::chrono_literals;

namespace {

QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void append(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::Append));
    QCOMPARE(file.write(bytes), bytes.size());
}

}  // namespace

// One agent's memory document over a real store in a scratch data folder, its delays on a clock
// the test moves by hand.
class AgentMemoryDocumentTest : public QObject {
    Q_OBJECT

    std::unique_ptr<ScratchHome> home_;
    std::unique_ptr<TreeFixture> data_;
    std::unique_ptr<AgentStore> store_;
    Agent agent_;
    ManualClock clock_;

    QString memoryFile() const { return *store_->memoryPath(agent_); }
    std::unique_ptr<AgentMemoryDocument> document() {
        return std::make_unique<AgentMemoryDocument>(clock_.scheduler());
    }

private slots:
    void init() {
        home_ = std::make_unique<ScratchHome>();
        data_ = std::make_unique<TreeFixture>();
        store_ = std::make_unique<AgentStore>(data_->root());
        agent_ = Agent::create(QStringLiteral("Ada"), QString(), QStringLiteral("claude"), std::nullopt, std::nullopt);
        store_->add(agent_);
        QVERIFY(QFile::remove(memoryFile()));
    }
    void cleanup() {
        store_.reset();
        data_.reset();
        home_.reset();
    }

    // A burst of edits is written once, 0.8 s after the last, with the last text.
    void editsAreWrittenOnceAfterThePause() {
        auto memory = document();
        memory->edit(QStringLiteral("a"), agent_, *store_);
        clock_.advance(500ms);
        memory->edit(QStringLiteral("ab"), agent_, *store_);
        clock_.advance(500ms);
        QVERIFY(!QFileInfo::exists(memoryFile()));
        memory->edit(QStringLiteral("abc"), agent_, *store_);
        QVERIFY(memory->dirty());
        clock_.advance(799ms);
        QVERIFY(!QFileInfo::exists(memoryFile()));
        clock_.advance(1ms);
        QCOMPARE(readAll(memoryFile()), QByteArray("abc"));
        QVERIFY(!memory->dirty());
        QCOMPARE(memory->error(), QString());
        QCOMPARE(memory->modifiedAt(), AgentMemoryDocument::modificationDate(agent_, *store_));
        // Nothing is left to run: a file gone now stays gone.
        QVERIFY(QFile::remove(memoryFile()));
        clock_.advance(1h);
        QVERIFY(!QFileInfo::exists(memoryFile()));
    }

    // Saving when asked writes at once and drops the pending save; a clean document writes nothing.
    void saveIfNeededWritesAtOnce() {
        auto memory = document();
        QVERIFY(memory->saveIfNeeded(agent_, *store_));
        QVERIFY(!QFileInfo::exists(memoryFile()));

        memory->edit(QStringLiteral("- fact\n"), agent_, *store_);
        clock_.advance(300ms);
        QVERIFY(memory->saveIfNeeded(agent_, *store_));
        QCOMPARE(readAll(memoryFile()), QByteArray("- fact\n"));
        QVERIFY(!memory->dirty());
        QVERIFY(QFile::remove(memoryFile()));
        clock_.advance(1h);
        QVERIFY(!QFileInfo::exists(memoryFile()));
    }

    // A save that cannot write keeps the text unsaved and says why; asking again fails too.
    void aFailedSaveKeepsTheText_data() {
        QTest::addColumn<bool>("plainId");
        QTest::addColumn<QString>("error");
        QTest::newRow("a file where the folder belongs")
            << true << "Could not save memory: Could not create the folder ";
        QTest::newRow("an id that names no folder") << false << "Could not save memory: Invalid agent id";
    }
    void aFailedSaveKeepsTheText() {
        QFETCH(bool, plainId);
        QFETCH(QString, error);
        Agent agent = agent_;
        if (plainId) {
            QVERIFY(QDir(data_->path(QStringLiteral("agents/") + agent.id)).removeRecursively());
            data_->file(QStringLiteral("agents/") + agent.id, "in the way");
        } else {
            agent.id = QStringLiteral("../elsewhere");
        }
        auto memory = document();
        memory->edit(QStringLiteral("- fact"), agent, *store_);
        clock_.advance(800ms);
        QVERIFY2(memory->error().startsWith(error), qPrintable(memory->error()));
        QVERIFY(memory->dirty());
        QCOMPARE(memory->text(), QStringLiteral("- fact"));
        QVERIFY(!memory->saveIfNeeded(agent, *store_));
        QVERIFY(memory->dirty());
        QVERIFY(!QFileInfo::exists(data_->path(QStringLiteral("elsewhere/MEMORY.md"))));
    }

    // Reloading reads the file; without one the text is empty. A file that is not UTF-8 keeps the
    // unsaved text and cancels its save.
    void reload() {
        auto memory = document();
        memory->reload(agent_, *store_);
        QCOMPARE(memory->text(), QString());
        QVERIFY(!memory->modifiedAt());
        QVERIFY(!memory->dirty());
        QCOMPARE(memory->error(), QString());

        data_->file(QStringLiteral("agents/") + agent_.id + QStringLiteral("/MEMORY.md"), "- caf\xc3\xa9\n");
        memory->reload(agent_, *store_);
        QCOMPARE(memory->text(), QStringLiteral("- caf\u00e9\n"));
        QVERIFY(memory->modifiedAt().has_value());

        memory->edit(QStringLiteral("unsaved"), agent_, *store_);
        data_->file(QStringLiteral("agents/") + agent_.id + QStringLiteral("/MEMORY.md"), "- caf\xe9\n");
        memory->reload(agent_, *store_);
        QCOMPARE(memory->error(), QStringLiteral("Could not reload memory: The file is not valid UTF-8."));
        QCOMPARE(memory->text(), QStringLiteral("unsaved"));
        QVERIFY(memory->dirty());
        clock_.advance(1h);
        QCOMPARE(readAll(memoryFile()), QByteArray("- caf\xe9\n"));
    }

    // A document released before its save writes nothing.
    void releasedBeforeTheSaveWritesNothing() {
        auto memory = document();
        memory->edit(QStringLiteral("- lost on purpose"), agent_, *store_);
        clock_.advance(500ms);
        memory.reset();
        clock_.advance(1h);
        QVERIFY(!QFileInfo::exists(memoryFile()));
    }

    // What an engine appends while the user edits survives every save, which says so and keeps
    // the text unsaved: the delayed one, an asked one ("Done", a chat or routine run starting),
    // and the last one of a page that goes, which writes the text beside the file instead. Only
    // the user's own answer to the message replaces the file.
    void anOutsideAppendSurvivesEverySave_data() {
        QTest::addColumn<QString>("save");
        QTest::newRow("delayed") << "delayed";
        QTest::newRow("asked") << "asked";
        QTest::newRow("leaving") << "leaving";
    }
    void anOutsideAppendSurvivesEverySave() {
        QFETCH(QString, save);
        data_->file(QStringLiteral("agents/") + agent_.id + QStringLiteral("/MEMORY.md"), "- first\n");
        auto memory = document();
        memory->reload(agent_, *store_);
        memory->edit(QStringLiteral("- first\n- mine\n"), agent_, *store_);
        append(memoryFile(), "- engine's\n");
        if (save == QLatin1String("delayed"))
            clock_.advance(800ms);
        else if (save == QLatin1String("asked"))
            QVERIFY(!memory->saveIfNeeded(agent_, *store_));
        else
            memory->saveBeforeLeaving(agent_, *store_);
        QCOMPARE(readAll(memoryFile()), QByteArray("- first\n- engine's\n"));
        const auto beside = [&] {
            return QDir(QFileInfo(memoryFile()).path()).entryList({QStringLiteral("MEMORY.md.unsaved-*")}, QDir::Files);
        };
        if (save == QLatin1String("leaving")) {
            QCOMPARE(beside().size(), 1);
            const QString kept = QFileInfo(memoryFile()).path() + QLatin1Char('/') + beside().first();
            QCOMPARE(readAll(kept), QByteArray("- first\n- mine\n"));
            QCOMPARE(memory->error(),
                     QStringLiteral("Could not save memory: MEMORY.md changed on disk. Your text was kept as ") + kept);
            // A quit and then the page's own end keep one copy, and never touch the file.
            QVERIFY(!memory->dirty());
            memory->saveBeforeLeaving(agent_, *store_);
            QCOMPARE(beside().size(), 1);
            QCOMPARE(readAll(memoryFile()), QByteArray("- first\n- engine's\n"));
            return;
        }
        QVERIFY(memory->dirty());
        QVERIFY(memory->changedOnDisk());
        QVERIFY(beside().isEmpty());
        QCOMPARE(memory->error(), QStringLiteral("Could not save memory: MEMORY.md changed on disk"));
        // Asking again changes nothing; the nothing-to-save case of leaving writes nothing beside.
        QVERIFY(!memory->saveIfNeeded(agent_, *store_));
        QCOMPARE(readAll(memoryFile()), QByteArray("- first\n- engine's\n"));

        QVERIFY(memory->saveOver(agent_, *store_));
        QCOMPARE(readAll(memoryFile()), QByteArray("- first\n- mine\n"));
        QCOMPARE(memory->error(), QString());
        QVERIFY(!memory->changedOnDisk());

        // Once saved, the next pause and the next asked save write again over the file they wrote.
        memory->edit(QStringLiteral("- first\n- mine\n- more\n"), agent_, *store_);
        clock_.advance(800ms);
        QCOMPARE(readAll(memoryFile()), QByteArray("- first\n- mine\n- more\n"));
        memory->edit(QStringLiteral("- last\n"), agent_, *store_);
        QVERIFY(memory->saveIfNeeded(agent_, *store_));
        QCOMPARE(readAll(memoryFile()), QByteArray("- last\n"));
        memory->saveBeforeLeaving(agent_, *store_);
        QVERIFY(beside().isEmpty());
    }
};

ORMIVA_TEST_GUILESS_MAIN(AgentMemoryDocumentTest)
#include "agent_memory_document_test.moc"
