#include <QtTest>

#include "foundation/QVTrace.h"
#include "panes/TerminalBudget.h"
#include "panes/TerminalPaneModel.h"
#include "support/TestRegistry.h"

// The terminal budget sampler with tracing to standard error on: one line per live terminal,
// ordered by model id, the timer only while a terminal is registered.
class TerminalBudgetTest : public QObject {
    Q_OBJECT

public:
    TerminalBudgetTest() { qputenv("QV_TRACE", "1"); }

private slots:
    void initTestCase() { QVERIFY(QVTrace::stderrEnabled()); }

    void samplesEveryLiveTerminal() {
        TerminalBudget& budget = TerminalBudget::shared();
        auto first = std::make_unique<TerminalPaneModel>(WorkspaceInfo{}, std::nullopt, std::nullopt, QStringList());
        TerminalPaneModel second(WorkspaceInfo{}, std::nullopt, std::nullopt, QStringList());
        first->laneID = u"AAAAAAAA-1111"_qs;
        second.laneID = u"BBBBBBBB-2222"_qs;
        budget.registerModel(*first);
        budget.registerModel(second);
        QVERIFY(budget.timerRunning());
        second.budgetFeeds = 10;
        second.budgetBytes = 4096;
        // A second registration keeps the entry and its baseline.
        budget.registerModel(second);
        QCOMPARE(budget.entries().value(second.id).feeds, 0);

        const QStringList parts = budget.sample().split(u" | "_qs);
        QCOMPARE(parts.size(), 2);
        const bool firstIsFirst = first->id < second.id;
        const QString ofFirst = parts.at(firstIsFirst ? 0 : 1);
        const QString ofSecond = parts.at(firstIsFirst ? 1 : 0);
        QVERIFY2(QRegularExpression(
                     u"^lane=AAAAAAAA presentation=hidden draws/s=0\\.0 feeds/s=0\\.0 fedKB/s=0\\.0 pending=0B$"_qs)
                     .match(ofFirst)
                     .hasMatch(),
                 qPrintable(ofFirst));
        QVERIFY2(ofSecond.startsWith(u"lane=BBBBBBBB presentation=hidden draws/s=0.0 feeds/s="_qs),
                 qPrintable(ofSecond));
        QVERIFY(!ofSecond.contains(u"feeds/s=0.0 "_qs));
        QCOMPARE(budget.entries().value(second.id).feeds, 10);

        // A model released without kill() leaves at the next sample.
        first.reset();
        QCOMPARE(budget.sample().split(u" | "_qs).size(), 1);
        QCOMPARE(budget.entries().size(), 1);
        second.kill();
        QVERIFY(budget.entries().isEmpty());
        QVERIFY(!budget.timerRunning());
        QCOMPARE(budget.sample(), QString());
    }
};

ORMIVA_TEST_MAIN(TerminalBudgetTest)
#include "terminal_budget_test.moc"
