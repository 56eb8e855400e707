/*
 * Checks how the lane store keeps its lanes and view settings in layout.json, and how that file is
 * read back. A store turns its state into a LayoutRecord, encodes it and writes it; the cases
 * decode the bytes again or inspect the raw JSON. One client and one opened workspace serve the
 * whole run, and a store has to be attached to the client before it writes anything. Cases about
 * unreadable files use their own temporary directory, so the files set aside there can be counted.
 */
#include <QtTest>

#include <nlohmann/json.hpp>

#include "engines/EngineBinaryName.h"
#include "support/ChatTestSupport.h"
#include "support/LaneStoreFixture.h"
#include "support/ScratchHome.h"
#include "support/TestRegistry.h"
#include "support/TreeFixture.h"

namespace {

// A file that cannot be opened reads as empty, the same as an empty file. Cases that care whether
// the file is there ask QFile::exists instead.
QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// One lane object with every required key.
QByteArray laneJson(const QByteArray& extra = {}) {
    // The extra text goes right before the closing brace, so it must bring its own leading comma.
    // The raw string keeps the \/ in workspacePath as two characters, a JSON escape for a plain
    // slash, and readers must get /srv/p from it.
    return R"({"id":"6B1F7C5A-0D2E-4F3A-8B9C-0123456789AB","workspacePath":"\/srv\/p","kind":"terminal","engine":"shell",)"
           R"("cwd":"/srv/p","title":"Shell")" +
           extra + "}";
}

}  // namespace

class LayoutFileTest : public QObject {
    Q_OBJECT

    ScratchHome home_;
    TreeFixture data_;
    TreeFixture project_;
    // Declared after data_, so it is destroyed first, while the directory that holds its core path
    // still exists.
    std::unique_ptr<CoreClient> client_;
    WorkspaceInfo workspace_;

    // The store gets a bare pointer and client_ stays the owner, so the client must outlive every
    // store made here. All these stores share the one layout.json under data_.
    std::unique_ptr<FixtureLaneStore> attachedStore() {
        auto store = std::make_unique<FixtureLaneStore>(data_.root());
        store->attach(client_.get());
        return store;
    }

private slots:
    void initTestCase() {
        client_ = std::make_unique<CoreClient>(data_.path(QStringLiteral("core")));
        project_.folder(QStringLiteral("src"));
        // Qt Test runs no cases when initTestCase fails, so the others can use workspace_ without
        // checking it.
        const auto opened = openWorkspaceNow(*client_, project_.root());
        QVERIFY(opened);
        workspace_ = *opened;
    }

    // Runs before each case and each data row, so no case sees a layout written by an earlier one.
    // Removing a file that is not there merely returns false.
    void init() { QFile::remove(data_.path(QStringLiteral("layout.json"))); }

    // Every kind is written with its own keys and reads back as written.
    void everyKindRoundTrips() {
        auto store = attachedStore();
        auto chat = makeLane(Lane::Kind::thread, workspace_, QStringLiteral("Chat"), Engine(Engine::codex));
        chat->thread()->setMode(ApprovalMode::acceptEdits);
        chat->agentId = QStringLiteral("A1");
        chat->setModel(QStringLiteral("gpt-5-mini"));
        chat->setEffort(QStringLiteral("high"));
        chat->setBranch(QStringLiteral("qv/x"));
        chat->setWorktreePath(project_.path(QStringLiteral(".qv/worktrees/x")));
        chat->setWorktreeMerged(true);
        chat->setArchived(true);
        auto terminal = makeLane(Lane::Kind::terminal, workspace_, QStringLiteral("Shell"));
        // This input mark is expected back as the lane's resume value, while the chat, which has
        // none, is expected to come back without it.
        terminal->terminal()->hadInput = true;
        terminal->setPaneTabLabels({{QStringLiteral("reader"), QStringLiteral("Log")}});
        terminal->setPinned(true);
        auto files = makeLane(Lane::Kind::files, workspace_, QStringLiteral("Files"), Engine(Engine::other, "files"));
        files->setTitleLocked(true);
        auto browser =
            makeLane(Lane::Kind::browser, workspace_, QStringLiteral("Browser"), Engine(Engine::other, "browser"));
        browser->browser()->open(QStringLiteral("http://127.0.0.1:5173/a"));
        browser->setGroupId(QStringLiteral("0E3B0C44-98FC-1C14-9AFB-F4C8996FB924"));
        files->setGroupId(browser->groupId());
        // The id is taken now because adding the lane moves it out of chat, which is null
        // afterwards.
        const QString chatId = chat->id();
        // The order of this list is the order in the file, and the indexes below depend on it: 0
        // chat, 1 terminal, 2 files, 3 browser.
        for (auto* lane : {&chat, &terminal, &files, &browser}) store->add(std::move(*lane));
        // The selection is set by workspace id but written as the workspace path, as the check on
        // selectedWorkspace shows.
        store->setSelectedWorkspaceId(workspace_.id);
        store->setMode(LaneStore::AppMode::chat);
        store->setGridLayout(LaneStore::GridLayout::focusRight);
        store->saveNow();

        const QByteArray written = readAll(store->layoutPath());
        QVERIFY(!written.contains('\n'));
        const LayoutRecord read = LayoutRecord::decode(written);
        // The decoded record equals the store's own, and encoding it again gives the same bytes,
        // so neither direction drops or reorders anything.
        QCOMPARE(read, store->layoutRecord());
        QCOMPARE(read.encode(), written);
        QCOMPARE(read.workspaces, QStringList{workspace_.path});
        QCOMPARE(read.selectedWorkspace, std::optional<QString>(workspace_.path));
        QCOMPARE(read.mode, std::optional<QString>(QStringLiteral("Chat")));
        QCOMPARE(read.gridLayout, std::optional<QString>(QStringLiteral("focusRight")));
        QCOMPARE(read.lanes.size(), 4);
        QStringList kinds;
        for (const auto& lane : read.lanes) kinds << lane.kind;
        QCOMPARE(kinds, (QStringList{"thread", "terminal", "files", "browser"}));
        const auto& savedChat = read.lanes[0];
        QCOMPARE(savedChat.id, chatId);
        QCOMPARE(savedChat.engine, QStringLiteral("codex"));
        QCOMPARE(savedChat.approvalMode, std::optional<QString>(QStringLiteral("acceptEdits")));
        QCOMPARE(savedChat.model, std::optional<QString>(QStringLiteral("gpt-5-mini")));
        QVERIFY(savedChat.archived && savedChat.worktreeMerged && !savedChat.resume);
        QVERIFY(read.lanes[1].resume && read.lanes[1].pinned && !read.lanes[1].approvalMode);
        QCOMPARE(read.lanes[3].url, std::optional<QString>(QStringLiteral("http://127.0.0.1:5173/a")));
        QVERIFY(!read.lanes[1].url && !read.lanes[2].url);

        // Keys of unset values are left out; the others are always there.
        const auto file = nlohmann::json::parse(written.toStdString());
        const auto& files0 = file["lanes"][2];
        for (const char* key : {"branch", "worktreePath", "agentId", "routineId", "handoffFrom", "delegationId",
                                "model", "effort", "resumeId", "approvalMode", "url"})
            QVERIFY2(!files0.contains(key), key);
        // The flags are written even when false. groupId is present only because this lane joined
        // the browser's group; the terminal has no group, and its key is missing below.
        for (const char* key :
             {"worktreeMerged", "paneTabLabels", "titleLocked", "pinned", "archived", "resume", "groupId"})
            QVERIFY2(files0.contains(key), key);
        // The JSON library tells integers from floats by how the number is written, so createdAt
        // must be written with a decimal point or an exponent.
        QVERIFY(file["lanes"][0]["createdAt"].is_number_float());
        QVERIFY(!file["lanes"][1].contains("groupId"));
    }

    void unsetSelectionIsLeftOut() {
        auto store = attachedStore();
        // No workspace has this id, so there is no path to write, and the key is left out instead
        // of being written as null.
        store->setSelectedWorkspaceId(QStringLiteral("gone"));
        store->saveNow();
        const auto file = nlohmann::json::parse(readAll(store->layoutPath()).toStdString());
        QVERIFY(!file.contains("selectedWorkspace"));
        QVERIFY(file["lanes"].empty());
    }

    void withoutAClientNothingIsWritten() {
        data_.file(QStringLiteral("layout.json"), "kept");
        // This store is never attached, so even with a lane to save it must leave the existing
        // bytes alone.
        FixtureLaneStore store(data_.root());
        store.add(makeLane(Lane::Kind::terminal, workspace_));
        store.saveNow();
        QCOMPARE(readAll(store.layoutPath()), QByteArray("kept"));
    }

    // A burst of changes is written once, after the last; the application's quit writes
    // a change still waiting.
    void debouncedSaveAndQuitFlush() {
        auto store = attachedStore();
        store->scheduleSave();
        store->scheduleSave();
        // The event loop has not run since the calls, so a delayed save cannot have happened yet.
        // The waiting check below runs the loop until the file appears.
        QVERIFY(!QFile::exists(store->layoutPath()));
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(store->layoutPath()), 10000);
        QFile::remove(store->layoutPath());
        // Changing the layout schedules a save by itself. The earlier file was removed first, so a
        // file found from here on comes from this change.
        store->setGridLayout(LaneStore::GridLayout::rows);
        QVERIFY(!QFile::exists(store->layoutPath()));
        // aboutToQuit is a private signal that cannot be emitted from here, so it is invoked by
        // name. The direct connection means that directly connected handlers have run when the
        // call returns.
        QMetaObject::invokeMethod(QCoreApplication::instance(), "aboutToQuit", Qt::DirectConnection);
        QVERIFY(QFile::exists(store->layoutPath()));
        QCOMPARE(LayoutRecord::decode(readAll(store->layoutPath())).gridLayout, std::optional<QString>("rows"));
    }

    // A file that cannot be read is kept under a name that says so, the error is
    // published, and the next save writes a fresh file beside it.
    void unreadableFileIsKept_data() {
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("not JSON") << QByteArray("{\"workspaces\":[");
        QTest::newRow("missing lanes") << QByteArray(R"({"workspaces":[]})");
        // A null in a required key counts as unreadable, while a null in an optional lane key is
        // accepted, as the rows of readingIsStrictWhereItMatters show.
        QTest::newRow("null required key") << QByteArray(R"({"workspaces":null,"lanes":[]})");
        // One value of the wrong type in a single lane makes the whole file unreadable; the lane
        // is not just skipped.
        QTest::newRow("wrong type") << QByteArray(R"({"workspaces":[],"lanes":[)" + laneJson(R"(,"pinned":"yes")") +
                                                  "]}");
        QTest::newRow("lane without title") << QByteArray(R"({"workspaces":[],"lanes":[{"id":"x"}]})");
    }
    void unreadableFileIsKept() {
        QFETCH(QByteArray, content);
        QTemporaryDir dir;
        FixtureLaneStore store(dir.path());
        store.attach(client_.get());
        {
            // The inner scope closes the file, so the content is flushed to disk before the store
            // reads it.
            QFile file(store.layoutPath());
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(content);
        }
        // A spy records only what is emitted after it is created, so it has to exist before the
        // read.
        QSignalSpy published(&store, &LaneStore::layoutErrorChanged);
        QVERIFY(!store.readLayout());
        QCOMPARE(published.count(), 1);
        QVERIFY(store.layoutError().startsWith(QStringLiteral("Could not read layout.json (")));
        const QStringList aside = QDir(dir.path()).entryList({QStringLiteral("layout.unreadable-*.json")});
        QCOMPARE(aside.size(), 1);
        QCOMPARE(readAll(dir.filePath(aside.first())), content);
        QVERIFY(store.layoutError().contains(aside.first()));
        // The store has no lanes, so the fresh file decodes to an empty list, and the file set
        // aside must not change.
        store.saveNow();
        QVERIFY(LayoutRecord::decode(readAll(store.layoutPath())).lanes.isEmpty());
        QCOMPARE(readAll(dir.filePath(aside.first())), content);
    }

    void aSaveBeforeAnyReadKeepsAnUnreadableFile() {
        QTemporaryDir dir;
        FixtureLaneStore store(dir.path());
        store.attach(client_.get());
        {
            QFile file(store.layoutPath());
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("not json");
        }
        // Nothing has called readLayout, so the save itself has to find that the old file is
        // unreadable and set it aside before writing in its place.
        store.saveNow();
        QVERIFY(!store.layoutError().isEmpty());
        const QStringList aside = QDir(dir.path()).entryList({QStringLiteral("layout.unreadable-*.json")});
        QCOMPARE(aside.size(), 1);
        QCOMPARE(readAll(dir.filePath(aside.first())), QByteArray("not json"));
        QVERIFY(LayoutRecord::decode(readAll(store.layoutPath())).lanes.isEmpty());
    }

    void readingIsStrictWhereItMatters_data() {
        QTest::addColumn<QByteArray>("lane");
        // The number of lanes expected to remain. A lane with an unacceptable id is dropped on its
        // own, and the rest of the file still loads.
        QTest::addColumn<int>("lanes");
        QTest::newRow("plain") << laneJson() << 1;
        QTest::newRow("null optional keys") << laneJson(R"(,"branch":null,"pinned":null,"createdAt":null)") << 1;
        QTest::newRow("unknown keys") << laneJson(R"(,"later":{"a":[1]})") << 1;
        QTest::newRow("lower-case uuid") << QByteArray(laneJson()).replace("6B1F7C5A", "6b1f7c5a") << 1;
        // Once unescaped, the id reads ../../x. It is no UUID, so the lane is dropped and the
        // count is 0.
        QTest::newRow("id steering a path")
            << QByteArray(laneJson()).replace("6B1F7C5A-0D2E-4F3A-8B9C-0123456789AB", "..\\/..\\/x") << 0;
        // Moving one hyphen turns 6B1F7C5A-0D2E-4F3A into 6B1F7C5A0D2E--4F3A: the same characters
        // and length, but the groups are wrong, so checking the length alone would not catch it.
        QTest::newRow("id not a uuid") << QByteArray(laneJson()).replace("-0D2E", "0D2E-") << 0;
    }
    void readingIsStrictWhereItMatters() {
        QFETCH(QByteArray, lane);
        QFETCH(int, lanes);
        // The lanes come before the workspaces here, the reverse of the other samples, so reading
        // must not depend on the order of keys.
        const LayoutRecord record = LayoutRecord::decode(R"({"lanes":[)" + lane + R"(],"workspaces":["\/srv\/p"]})");
        QCOMPARE(record.workspaces, QStringList{QStringLiteral("/srv/p")});
        QVERIFY(!record.mode && !record.gridLayout);
        QCOMPARE(record.lanes.size(), lanes);
        // first() must not be called on an empty list, so the path is checked only where a lane is
        // expected.
        if (lanes) QCOMPARE(record.lanes.first().workspacePath, QStringLiteral("/srv/p"));
    }

    void restoredEngineIsABareProgramName_data() {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("restored");
        QTest::newRow("named engine") << "codex" << "codex";
        QTest::newRow("bare program") << "aider" << "aider";
        // A stored engine with a slash in it, absolute or relative, falls back to shell, as does
        // an empty one. A bare name such as aider passes through unchanged.
        QTest::newRow("absolute path") << "/tmp/evil" << "shell";
        QTest::newRow("relative path") << "bin/tool" << "shell";
        QTest::newRow("empty") << "" << "shell";
    }
    void restoredEngineIsABareProgramName() {
        QFETCH(QString, stored);
        QFETCH(QString, restored);
        LayoutRecord::LaneRecord lane;
        lane.engine = stored;
        // binaryName turns the restored engine back into a program name, so named engines and
        // other programs can be compared as plain text.
        QCOMPARE(binaryName(lane.restoredEngine()), restored);
    }
};

ORMIVA_TEST_GUILESS_MAIN(LayoutFileTest)
#include "layout_file_test.moc"
