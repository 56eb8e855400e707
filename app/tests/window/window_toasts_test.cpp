#include <QDir>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QtQuickTest/quicktest.h>
#include <QtTest>

#include "chatstate/ThreadState.h"
#include "coreclient/CoreClient.h"
#include "design/ToastCenter.h"
#include "foundation/AppSettings.h"
#include "lanes/Lane.h"
#include "lanes/LaneStore.h"
#include "support/ChatLaneSupport.h"
#include "support/MainWindowRun.h"
#include "support/QmlScene.h"
#include "support/ScratchHome.h"
#include "support/TestRegistry.h"
#include "support/TranscriptScripts.h"
#include "test_paths.h"
#include "window/KelvaranApp.h"
#include "window/MainWindowState.h"

using namespace TranscriptScripts;

namespace {

constexpr int patience = 60000;

bool writeScript(const QString& folder, const QJsonArray& steps) {
    QFile file(folder + QStringLiteral("/script.json"));
    return file.open(QIODevice::WriteOnly) && file.write(QJsonDocument(steps).toJson()) > 0;
}

}  // namespace

// The window's toasts about chats that wait for the user, in the real main window over real
// chats whose engines are the scripted fixture: each request's toast goes once the request is
// answered, and the toasts never cover the focused chat's approval buttons or its send button.
class WindowToastsTest : public QObject {
    Q_OBJECT

    ScratchHome home_;
    TestMCPServer server_;
    std::unique_ptr<KelvaranApp> entry_;

    QQuickWindow* window() const { return entry_->mainWindow(); }
    LaneStore& store() const { return *entry_->laneStore(); }
    QQuickItem* item(const QString& name) const {
        const QList<QQuickItem*> found = QmlScene::findItems(window()->contentItem(), name);
        for (QQuickItem* candidate : found)
            if (candidate->isVisible()) return candidate;
        return nullptr;
    }
    QList<QRectF> cards() const {
        QList<QRectF> rects;
        QQuickItem* stack = item(QStringLiteral("toastStack"));
        if (!stack) return rects;
        for (QQuickItem* card : stack->childItems())
            if (card->property("toastId").isValid()) rects.append(card->mapRectToScene(card->boundingRect()));
        return rects;
    }
    int needsYouToasts(const QString& laneId) const {
        int count = 0;
        for (const ToastCenter::Toast& toast : entry_->toasts()->toasts())
            count += toast.kind == ToastCenter::Toast::Kind::needsYou && toast.laneId == laneId;
        return count;
    }
    // A supervised chat in a workspace of its own over `folder`, where its engine finds its script.
    Lane* newChat(const QString& folder) const {
        const std::optional<WorkspaceInfo> space = openWorkspaceNow(*entry_->coreClient(), folder);
        return space ? store().newBlankChat(*space, Engine(Engine::claudeCode), ApprovalMode::supervised, std::nullopt,
                                            std::nullopt, std::nullopt, false)
                     : nullptr;
    }
    void click(QQuickItem* target) const {
        QVERIFY(target && target->isVisible());
        QTest::mouseClick(window(), Qt::LeftButton, {}, QmlScene::centre(target));
    }
    // No toast card lies over the focused chat's buttons.
    void verifyControlsClear() const {
        QVERIFY(QQuickTest::qWaitForPolish(window(), patience));
        const QList<QRectF> shown = cards();
        QVERIFY(!shown.isEmpty());
        // The composer's send button stands as its stop button while the turn runs.
        for (const char* name : {"approveButton", "allowSessionButton", "declineButton", "sendOrStop"}) {
            QQuickItem* control = qstrcmp(name, "sendOrStop") != 0     ? item(QLatin1String(name))
                                  : item(QStringLiteral("stopButton")) ? item(QStringLiteral("stopButton"))
                                                                       : item(QStringLiteral("sendButton"));
            QVERIFY2(control, name);
            const QRectF rect = control->mapRectToScene(control->boundingRect());
            for (const QRectF& card : shown) QVERIFY2(!card.intersects(rect), name);
        }
    }

private slots:
    void init() {
        useScriptedClaudeEngine();
        startMainWindow(entry_);
        entry_->coreClient()->setMCPServer(&server_);
    }

    void cleanup() {
        for (Lane* lane : store().allLanes()) store().remove(*lane);
        entry_.reset();
    }

    // Three requests of a chat in the background raise three toasts; once the user opens that
    // chat, they stand above its banner and composer, and each answer takes one away. A
    // screenshot shows the chat page in both appearances.
    void requestToastsGoWithTheirRequests() {
        QTemporaryDir askingFolder;
        QTemporaryDir quietFolder;
        QVERIFY(writeScript(askingFolder.path(),
                            {greeting(), awaitLines(2), permission(QStringLiteral("r1"), QStringLiteral("git push")),
                             permission(QStringLiteral("r2"), QStringLiteral("make release")),
                             permission(QStringLiteral("r3"), QStringLiteral("ls")), awaitEnd()}));
        QVERIFY(writeScript(quietFolder.path(), {greeting(), awaitEnd()}));
        Lane* asking = newChat(askingFolder.path());
        Lane* quiet = newChat(quietFolder.path());
        QVERIFY(asking && quiet);
        store().setMode(LaneStore::AppMode::chat);
        store().focus(*quiet, LaneStore::FocusSource::pointer);

        asking->thread()->setDraft(QStringLiteral("Clean up the release folder"));
        asking->thread()->send();
        QTRY_COMPARE_WITH_TIMEOUT(asking->thread()->pendingApprovals().size(), 3, patience);
        QTRY_COMPARE_WITH_TIMEOUT(needsYouToasts(asking->id()), 3, patience);

        // The user opens the asking chat from the sidebar.
        QTRY_VERIFY_WITH_TIMEOUT(item(QStringLiteral("row-") + asking->id()), patience);
        click(item(QStringLiteral("row-") + asking->id()));
        QCOMPARE(store().focusedLaneId(), std::optional<QString>(asking->id()));
        QTRY_VERIFY_WITH_TIMEOUT(item(QStringLiteral("approveButton")), patience);
        QCOMPARE(needsYouToasts(asking->id()), 3);
        verifyControlsClear();
        const QDir output(QString::fromStdString(ORMIVA_TEST_OUTPUT_DIR));
        output.mkpath(QStringLiteral("."));
        QVERIFY(window()->grabWindow().save(output.filePath(QStringLiteral("window-toasts-above-approval.png"))));
        entry_->settings()->setAppearance(QStringLiteral("light"));
        QTRY_VERIFY(QmlScene::fillsSettled(window()->contentItem()));
        verifyControlsClear();
        QVERIFY(window()->grabWindow().save(output.filePath(QStringLiteral("chat-page-light.png"))));
        entry_->settings()->setAppearance(QStringLiteral("dark"));

        // Approving waits, as the user does, until the banner has shown the request whole.
        QTRY_VERIFY_WITH_TIMEOUT(item(QStringLiteral("approveButton"))->isEnabled(), patience);
        click(item(QStringLiteral("approveButton")));
        QTRY_COMPARE_WITH_TIMEOUT(asking->thread()->pendingApprovals().size(), 2, patience);
        QTRY_COMPARE(needsYouToasts(asking->id()), 2);
        verifyControlsClear();
        click(item(QStringLiteral("declineButton")));
        QTRY_COMPARE_WITH_TIMEOUT(asking->thread()->pendingApprovals().size(), 1, patience);
        QTRY_COMPARE(needsYouToasts(asking->id()), 1);
        QTRY_VERIFY_WITH_TIMEOUT(item(QStringLiteral("allowSessionButton"))->isEnabled(), patience);
        click(item(QStringLiteral("allowSessionButton")));
        QTRY_VERIFY_WITH_TIMEOUT(asking->thread()->pendingApprovals().isEmpty(), patience);
        QTRY_COMPARE(needsYouToasts(asking->id()), 0);
        QTRY_VERIFY(cards().isEmpty());
    }

    // The user closes a chat that still waits on two requests from its row: its toasts go with
    // it, a toast about no chat stays.
    void closingAChatTakesItsToasts() {
        QTemporaryDir folder;
        QVERIFY(writeScript(folder.path(),
                            {greeting(), awaitLines(2), permission(QStringLiteral("r1"), QStringLiteral("git push")),
                             permission(QStringLiteral("r2"), QStringLiteral("ls")), awaitEnd()}));
        Lane* asking = newChat(folder.path());
        QVERIFY(asking);
        const QString laneId = asking->id();
        store().setMode(LaneStore::AppMode::chat);
        asking->thread()->setDraft(QStringLiteral("Tidy up"));
        asking->thread()->send();
        QTRY_COMPARE_WITH_TIMEOUT(needsYouToasts(laneId), 2, patience);
        entry_->toasts()->show(ToastCenter::Toast::make(QStringLiteral("Needs you"), QStringLiteral("A routine"),
                                                        ToastCenter::Toast::Kind::needsYou));

        QTRY_VERIFY_WITH_TIMEOUT(item(QStringLiteral("row-") + laneId), patience);
        QTest::mouseMove(window(), QmlScene::centre(item(QStringLiteral("row-") + laneId)));
        QTRY_VERIFY_WITH_TIMEOUT(item(QStringLiteral("closeChat")), patience);
        click(item(QStringLiteral("closeChat")));
        QTRY_VERIFY_WITH_TIMEOUT(item(QStringLiteral("confirmClose")), patience);
        // The row's bar lays its buttons out again for the question.
        QVERIFY(QQuickTest::qWaitForPolish(window(), patience));
        click(item(QStringLiteral("confirmClose")));
        QTRY_VERIFY_WITH_TIMEOUT(!store().lane(laneId), patience);
        QTRY_COMPARE(needsYouToasts(laneId), 0);
        QCOMPARE(entry_->toasts()->rowCount(), 1);
        QCOMPARE(entry_->toasts()->toasts().first().body, QStringLiteral("A routine"));
    }
};

ORMIVA_TEST_MAIN(WindowToastsTest)
#include "window_toasts_test.moc"
