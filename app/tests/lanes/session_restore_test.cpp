#include <QtTest>

#include "bridge/CoreProxies.h"
#include "chatpane/TranscriptExport.h"
#include "chatpane/TranscriptRows.h"
#include "coreclient/CoreClient.h"
#include "foundation/CommandBus.h"
#include "lanes/Lane.h"
#include "support/ChatLaneSupport.h"
#include "support/GitRepository.h"
#include "support/SavedLayout.h"
#include "support/StoreShell.h"
#include "support/TestRegistry.h"

using namespace chatlanes;

namespace {

// Stores `count` events for each chat of `ids`, written straight into the store: user messages
// and answers alternate, "message <chat>.<n>", the chat numbered by its place in `ids`.
std::optional<QString> storeAlternatingMessages(const QString& dataDir, const QStringList& ids, int count) {
    QString values;
    for (int chat = 0; chat < ids.size(); ++chat)
        values += QStringLiteral("%1('%2', %3)").arg(chat ? QStringLiteral(",") : QString(), ids[chat]).arg(chat);
    return storeshell::run(
        dataDir, QStringLiteral("WITH chats(key, chat) AS (VALUES %1), n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n "
                                "WHERE i < %2) INSERT INTO thread_events(persist_key, seq, json, ts) SELECT key, i, "
                                "CASE WHEN i % 2 = 0 THEN '{\"UserMessage\":{\"text\":\"message ' || chat || '.' || "
                                "i || '\"}}' ELSE '{\"MessageDelta\":{\"text\":\"message ' || chat || '.' || i || "
                                "'\"}}' END, 1700000000 + i FROM chats, n;")
                     .arg(values)
                     .arg(count - 1));
}

}  // namespace

// The session after a restart of the application: the saved lanes rebuilt over the same
// data folder, chats replayed and registered but not started.
class SessionRestoreTest : public QObject {
    Q_OBJECT

    ChatLaneSetup setup_;

    // Ends the store and the core as quitting does, then opens both again on the same data.
    void restart() {
        setup_.store.reset();
        setup_.core.client.reset();
        setup_.core.client = std::make_unique<CoreClient>(setup_.core.dataDir.path());
        setup_.core.client->setMCPServer(&setup_.server);
        setup_.store = setup_.makeStore();
    }

private slots:
    void initTestCase() { QVERIFY(setup_.open()); }
    void cleanupTestCase() { setup_.close(); }

    void theSessionComesBack() {
        const QString folder = setup_.core.workspace.path;
        const QString unopenable = folder + QStringLiteral("-gone");
        writeScript(folder, claudeAnswers({QStringLiteral("Hi.")}));
        LaneStore* store = setup_.store.get();
        Lane* chat = store->newBlankChat(setup_.core.workspace, Engine(Engine::claudeCode), ApprovalMode::acceptEdits,
                                         std::nullopt, QStringLiteral("sonnet"), std::nullopt, true);
        QVERIFY(chat);
        chat->thread()->setDraft(QStringLiteral("Say hi"));
        chat->thread()->send();
        QTRY_COMPARE_WITH_TIMEOUT(chat->thread()->turnCount(), 1, 30000);
        store->rename(*chat, QStringLiteral("Greeting"));
        const QString chatId = chat->id();
        store->saveNow();

        // Lanes the user had in other kinds, and a folder that will not open.
        LayoutRecord saved = savedlayout::read(store->layoutPath());
        QCOMPARE(saved.lanes.size(), 1);
        auto files =
            savedlayout::lane(QStringLiteral("files"), folder, QStringLiteral("files"), QStringLiteral("Mine"));
        files.groupId = QStringLiteral("G1");
        auto lost =
            savedlayout::lane(QStringLiteral("files"), unopenable, QStringLiteral("files"), QStringLiteral("Lost"));
        lost.groupId = QStringLiteral("G1");
        auto gemini =
            savedlayout::lane(QStringLiteral("terminal"), folder, QStringLiteral("gemini"), QStringLiteral("Gemini"));
        gemini.resume = true;
        auto odd =
            savedlayout::lane(QStringLiteral("widget"), folder, QStringLiteral("shell"), QStringLiteral("Shell"));
        odd.resume = true;
        auto browser =
            savedlayout::lane(QStringLiteral("browser"), folder, QStringLiteral("browser"), QStringLiteral("Docs"));
        browser.titleLocked = true;
        saved.lanes << files << lost << gemini << odd << browser;
        saved.workspaces.append(unopenable);
        saved.mode = QStringLiteral("Chat");
        saved.gridLayout = QStringLiteral("columns");
        QVERIFY(savedlayout::write(store->layoutPath(), saved));
        const QByteArray written = [&] {
            QFile file(store->layoutPath());
            return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        }();

        // The listener is not up yet when the session comes back.
        setup_.server.ready = false;
        restart();
        store = setup_.store.get();
        QStringList errors;
        QObject::connect(setup_.core.client.get(), &CoreClient::lastErrorChanged, store, [&] {
            if (const auto error = setup_.core.client->lastError()) errors.append(*error);
        });
        store->restore({});
        QVERIFY(store->restoring());
        // A save asked for before every folder has answered writes nothing.
        store->saveNow();
        QFile file(store->layoutPath());
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), written);
        file.close();

        QTRY_VERIFY_WITH_TIMEOUT(!store->restoring(), 30000);
        QCOMPARE(store->mode(), LaneStore::AppMode::chat);
        QCOMPARE(store->gridLayout(), LaneStore::GridLayout::columns);
        QCOMPARE(store->selectedWorkspaceId(), std::optional<QString>(setup_.core.client->workspaces().first().id));
        QVERIFY(!store->focusedLaneId());
        // Shown once: the chat waiting for the listener. The folder that is gone waits as missing,
        // without an error of the core's.
        QCOMPARE(errors.count(QStringLiteral("Ormiva tools could not start: Ormiva MCP listener is not ready.")), 1);
        QCOMPARE(errors.size(), 1);
        QCOMPARE(store->missingWorkspaces(), QStringList{unopenable});
        QCOMPARE(store->heldChatCount(), 1);
        QCOMPARE(store->lane(chatId), nullptr);

        Lane* mine = store->lane(files.id);
        QVERIFY(mine);
        QCOMPARE(mine->title(), QStringLiteral("Files"));
        QVERIFY(!mine->groupId());  // its group's other lane did not come back
        QCOMPARE(store->lane(browser.id)->title(), QStringLiteral("Docs"));
        QCOMPARE(store->lane(browser.id)->browser()->currentURL(), QStringLiteral("http://127.0.0.1:3000"));
        const auto terminal = store->lane(gemini.id)->terminal();
        QCOMPARE(terminal->args, (QStringList{"--resume", "latest"}));
        QVERIFY(terminal->hadInput);
        QVERIFY(terminal->isResumeAttempt);
        QCOMPARE(store->lane(odd.id)->kind(), Lane::Kind::terminal);
        QVERIFY(store->lane(odd.id)->terminal()->args.isEmpty());
        QVERIFY(!store->lane(odd.id)->terminal()->engine);

        // The finishing pass's save keeps what could not come back yet: the folder, its
        // lane and the chat that waits for its endpoint.
        QTRY_VERIFY_WITH_TIMEOUT(savedlayout::read(store->layoutPath()).workspaces.contains(unopenable), 30000);
        const LayoutRecord after = savedlayout::read(store->layoutPath());
        QStringList ids;
        for (const auto& lane : after.lanes) ids.append(lane.id);
        QVERIFY(ids.contains(lost.id));
        QVERIFY(ids.contains(chatId));
        QVERIFY(ids.contains(files.id));

        // Once the listener is up, the chat comes back, not started, with its transcript once shown.
        setup_.server.ready = true;
        QTRY_VERIFY_WITH_TIMEOUT(store->lane(chatId), 30000);
        Lane* restored = store->lane(chatId);
        const std::shared_ptr<ThreadState> state = restored->thread();
        TranscriptRows shown;
        shown.setState(state.get());
        QTRY_VERIFY_WITH_TIMEOUT(!state->historyDeferred(), 30000);
        QCOMPARE(restored->title(), QStringLiteral("Greeting"));
        QVERIFY(restored->titleLocked());
        QCOMPARE(restored->model(), std::optional<QString>(QStringLiteral("sonnet")));
        QCOMPARE(state->mode(), ApprovalMode::acceptEdits);
        QCOMPARE(transcriptShape(*state), (QStringList{"user:Say hi", "assistant:Hi."}));
        QCOMPARE(state->process().kind, ThreadState::ProcessState::dormant);
        QVERIFY(setup_.core.client->threads().contains(state->id()));
        QVERIFY(state->config().resumeId);
        QCOMPARE(state->config().mcpHttpEndpoints, QStringList{QStringLiteral("http://127.0.0.1:9/mcp/") + chatId});
        QCOMPARE(store->heldChatCount(), 0);
    }

    // A returning user with 100 chats of 10,000 stored messages: the window is back without
    // reading any of them; a chat shown reads its own off the main thread and applies it in
    // slices, with turns of the event loop between them; the others stay unread. A live event
    // or a hand-off reaching a chat not shown yet comes after its whole history.
    void manyLongChatsComeBackWithoutReadingThem() {
        const QString folder = setup_.core.workspace.path;
        QStringList titles;
        for (int chat = 0; chat < 100; ++chat) titles.append(QStringLiteral("Chat %1").arg(chat));
        LayoutRecord saved = savedlayout::chats(folder, titles);
        QStringList ids;
        for (const LayoutRecord::LaneRecord& lane : saved.lanes) ids.append(lane.id);
        QVERIFY(storeAlternatingMessages(setup_.core.dataDir.path(), ids, 10000));
        QCOMPARE(setup_.core.client->core()->threadHistory(ids[1]).size(), 10000);

        // And a chat that has stored nothing yet.
        saved.lanes.append(
            savedlayout::lane(QStringLiteral("thread"), folder, QStringLiteral("claude"), QStringLiteral("Empty")));
        const QString empty = saved.lanes.last().id;
        setup_.store->saveNow();
        restart();
        LaneStore* store = setup_.store.get();
        QVERIFY(savedlayout::write(store->layoutPath(), saved));
        store->restore({});
        QTRY_VERIFY_WITH_TIMEOUT(!store->restoring(), 30000);
        for (const QString& id : ids) {
            QVERIFY(store->lane(id));
            QVERIFY(store->lane(id)->thread()->items().isEmpty());
            QVERIFY(store->lane(id)->thread()->historyDeferred());
        }

        // Shown: read off the main thread, so nothing is there when it is shown, then applied
        // over several turns of the event loop.
        const std::shared_ptr<ThreadState> shown = store->lane(ids[0])->thread();
        QList<qsizetype> seenBetweenTurns;
        QTimer sampler;
        sampler.setInterval(0);
        QObject::connect(&sampler, &QTimer::timeout, [&] { seenBetweenTurns.append(shown->items().size()); });
        sampler.start();
        TranscriptRows rows;
        rows.setState(shown.get());
        QVERIFY(shown->items().isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(!shown->historyDeferred(), 120000);
        sampler.stop();
        QCOMPARE(shown->items().size(), 10000);
        QCOMPARE(shown->items().first().text, QStringLiteral("message 0.0"));
        QCOMPARE(shown->items().last().text, QStringLiteral("message 0.9999"));
        const qsizetype partly = std::count_if(seenBetweenTurns.begin(), seenBetweenTurns.end(),
                                               [](qsizetype size) { return size > 0 && size < 10000; });
        QVERIFY2(partly >= 2,
                 qPrintable(QStringLiteral("%1 turns of the event loop saw part of the transcript").arg(partly)));
        QCOMPARE(rows.rowCount() > 0, true);
        for (int chat = 1; chat < ids.size(); ++chat) QVERIFY(store->lane(ids[chat])->thread()->items().isEmpty());

        TranscriptRows emptyRows;
        emptyRows.setState(store->lane(empty)->thread().get());
        QTRY_VERIFY_WITH_TIMEOUT(!store->lane(empty)->thread()->historyDeferred(), 30000);
        QVERIFY(store->lane(empty)->thread()->items().isEmpty());

        // Not shown, then a live event: it comes after the stored history, read off the main thread.
        const std::shared_ptr<ThreadState> live = store->lane(ids[1])->thread();
        live->apply(QList<ThreadEvent>{ThreadEvent(ThreadEvent::userMessage{QStringLiteral("live")})});
        QVERIFY(live->items().isEmpty());
        QTRY_COMPARE_WITH_TIMEOUT(live->items().size(), 10001, 120000);
        QCOMPARE(live->items().first().text, QStringLiteral("message 1.0"));
        QCOMPARE(live->items().last().text, QStringLiteral("live"));
        QVERIFY(!live->historyDeferred());
        for (int chat = 2; chat < ids.size(); ++chat) QVERIFY(store->lane(ids[chat])->thread()->items().isEmpty());

        for (const QString& id : ids + QStringList{empty}) store->remove(*store->lane(id));
    }

    // Each road that needs a chat's whole conversation, taken on a long chat not shown since the
    // restore (a live event already waiting): the stored history is read off the main thread and
    // applied in slices, the event after it, and the road then finds the transcript whole and in order.
    void everyRoadFindsALongChatWholeBeforeItIsShown() {
        qputenv("QV_ENGINE_BINARY_CODEX", QByteArray::fromStdString(KELVARAN_FIXTURES_DIR + "/codex_app_server.py"));
        // A core of its own, whose runtime folder goes with it: the next cases run on the shared one.
        const auto runtime = qScopeGuard([folder = qgetenv("XDG_RUNTIME_DIR")] { qputenv("XDG_RUNTIME_DIR", folder); });
        QTemporaryDir repository;
        QVERIFY(makeScriptedRepository(repository.path()));
        ChatLaneSetup fresh;
        QVERIFY(fresh.open(repository.path()));
        const QString folder = fresh.core.workspace.path;
        constexpr int stored = 20000;
        const Engine codex(Engine::codex);
        const Engine claude(Engine::claudeCode);
        QTemporaryDir exports;
        const QString exported = exports.filePath(QStringLiteral("long.md"));

        struct Road {
            const char* name;
            // Starts the road on the chat and gives what says it ended.
            std::function<std::function<bool()>(LaneStore&, Lane&)> take;
            // What the road made of the conversation, besides the chat's own transcript.
            std::function<QString(LaneStore&, Lane&)> carried;
        };
        std::optional<Lane*> handedOff;
        const QList<Road> roads{
            {"engine switch",
             [&](LaneStore& store, Lane& lane) {
                 writeScript(folder, codexStarts());
                 store.restartThread(lane, codex, std::nullopt, std::nullopt, std::nullopt);
                 return std::function<bool()>([&lane, codex] { return lane.engine() == codex; });
             },
             [](LaneStore&, Lane& lane) { return lane.thread()->config().systemPrompt.value_or(QString()); }},
            {"worktree move",
             [&](LaneStore& store, Lane& lane) {
                 writeScript(folder, claudeAnswers({}));
                 auto moved = std::make_shared<bool>(false);
                 store.moveToWorktree(lane, QStringLiteral("Long chat"),
                                      [moved](const std::shared_ptr<ThreadState>&) { *moved = true; });
                 return std::function<bool()>([moved] { return *moved; });
             },
             [](LaneStore&, Lane& lane) { return lane.worktreePath().value_or(QString()); }},
            {"export",
             [&](LaneStore&, Lane& lane) {
                 TranscriptExport::save(lane, exported);
                 return std::function<bool()>([&] { return QFile::exists(exported); });
             },
             [&](LaneStore&, Lane&) {
                 QFile file(exported);
                 return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
             }},
            {"hand-off",
             [&](LaneStore& store, Lane& lane) {
                 writeScript(folder, codexStarts());
                 store.handoff(lane, codex, Handoff::Kind::continue_, [&](Lane* opened) { handedOff = opened; });
                 return std::function<bool()>([&] { return handedOff.has_value(); });
             },
             [&](LaneStore&, Lane&) {
                 const std::shared_ptr<ThreadState> chat = handedOff && *handedOff ? (*handedOff)->thread() : nullptr;
                 return chat && !chat->items().isEmpty() ? chat->items().first().text : QString();
             }},
        };

        QStringList names;
        for (const Road& road : roads) names.append(QString::fromLatin1(road.name));
        const LayoutRecord saved = savedlayout::chats(folder, names);
        QStringList ids;
        for (const LayoutRecord::LaneRecord& lane : saved.lanes) ids.append(lane.id);
        fresh.store.reset();
        QVERIFY(storeAlternatingMessages(fresh.core.dataDir.path(), ids, stored));
        fresh.store = fresh.makeStore();
        LaneStore* store = fresh.store.get();
        QVERIFY(savedlayout::write(store->layoutPath(), saved));
        store->restore({});
        QTRY_VERIFY_WITH_TIMEOUT(!store->restoring(), 30000);

        for (int chat = 0; chat < roads.size(); ++chat) {
            const Road& road = roads[chat];
            Lane* lane = store->lane(ids[chat]);
            QVERIFY2(lane && lane->thread()->historyDeferred(), road.name);
            lane->thread()->apply(QList<ThreadEvent>{ThreadEvent(ThreadEvent::userMessage{QStringLiteral("live")})});
            const std::function<bool()> ended = road.take(*store, *lane);
            QTRY_VERIFY2_WITH_TIMEOUT(ended(), road.name, 120000);

            const QList<ThreadState::Item> items = store->lane(ids[chat])->thread()->items();
            QVERIFY2(items.size() >= stored + 1, road.name);
            for (int at = 0; at < stored; ++at)
                if (items[at].text != QStringLiteral("message %1.%2").arg(chat).arg(at))
                    QFAIL(qPrintable(QStringLiteral("%1: item %2 is \"%3\"")
                                         .arg(QString::fromLatin1(road.name))
                                         .arg(at)
                                         .arg(items[at].text)));
            QCOMPARE(items[stored].text, QStringLiteral("live"));
            // What the road made holds the latest of the conversation.
            const QString latest = QLatin1String(road.name) == QLatin1String("worktree move")
                                       ? QStringLiteral("/")
                                       : QStringLiteral("message %1.%2").arg(chat).arg(stored - 1);
            QTRY_VERIFY2_WITH_TIMEOUT(road.carried(*store, *store->lane(ids[chat])).contains(latest), road.name, 30000);
        }
        fresh.close();
    }

    // A saved workspace whose folder is gone keeps its lanes, chats' stored history included,
    // until the user removes it: then the folder, its lanes and that history go.
    void aFolderThatIsGoneWaitsUntilRemoved() {
        // A session of its own: no layout, no workspace.
        QFile::remove(setup_.store->layoutPath());
        restart();
        QTemporaryDir base;
        const QString folder = base.filePath(QStringLiteral("project"));
        QVERIFY(QDir().mkpath(folder));
        writeScript(folder, claudeAnswers({QStringLiteral("Hi.")}));
        const std::optional<WorkspaceInfo> opened = openWorkspaceNow(*setup_.core.client, folder);
        QVERIFY(opened);
        LaneStore* store = setup_.store.get();
        Lane* chat = store->newBlankChat(*opened, Engine(Engine::claudeCode), ApprovalMode::supervised, std::nullopt,
                                         std::nullopt, std::nullopt, false);
        QVERIFY2(chat, qPrintable(setup_.core.client->lastError().value_or(QString())));
        chat->thread()->setDraft(QStringLiteral("Say hi"));
        chat->thread()->send();
        QTRY_COMPARE_WITH_TIMEOUT(chat->thread()->turnCount(), 1, 30000);
        const QString chatId = chat->id();
        store->saveNow();

        restart();
        QVERIFY(QDir(folder).removeRecursively());
        store = setup_.store.get();
        QStringList errors;
        QObject::connect(setup_.core.client.get(), &CoreClient::lastErrorChanged, store, [&] {
            if (const auto error = setup_.core.client->lastError()) errors.append(*error);
        });
        QSignalSpy missing(store, &LaneStore::missingWorkspacesChanged);
        store->restore({});
        QTRY_VERIFY_WITH_TIMEOUT(!store->restoring(), 30000);
        QCOMPARE(errors, QStringList());
        QCOMPARE(store->missingWorkspaces(), QStringList{folder});
        QCOMPARE(missing.size(), 1);
        QCOMPARE(store->missingWorkspaceLanes(folder).size(), 1);
        QVERIFY(!store->lane(chatId));
        store->saveNow();
        QVERIFY(savedlayout::read(store->layoutPath()).workspaces.contains(folder));
        QVERIFY(!setup_.core.client->core()->threadHistory(chatId).isEmpty());

        QSignalSpy removed(&CommandBus::shared(), &CommandBus::posted);
        store->forgetMissingWorkspace(folder);
        QVERIFY(store->missingWorkspaces().isEmpty());
        QCOMPARE(missing.size(), 2);
        QVERIFY(removed.contains(QVariantList{QString::fromLatin1(CommandBus::laneRemoved), chatId}));
        store->saveNow();
        const LayoutRecord saved = savedlayout::read(store->layoutPath());
        QVERIFY(!saved.workspaces.contains(folder));
        QVERIFY(std::none_of(saved.lanes.begin(), saved.lanes.end(),
                             [&](const LayoutRecord::LaneRecord& lane) { return lane.id == chatId; }));
        QVERIFY(setup_.core.client->core()->threadHistory(chatId).isEmpty());
    }
    // A chat whose stored history runs over a damaged page says so when it is shown, never
    // showing as an empty chat a user could take for all of it and delete; another chat of the
    // same file still reads whole.
    void aChatWhoseHistoryCannotBeReadSaysSo() {
        // A store of its own: the page damaged holds this chat's rows and nothing the other
        // cases left behind.
        ChatLaneSetup fresh;
        QVERIFY(fresh.open());
        const QString folder = fresh.core.workspace.path;
        const LayoutRecord saved = savedlayout::chats(folder, {QStringLiteral("Damaged"), QStringLiteral("Whole")});
        const QString damaged = saved.lanes[0].id;
        const QString whole = saved.lanes[1].id;
        const QString dataDir = fresh.core.dataDir.path();
        const auto sqlite = [&dataDir](const QString& statements) {
            return storeshell::run(dataDir, statements).value_or(QString());
        };
        const auto fill = [](const QString& key) {
            return QStringLiteral("WITH n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 1999) INSERT INTO "
                                  "thread_events(persist_key, seq, json, ts) SELECT '%1', i, '{\"UserMessage\":"
                                  "{\"text\":\"message ' || i || '\"}}', 1700000000 + i FROM n; PRAGMA "
                                  "wal_checkpoint(TRUNCATE);")
                .arg(key);
        };
        fresh.store.reset();
        fresh.core.client.reset();
        bool counted = false;
        const long before = sqlite(QStringLiteral("PRAGMA page_count;")).toLong(&counted);
        QVERIFY(counted);
        QVERIFY(!sqlite(fill(damaged)).isEmpty());
        // A page amid the ones the damaged chat's rows took.
        const long page = (before + sqlite(QStringLiteral("PRAGMA page_count;")).toLong(&counted)) / 2;
        QVERIFY(counted && page > before);
        QVERIFY(!sqlite(fill(whole)).isEmpty());
        {
            QFile store(fresh.core.dataDir.filePath(QStringLiteral("kelvaran.sqlite")));
            QVERIFY(store.open(QIODevice::ReadWrite));
            QVERIFY(store.seek((page - 1) * 4096));
            QCOMPARE(store.write(QByteArray(4096, '\xff')), 4096);
        }
        fresh.core.client = std::make_unique<CoreClient>(fresh.core.dataDir.path());
        fresh.core.client->setMCPServer(&fresh.server);
        fresh.store = fresh.makeStore();
        LaneStore* store = fresh.store.get();
        QVERIFY(savedlayout::write(store->layoutPath(), saved));
        store->restore({});
        QTRY_VERIFY_WITH_TIMEOUT(!store->restoring(), 30000);

        for (const QString& id : {damaged, whole}) {
            TranscriptRows rows;
            rows.setState(store->lane(id)->thread().get());
            QTRY_VERIFY_WITH_TIMEOUT(!store->lane(id)->thread()->historyDeferred(), 120000);
        }
        const QList<ThreadState::Item> shown = store->lane(damaged)->thread()->items();
        QCOMPARE(shown.size(), 1);
        QCOMPARE(shown.first().kind, ThreadState::Item::note);
        QVERIFY2(shown.first().text.startsWith(QStringLiteral("This chat's history could not be read: ")),
                 qPrintable(shown.first().text));
        QCOMPARE(store->lane(whole)->thread()->items().size(), 2000);

        fresh.close();
    }
};

ORMIVA_TEST_GUILESS_MAIN(SessionRestoreTest)
#include "session_restore_test.moc"
