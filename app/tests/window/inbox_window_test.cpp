#include <QtQuickTest/quicktest.h>
#include <QtTest>

#include "foundation/AppSettings.h"
#include "support/MainWindowRun.h"
#include "support/QmlScene.h"
#include "support/ScratchHome.h"
#include "support/TestRegistry.h"
#include "window/KelvaranApp.h"

// The inbox page in the real main window: its shortcut opens it in the page area with the keys
// on the page at once, without a click, and Escape leaves it for the mode's page.
class InboxWindowTest : public QObject {
    Q_OBJECT

    ScratchHome home_;
    std::unique_ptr<KelvaranApp> entry_;

    QQuickWindow* window() const { return entry_->mainWindow(); }
    QQuickItem* shown(const QString& name) const { return QmlScene::shownItem(window()->contentItem(), name); }

private slots:
    void initTestCase() { startMainWindow(entry_); }
    void cleanupTestCase() { entry_.reset(); }

    void theShortcutOpensTheInboxWithTheKeysOnIt() {
        const QString modePage = entry_->windowState()->page();
        QTest::keyClick(window(), Qt::Key_I, Qt::ControlModifier | Qt::ShiftModifier);
        QTRY_VERIFY(entry_->settings()->property("showInbox").toBool());
        QTRY_VERIFY(shown(QStringLiteral("inboxPage")));
        QVERIFY(QmlScene::showsText(window()->contentItem(), QStringLiteral("Nothing needs you")));
        QTRY_VERIFY(shown(QStringLiteral("inboxPage"))->hasActiveFocus());

        QTest::keyClick(window(), Qt::Key_Escape);
        QTRY_VERIFY(!entry_->settings()->property("showInbox").toBool());
        QTRY_VERIFY(!shown(QStringLiteral("inboxPage")));
        QCOMPARE(entry_->windowState()->page(), modePage);
    }
};

ORMIVA_TEST_MAIN(InboxWindowTest)
#include "inbox_window_test.moc"
