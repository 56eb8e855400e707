#include <QDir>
#include <QtTest>

#include "lanes/Lane.h"
#include "lanes/LaneStore.h"
#include "panes/TerminalPaneModel.h"
#include "support/MainWindowRun.h"
#include "support/SavedLayout.h"
#include "support/ScratchHome.h"
#include "support/TestRegistry.h"
#include "window/KelvaranApp.h"

// A large session coming back in the real window: the shells of the workspace on screen run
// and are shown; those of every other workspace stay hidden and are not started, whichever
// folder answers first while they open one by one.
class RestoredPanesTest : public QObject {
    Q_OBJECT

    static constexpr int workspaces = 10;
    static constexpr int shellsEach = 5;

    ScratchHome home_;
    std::unique_ptr<KelvaranApp> entry_;

private slots:
    void cleanup() {
        if (entry_)
            for (Lane* lane : entry_->laneStore()->allLanes())
                if (const auto terminal = lane->terminal()) terminal->kill();
        entry_.reset();
    }

    void onlyTheShownWorkspacesShellsRun() {
        LayoutRecord saved;
        saved.mode = QStringLiteral("Code");
        for (int w = 0; w < workspaces; ++w) {
            const QString folder = home_.filePath(QStringLiteral("projects/p%1").arg(w));
            QVERIFY(QDir().mkpath(folder));
            saved.workspaces.append(folder);
            for (int s = 0; s < shellsEach; ++s)
                saved.lanes.append(savedlayout::lane(QStringLiteral("terminal"), folder, QStringLiteral("shell"),
                                                     QStringLiteral("Shell %1.%2").arg(w).arg(s)));
        }
        // Not the first folder, so the grid shows others while the restore runs.
        const QString shown = saved.workspaces[6];
        saved.selectedWorkspace = shown;
        const QString data = home_.filePath(QStringLiteral("data/Ormiva"));
        QVERIFY(QDir().mkpath(data));
        QVERIFY(savedlayout::write(data + QStringLiteral("/layout.json"), saved));

        startMainWindow(entry_);
        LaneStore& store = *entry_->laneStore();
        QTRY_VERIFY_WITH_TIMEOUT(!store.restoring(), 60000);
        QCOMPARE(store.allLanes().size(), workspaces * shellsEach);
        QCOMPARE(store.lanes(store.selectedWorkspaceId()).first()->workspace().path, shown);

        const auto presentation = [](const Lane* lane) { return lane->terminal()->presentation(); };
        const auto settled = [&] {
            for (const Lane* lane : store.allLanes()) {
                const bool onScreen = lane->workspace().path == shown;
                const bool hidden = presentation(lane) == TerminalPaneModel::Presentation::hidden;
                if (onScreen == hidden) return false;
                if (onScreen != (lane->terminal()->session() != nullptr)) return false;
            }
            return true;
        };
        QTRY_VERIFY_WITH_TIMEOUT(settled(), 60000);
        // And so it stays once everything queued has run.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
        QVERIFY(settled());
    }
};

ORMIVA_TEST_MAIN(RestoredPanesTest)
#include "restored_panes_test.moc"
