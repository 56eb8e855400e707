/*
 * Fills a UsageTableModel twice and checks which signals the second fill sends. A data row gives
 * the names before and after with the expected number of rows inserted and removed, and whether
 * rows kept in place changed. Two helpers turn names into two-column rows and read them back
 * through the model's roles.
 */
#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QtTest>

#include "support/TestRegistry.h"
#include "usagepage/UsageTableModel.h"

namespace {

// The second column is the length of the name, so it changes with the name and shows that later
// columns follow too.
QList<QVariantList> rows(const QStringList& names) {
    QList<QVariantList> made;
    for (const QString& name : names) made.append({name, name.size()});
    return made;
}

// Qt::UserRole is the first column; the following columns take the roles after it.
QStringList names(const UsageTableModel& model) {
    QStringList read;
    for (int row = 0; row < model.rowCount(); ++row) read.append(model.index(row).data(Qt::UserRole).toString());
    return read;
}

}  // namespace

// A table's rows replaced by each load: changed in place, added or dropped at the end, never reset,
// so the rows a user looks at stay put.
class UsageTableModelTest : public QObject {
    Q_OBJECT

private slots:
    void newRowsChangeInPlace_data() {
        QTest::addColumn<QStringList>("before");
        QTest::addColumn<QStringList>("after");
        QTest::addColumn<int>("inserted");
        QTest::addColumn<int>("removed");
        QTest::addColumn<bool>("changed");
        QTest::newRow("first rows") << QStringList{} << QStringList{"claude", "codex"} << 2 << 0 << false;
        // Rows are compared by position, not by name: row 0 turns from claude into codex, and
        // claude and gemini are added as rows 1 and 2.
        QTest::newRow("more rows") << QStringList{"claude"} << QStringList{"codex", "claude", "gemini"} << 2 << 0
                                   << true;
        // Row 0 is rewritten to gemini and the last two rows go, though gemini itself was the
        // last.
        QTest::newRow("fewer rows") << QStringList{"claude", "codex", "gemini"} << QStringList{"gemini"} << 0 << 2
                                    << true;
        QTest::newRow("no rows left") << QStringList{"claude", "codex"} << QStringList{} << 0 << 2 << false;
        QTest::newRow("the same rows") << QStringList{"claude", "codex"} << QStringList{"claude", "codex"} << 0 << 0
                                       << false;
    }
    void newRowsChangeInPlace() {
        QFETCH(QStringList, before);
        QFETCH(QStringList, after);
        QFETCH(int, inserted);
        QFETCH(int, removed);
        QFETCH(bool, changed);
        UsageTableModel model({"engine", "length"});
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        // The first fill comes before the spies, so its signals are not counted.
        model.setRows(rows(before));
        QSignalSpy inserts(&model, &QAbstractItemModel::rowsInserted);
        QSignalSpy removals(&model, &QAbstractItemModel::rowsRemoved);
        QSignalSpy changes(&model, &QAbstractItemModel::dataChanged);
        QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
        model.setRows(rows(after));
        QCOMPARE(names(model), after);
        // The signal carries parent, first and last, so last - first + 1 is the number of rows.
        // Just the first signal is read: the rows must come in one range.
        QCOMPARE(inserts.isEmpty() ? 0 : inserts[0][2].toInt() - inserts[0][1].toInt() + 1, inserted);
        QCOMPARE(removals.isEmpty() ? 0 : removals[0][2].toInt() - removals[0][1].toInt() + 1, removed);
        QCOMPARE(!changes.isEmpty(), changed);
        QVERIFY(resets.isEmpty());
        QCOMPARE(model.roleNames().value(Qt::UserRole + 1), QByteArray("length"));
        if (!after.isEmpty()) QCOMPARE(model.index(0).data(Qt::UserRole + 1).toInt(), after[0].size());
    }
};

ORMIVA_TEST_GUILESS_MAIN(UsageTableModelTest)
#include "usage_table_model_test.moc"
