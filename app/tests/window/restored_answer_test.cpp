#include <QDir>
#include <QTemporaryDir>
#include <QtTest>

#include "chatstate/ThreadState.h"
#include "coreclient/CoreClient.h"
#include "lanes/Lane.h"
#include "lanes/LaneStore.h"
#include "support/ChatLaneSupport.h"
#include "support/MainWindowRun.h"
#include "support/QmlScene.h"
#include "support/ScratchHome.h"
#include "support/TestRegistry.h"
#include "test_paths.h"
#include "window/KelvaranApp.h"

using namespace chatlanes;

namespace {

constexpr int patience = 60000;

}  // namespace

// A chat's answers after a relaunch, in the real window with the scripted Claude engine: an
// answer of the last run, whose time this run does not know, shows no time under it (never a
// notice that there is none); an answer given in this run shows its age.
class RestoredAnswerTest : public QObject {
    Q_OBJECT

    ScratchHome home_;
    QTemporaryDir runtime_;
    QTemporaryDir folder_;
    TestMCPServer server_;
    std::unique_ptr<KelvaranApp> entry_;

    QQuickWindow* window() const { return entry_->mainWindow(); }
    LaneStore& store() const { return *entry_->laneStore(); }
    QList<QQuickItem*> shownAges() const {
        QList<QQuickItem*> ages;
        for (QQuickItem* age : QmlScene::findItems(window()->contentItem(), QStringLiteral("answerAge")))
            if (age->isVisible()) ages << age;
        return ages;
    }
    // Types the question into the chat's editor and waits for the answer to end.
    void ask(Lane& lane, const QString& question, const QString& answer) {
        QQuickItem* editor = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((editor = QmlScene::shownItem(window()->contentItem(), QStringLiteral("editor"))),
                                 patience);
        QTest::mouseClick(window(), Qt::LeftButton, {}, QmlScene::centre(editor));
        QTRY_VERIFY_WITH_TIMEOUT(editor->hasActiveFocus(), patience);
        QmlScene::type(window(), question);
        QTest::keyClick(window(), Qt::Key_Return);
        QTRY_VERIFY_WITH_TIMEOUT(lane.thread() && !lane.thread()->items().isEmpty() &&
                                     lane.thread()->items().last().text == answer &&
                                     lane.thread()->status().kind == ThreadState::Status::idle,
                                 patience);
    }
    void screenshot(const QString& name) const {
        const QDir output(QString::fromStdString(ORMIVA_TEST_OUTPUT_DIR));
        output.mkpath(QStringLiteral("."));
        QVERIFY(window()->grabWindow().save(output.filePath(name + QStringLiteral(".png"))));
    }

private slots:
    void initTestCase() {
        qputenv("XDG_RUNTIME_DIR", runtime_.path().toLocal8Bit());
        useScriptedClaudeEngine();
    }

    void cleanup() { entry_.reset(); }

    void anAnswerOfTheLastRunShowsNoTimeItDoesNotKnow() {
        // The last run: one question answered, the session saved.
        writeScript(folder_.path(), claudeAnswers({QStringLiteral("The station reads CSV files.")}));
        startMainWindow(entry_);
        entry_->coreClient()->setMCPServer(&server_);
        const std::optional<WorkspaceInfo> space = openWorkspaceNow(*entry_->coreClient(), folder_.path());
        QVERIFY(space);
        store().setSelectedWorkspaceId(space->id);
        store().setMode(LaneStore::AppMode::chat);
        Lane* lane = store().newBlankChat(*space, Engine(Engine::claudeCode), ApprovalMode::supervised, std::nullopt,
                                          std::nullopt, std::nullopt, true);
        QVERIFY(lane);
        const QString laneId = lane->id();
        ask(*lane, QStringLiteral("What does the station read?"), QStringLiteral("The station reads CSV files."));
        QTRY_COMPARE_WITH_TIMEOUT(shownAges().size(), 1, patience);
        QCOMPARE(shownAges().first()->property("text").toString(), QStringLiteral("Just now"));
        store().saveNow();
        entry_.reset();

        // This run: the chat comes back with its answer, which shows no time.
        writeScript(folder_.path(), claudeAnswers({QStringLiteral("Readings are in degrees Celsius.")}));
        startMainWindow(entry_);
        entry_->coreClient()->setMCPServer(&server_);
        QTRY_VERIFY_WITH_TIMEOUT(!store().restoring() && store().lane(laneId), patience);
        lane = store().lane(laneId);
        store().setMode(LaneStore::AppMode::chat);
        store().focus(*lane, LaneStore::FocusSource::pointer);
        QTRY_VERIFY_WITH_TIMEOUT(
            QmlScene::showsText(window()->contentItem(), QStringLiteral("What does the station read?")), patience);
        QTRY_VERIFY_WITH_TIMEOUT(QmlScene::shownItem(window()->contentItem(), QStringLiteral("actionBar")), patience);
        QVERIFY(shownAges().isEmpty());
        QVERIFY(!QmlScene::showsText(window()->contentItem(), QStringLiteral("Time unavailable")));
        screenshot(QStringLiteral("restored_answer"));

        // An answer of this run shows its age; the restored one still none.
        ask(*lane, QStringLiteral("In which unit?"), QStringLiteral("Readings are in degrees Celsius."));
        QTRY_COMPARE_WITH_TIMEOUT(shownAges().size(), 1, patience);
        QCOMPARE(shownAges().first()->property("text").toString(), QStringLiteral("Just now"));
        QVERIFY(!QmlScene::showsText(window()->contentItem(), QStringLiteral("Time unavailable")));
        screenshot(QStringLiteral("restored_answer_and_a_new_one"));
    }
};

ORMIVA_TEST_MAIN(RestoredAnswerTest)
#include "restored_answer_test.moc"
