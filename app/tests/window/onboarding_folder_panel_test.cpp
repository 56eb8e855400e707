#include <QClipboard>
#include <QDir>
#include <QGuiApplication>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include "sessions/Onboarding.h"
#include "support/QmlScene.h"
#include "support/ScratchHome.h"
#include "support/TestRegistry.h"
#include "window/KelvaranApp.h"
#include "window/MainWindowState.h"

namespace {

constexpr int patience = 60000;

// The shown button of the toolkit's panel that reads `text`.
QQuickItem* panelButton(QQuickItem* root, const QString& text) {
    for (QQuickItem* child : root->childItems()) {
        if (!child->isVisible()) continue;
        if (child->inherits("QQuickAbstractButton") && child->property("text").toString() == text) return child;
        if (QQuickItem* found = panelButton(child, text)) return found;
    }
    return nullptr;
}

}  // namespace

// The first-run onboarding's folder panel in the real window, as a new user meets it: the
// toolkit's own panel (no platform one here), opened in the home folder whatever folder the
// application was started from; a folder pasted into its location field (Ctrl+L) opens with one
// click on "Open Folder", with or without Return first. The folder has a subfolder before it
// in the list and none of its own, the shapes in which the click did nothing or took another folder.
class OnboardingFolderPanelTest : public QObject {
    Q_OBJECT

    ScratchHome home_;
    QTemporaryDir userHome_;
    QByteArray ownHome_;
    std::unique_ptr<KelvaranApp> entry_;

    QQuickWindow* window() const { return entry_->mainWindow(); }
    QQuickItem* root() const {
        QQuickItem* item = window()->contentItem();
        while (item->parentItem()) item = item->parentItem();
        return item;
    }

private slots:
    void initTestCase() {
        ownHome_ = qgetenv("HOME");
        qputenv("HOME", QFile::encodeName(userHome_.path()));
        QVERIFY(QDir().mkpath(QDir(userHome_.path()).filePath(QStringLiteral("archive"))));
        QVERIFY(QDir().mkpath(QDir(userHome_.path()).filePath(QStringLiteral("src/weather station #2"))));
    }
    void cleanupTestCase() { qputenv("HOME", ownHome_); }
    void cleanup() { entry_.reset(); }

    void aTypedFolderOpensWithOneClick_data() {
        QTest::addColumn<bool>("returnFirst");
        QTest::newRow("pasted, then Open Folder") << false;
        QTest::newRow("pasted, Return, then Open Folder") << true;
    }
    void aTypedFolderOpensWithOneClick() {
        QFETCH(bool, returnFirst);
        const QString project = QDir(userHome_.path()).filePath(QStringLiteral("src/weather station #2"));
        QVERIFY(!QDir::current().exists(QStringLiteral("archive")));
        entry_ = std::make_unique<KelvaranApp>();
        QVERIFY(entry_->start());
        QVERIFY(QTest::qWaitForWindowExposed(window()));
        QTRY_VERIFY_WITH_TIMEOUT(entry_->startedUp(), patience);
        window()->requestActivate();
        QTRY_VERIFY(window()->isActive());
        QTRY_VERIFY(entry_->windowState()->onboarding());
        QQuickItem* view = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT(
            (view = QmlScene::shownItem(window()->contentItem(), QStringLiteral("onboardingView"))), patience);
        auto* flow = view->property("onboarding").value<Onboarding*>();
        QVERIFY(flow);

        // Return is the folder page's default button: it shows the panel, in the home folder.
        QTest::keyClick(window(), Qt::Key_Return);
        QObject* panel = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT(
            (panel = view->property("folderPanel").value<QObject*>()) && panel->property("visible").toBool(), patience);
        QCOMPARE(panel->property("currentFolder").toUrl(), QUrl::fromLocalFile(userHome_.path()));
        QQuickItem* open = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((open = panelButton(root(), QStringLiteral("Open Folder"))), patience);
        // The panel has listed the home folder, its first subfolder highlighted, as the user sees it
        // before typing.
        QTRY_COMPARE_WITH_TIMEOUT(panel->property("selectedFolder").toUrl(),
                                  QUrl::fromLocalFile(QDir(userHome_.path()).filePath(QStringLiteral("archive"))),
                                  patience);

        QTest::keySequence(window(), QKeySequence(QStringLiteral("Ctrl+L")));
        QQuickItem* field = nullptr;
        QTRY_VERIFY((field = window()->activeFocusItem()) && field->inherits("QQuickTextInput"));
        QGuiApplication::clipboard()->setText(project);
        QTest::keySequence(window(), QKeySequence::SelectAll);
        QTest::keySequence(window(), QKeySequence::Paste);
        QTRY_COMPARE(field->property("text").toString(), project);
        if (returnFirst) {
            QTest::keyClick(window(), Qt::Key_Return);
            QTRY_COMPARE(panel->property("currentFolder").toUrl(), QUrl::fromLocalFile(project));
            QTRY_VERIFY(!field->isVisible());
        }
        QTRY_VERIFY(open->isEnabled());
        QSignalSpy accepted(panel, SIGNAL(accepted()));
        // The pointer comes to the button, then clicks, as a hand does.
        QTest::mouseMove(window(), QmlScene::centre(open));
        QTest::mouseClick(window(), Qt::LeftButton, {}, QmlScene::centre(open));
        QTRY_COMPARE(accepted.count(), 1);
        QCOMPARE(panel->property("selectedFolder").toUrl(), QUrl::fromLocalFile(project));
        // The workspace opens on the core's pool, behind the start's engine checks.
        QTRY_COMPARE_WITH_TIMEOUT(flow->stepName(), QStringLiteral("engines"), patience);
        QCOMPARE(flow->workspaceName(), QStringLiteral("weather station #2"));
        QVERIFY(!panel->property("visible").toBool());
    }
};

ORMIVA_TEST_MAIN(OnboardingFolderPanelTest)
#include "onboarding_folder_panel_test.moc"
