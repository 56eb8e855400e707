#include <QFile>
#include <QSignalSpy>
#include <QtTest>

#include "agents/AgentStore.h"
#include "coreclient/CoreClient.h"
#include "foundation/AppSettings.h"
#include "lanes/Lane.h"
#include "support/ChatLaneSupport.h"
#include "support/ManualClock.h"
#include "support/TestRegistry.h"
#include "usagepage/UsagePage.h"
#include "usagepage/UsageStore.h"

using namespace chatlanes;

namespace {

QString cardValue(const UsagePage& page, const QString& title) {
    for (const QVariant& card : page.cards())
        if (card.toMap().value(QStringLiteral("title")).toString() == title)
            return card.toMap().value(QStringLiteral("value")).toString();
    return QStringLiteral("(no card)");
}

}  // namespace

// The usage page's state over the real core and its SQLite store, with chats of the scripted
// Claude engine completing turns.
class UsagePageTest : public QObject {
    Q_OBJECT

    ChatLaneSetup setup_;
    Lane* chat_ = nullptr;

    QString dataDir() const { return setup_.core.dataDir.path(); }
    std::unique_ptr<UsagePage> makePage(Clock& clock = Clock::system()) {
        auto page = std::make_unique<UsagePage>(clock);
        page->setClient(setup_.core.client.get());
        page->setStore(setup_.store.get());
        return page;
    }
    // Runs `change` and waits for the page's next answer.
    static bool answered(UsagePage& page, const std::function<void()>& change) {
        QSignalSpy loaded(&page, &UsagePage::loaded);
        change();
        return loaded.wait(30000);
    }
    // Sends a prompt to the test's chat and waits for the turn to complete.
    bool completeTurn(const QString& prompt) {
        const int before = chat_->thread()->turnCount();
        chat_->thread()->setDraft(prompt);
        chat_->thread()->send();
        return QTest::qWaitFor([&] { return chat_->thread()->turnCount() == before + 1; }, 30000);
    }

private slots:
    void initTestCase() {
        QVERIFY(setup_.open());
        writeScript(setup_.core.workspace.path,
                    claudeAnswers({QStringLiteral("One."), QStringLiteral("Two."), QStringLiteral("Three.")}));
        chat_ = setup_.store->newBlankChat(setup_.core.workspace, Engine(Engine::claudeCode), ApprovalMode::supervised,
                                           std::nullopt, std::nullopt, std::nullopt, true);
        QVERIFY(chat_);
    }
    void cleanupTestCase() { setup_.close(); }

    // Loaded when asked (the view asks as it appears), again when a chat completes a turn while
    // the page lives and when the period changes; a row finds its chat by its persist key.
    void loadsOnTurnsAndPeriods() {
        auto page = makePage();
        QSignalSpy loaded(page.get(), &UsagePage::loaded);
        QVERIFY(answered(*page, [&] { page->load(); }));
        QCOMPARE(loaded.size(), 1);
        QVERIFY(!page->hasRows());
        QCOMPARE(cardValue(*page, QStringLiteral("Turns")), QStringLiteral("0"));
        QCOMPARE(cardValue(*page, QStringLiteral("Agent time")), QStringLiteral("0s"));
        QCOMPARE(cardValue(*page, QStringLiteral("≈ API value")), QStringLiteral("$0"));
        QCOMPARE(page->byEngine()->rowCount(), 0);

        QVERIFY(completeTurn(QStringLiteral("first")));
        QTRY_COMPARE_WITH_TIMEOUT(page->summary().totals().turns, 1, 30000);
        QVERIFY(loaded.size() >= 2);
        QCOMPARE(cardValue(*page, QStringLiteral("Turns")), QStringLiteral("1"));
        QCOMPARE(cardValue(*page, QStringLiteral("Tokens in")), QStringLiteral("1"));
        const UsageRow row = page->summary().rows().constFirst();
        QCOMPARE(row.engine, QStringLiteral("claude"));
        QCOMPARE(row.persistKey, std::optional<QString>(chat_->id()));
        QCOMPARE(page->lanesByKey().value(*row.persistKey), chat_);
        QCOMPARE(page->byEngine()->rowCount(), 1);
        QCOMPARE(page->byEngine()->rows().constFirst().mid(0, 4),
                 (QVariantList{QStringLiteral("claude"), QStringLiteral("Claude Code"), QStringLiteral("brand:claude"),
                               QStringLiteral("1")}));

        const qsizetype before = loaded.size();
        QVERIFY(answered(*page, [&] { page->setRange(QStringLiteral("1")); }));
        QCOMPARE(loaded.size(), before + 1);
        QCOMPARE(page->periodLabel(), QStringLiteral("today"));
        QCOMPARE(page->summary().totals().turns, 1);
        // The same period asks nothing: the answer of the next period is the only one to come.
        page->setRange(QStringLiteral("1"));
        QVERIFY(answered(*page, [&] { page->setRange(QStringLiteral("30")); }));
        QCOMPARE(loaded.size(), before + 2);
        QCOMPARE(page->chart().value(QStringLiteral("labels")).toStringList().size(), 30);
    }

    // A failed query keeps the rows on show and tells why, until a load succeeds again.
    void aFailedQueryKeepsTheRowsAndShowsTheError() {
        auto page = makePage();
        QVERIFY(answered(*page, [&] { page->load(); }));
        const std::int64_t turns = page->summary().totals().turns;
        QVERIFY(turns >= 1);
        QVERIFY(page->error().isEmpty());

        QVERIFY(usagestore::renameTable(dataDir(), "usage", "usage_away"));
        QVERIFY(answered(*page, [&] { page->load(); }));
        QVERIFY2(page->error().contains(QStringLiteral("no such table: usage")), qPrintable(page->error()));
        QCOMPARE(page->summary().totals().turns, turns);
        QCOMPARE(cardValue(*page, QStringLiteral("Turns")), QString::number(turns));
        QCOMPARE(page->byEngine()->rowCount(), 1);

        QVERIFY(usagestore::renameTable(dataDir(), "usage_away", "usage"));
        QVERIFY(completeTurn(QStringLiteral("second")));
        QTRY_COMPARE_WITH_TIMEOUT(page->summary().totals().turns, turns + 1, 30000);
        QVERIFY(page->error().isEmpty());
    }

    // An open page loads again when the local day changes, so "Today" starts empty.
    void reloadsWhenTheDayChanges() {
        ManualClock clock(QDateTime::currentDateTime());
        auto page = makePage(clock);
        QVERIFY(answered(*page, [&] { page->setRange(QStringLiteral("1")); }));
        QVERIFY(page->summary().totals().turns >= 1);
        QSignalSpy loaded(page.get(), &UsagePage::loaded);

        const QDateTime midnight = clock.now().toLocalTime().date().addDays(1).startOfDay();
        // A second early nothing is asked: its answer would come first and still count today's turns.
        clock.advance(std::chrono::milliseconds(clock.now().msecsTo(midnight) - 1000));
        clock.advance(std::chrono::seconds(1));
        QVERIFY(loaded.wait(30000));
        QCOMPARE(loaded.size(), 1);
        QCOMPARE(page->summary().totals().turns, 0);
        QCOMPARE(page->chart().value(QStringLiteral("labels")).toStringList(),
                 QStringList{QLocale(QLocale::English).toString(midnight.date(), QStringLiteral("MMM d"))});
        // And again at the next midnight.
        clock.advance(std::chrono::milliseconds(clock.now().msecsTo(midnight.date().addDays(1).startOfDay())));
        QVERIFY(loaded.wait(30000));
        QCOMPARE(loaded.size(), 2);
    }

    // Opening an agent selects it, shows agent mode, closes the page and saves the layout.
    void openAgentLeavesForTheAgent() {
        AgentStore agents(dataDir());
        Agent ada;
        ada.id = QStringLiteral("ada");
        ada.name = QStringLiteral("Ada");
        ada.engine = QStringLiteral("claude");
        agents.add(ada);
        agents.setSelectedAgentId(std::nullopt);
        AppSettings settings(dataDir());
        settings.setProperty("showUsage", true);
        setup_.store->setMode(LaneStore::AppMode::chat);
        setup_.store->saveNow();
        QFile::remove(setup_.store->layoutPath());

        auto page = makePage();
        page->setAgents(&agents);
        page->setSettings(&settings);
        page->openAgent(QStringLiteral("ada"));
        QCOMPARE(agents.selectedAgentId(), std::optional<QString>(QStringLiteral("ada")));
        QCOMPARE(setup_.store->mode(), LaneStore::AppMode::agent);
        QCOMPARE(settings.property("showUsage").toBool(), false);
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(setup_.store->layoutPath()), 30000);
        QFile layout(setup_.store->layoutPath());
        QVERIFY(layout.open(QIODevice::ReadOnly));
        QVERIFY(layout.readAll().contains("\"Agent\""));
    }
};

ORMIVA_TEST_MAIN(UsagePageTest)
#include "usage_page_test.moc"
