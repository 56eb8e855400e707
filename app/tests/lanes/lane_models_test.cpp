/*
 * Drives a store through adding, grouping, renaming, moving, pinning, archiving and removing lanes
 * while model testers watch its two list models. The lanes model lists the lanes of all workspaces
 * in store order; the slots model shows the selected workspace, with a group of lanes folded into
 * one slot. The steps build on each other, so each expected list depends on the steps before it.
 */
#include <QAbstractItemModelTester>
#include <QtTest>

#include "lanes/LaneListModel.h"
#include "support/LaneStoreFixture.h"
#include "support/TestRegistry.h"

// The store's list models change in place, as rows inserted, moved, removed and
// changed, and stay consistent while lanes come, go and regroup.
class LaneModelsTest : public QObject {
    Q_OBJECT

    const WorkspaceInfo w1_{QStringLiteral("W1"), QStringLiteral("/srv/w1"), QStringLiteral("w1"), {}};
    const WorkspaceInfo w2_{QStringLiteral("W2"), QStringLiteral("/srv/w2"), QStringLiteral("w2"), {}};

    // Reads one role from top to bottom as text, so that a model's content and order can be
    // compared in one go.
    static QStringList column(const QAbstractItemModel& model, int role) {
        QStringList values;
        for (int row = 0; row < model.rowCount(); ++row) values << model.index(row, 0).data(role).toString();
        return values;
    }

private slots:
    void modelsFollowTheStore() {
        QTemporaryDir data;
        FixtureLaneStore store(data.path());
        // The testers check the model's signals and indexes on every change and report an
        // inconsistency as a test failure. They have to be attached before the first lane is
        // added.
        QAbstractItemModelTester lanesTester(store.lanesModel(),
                                             QAbstractItemModelTester::FailureReportingMode::QtTest);
        QAbstractItemModelTester slotsTester(store.slotsModel(),
                                             QAbstractItemModelTester::FailureReportingMode::QtTest);
        // Counted over the whole test and expected to stay at zero: a reset would make a view drop
        // its selection and scroll position.
        QSignalSpy resets(store.lanesModel(), &QAbstractItemModel::modelReset);
        QSignalSpy slotResets(store.slotsModel(), &QAbstractItemModel::modelReset);
        store.setSelectedWorkspaceId(w1_.id);

        QStringList ids;
        for (const char* title : {"A", "B", "C"}) {
            auto lane = makeLane(Lane::Kind::terminal, w1_, QLatin1String(title));
            // The id is noted before the lane is moved into the store, since the pointer is empty
            // afterwards.
            ids << lane->id();
            store.add(std::move(lane));
        }
        // Neither of these gets a slot for now: the first is a chat, the second belongs to the
        // other workspace. The lanes model lists both.
        store.add(makeLane(Lane::Kind::thread, w1_, QStringLiteral("chat")));
        store.add(makeLane(Lane::Kind::files, w2_, QStringLiteral("elsewhere")));
        QCOMPARE(column(*store.lanesModel(), LaneListModel::TitleRole),
                 (QStringList{"A", "B", "C", "chat", "elsewhere"}));
        QCOMPARE(column(*store.slotsModel(), SlotListModel::SlotIdRole), ids);

        // A joins C and is placed behind it, so the lanes run B, C, A. The slots become B and the
        // group, whose active lane is A, the one that joined.
        store.joinGroup(ids[0], ids[2]);
        const QString group = *store.lane(ids[0])->groupId();
        QCOMPARE(column(*store.slotsModel(), SlotListModel::SlotIdRole), (QStringList{ids[1], group}));
        QCOMPARE(store.slotsModel()->index(1, 0).data(SlotListModel::TabCountRole).toInt(), 2);
        QCOMPARE(store.slotsModel()->index(1, 0).data(SlotListModel::ActiveLaneRole).value<Lane*>()->id(), ids[0]);

        // Started only now, so that changes from the grouping above do not count towards the
        // rename.
        QSignalSpy changed(store.lanesModel(), &QAbstractItemModel::dataChanged);
        store.lane(ids[1])->setTitle(QStringLiteral("B2"));
        QVERIFY(!changed.isEmpty());
        QCOMPARE(column(*store.lanesModel(), LaneListModel::TitleRole),
                 (QStringList{"B2", "C", "A", "chat", "elsewhere"}));

        // A pinned lane comes first among the slots, wherever the move has put it.
        store.move(*store.lane(ids[1]), 2);
        store.lane(ids[1])->setPinned(true);
        QCOMPARE(column(*store.slotsModel(), SlotListModel::SlotIdRole), (QStringList{ids[1], group}));
        // Archiving takes away the slot even though the lane is pinned, but the lane stays in the
        // lanes model.
        store.lane(ids[1])->setArchived(true);
        QCOMPARE(column(*store.slotsModel(), SlotListModel::SlotIdRole), QStringList{group});

        // Taking C leaves A in the one remaining slot. Of the five lanes four are left, the
        // archived one included.
        store.take(ids[2]);
        QCOMPARE(store.slotsModel()->rowCount(), 1);
        QCOMPARE(store.lanesModel()->rowCount(), 4);
        // Even switching the workspace, which replaces the visible slots altogether, has to be
        // done by inserting and removing rows.
        store.setSelectedWorkspaceId(w2_.id);
        QCOMPARE(column(*store.slotsModel(), SlotListModel::SlotIdRole).size(), 1);
        QCOMPARE(resets.count(), 0);
        QCOMPARE(slotResets.count(), 0);
    }
};

ORMIVA_TEST_GUILESS_MAIN(LaneModelsTest)
#include "lane_models_test.moc"
