#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtQuickTest/quicktest.h>
#include <QtTest>

#include "coreclient/CoreClient.h"
#include "foundation/AppSettings.h"
#include "foundation/UserDefaults.h"
#include "localserver/LocalCLI.h"
#include "support/ChatTestSupport.h"
#include "support/MainWindowRun.h"
#include "support/QmlScene.h"
#include "support/ScratchHome.h"
#include "support/TestRegistry.h"
#include "support/WheelScroll.h"
#include "test_paths.h"
#include "window/KelvaranApp.h"
#include "window/MainWindowState.h"

// The settings page in the real main window over the real stores and the real local listener:
// opened from the menu's key, closed by Escape with nothing but its page flag changed, opened
// again on General; the local API's switch withdrawing and writing api.json; the tool row and
// the PATH advice of a login shell whose PATH lacks ~/.local/bin; the onboarding brought back.
namespace {

constexpr int patience = 60000;

QByteArray fileBytes(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

}  // namespace

class SettingsWindowTest : public QObject {
    Q_OBJECT

    ScratchHome home_;
    QByteArray oldHome_;
    std::unique_ptr<KelvaranApp> entry_;

    QQuickWindow* window() const { return entry_->mainWindow(); }
    QString dataDir() const { return home_.filePath(QStringLiteral("data/Ormiva")); }
    QString apiFile() const { return dataDir() + QStringLiteral("/api.json"); }
    QQuickItem* item(const QString& name) const { return QmlScene::shownItem(window()->contentItem(), name); }
    // Scrolls the page's form to the item first when it lies below (or above) the fold.
    bool reveal(QQuickItem* target) {
        QQuickItem* form = item(QStringLiteral("formArea"));
        return target && (!form || scrollIntoView(window(), form, target, patience));
    }
    bool click(const QString& name) {
        if (!QQuickTest::qWaitForPolish(window(), patience)) return false;
        QQuickItem* target = item(name);
        if (!target || !target->isEnabled() || !reveal(target)) return false;
        QTest::mouseClick(window(), Qt::LeftButton, {}, QmlScene::centre(target));
        return true;
    }
    void screenshot(const QString& name) {
        QVERIFY(QTest::qWaitFor([&] { return QmlScene::fillsSettled(window()->contentItem()); }, patience));
        const QDir output(QString::fromStdString(ORMIVA_TEST_OUTPUT_DIR));
        QVERIFY(output.mkpath(QStringLiteral(".")));
        QVERIFY(window()->grabWindow().save(output.filePath(name + QStringLiteral(".png"))));
    }
    bool showsToast(const QString& title) const {
        QQuickItem* stack = item(QStringLiteral("toastStack"));
        return stack && QmlScene::showsText(stack, title);
    }
    bool pageShown() const { return entry_->settings()->property("showSettings").toBool(); }
    void openPage() {
        QTest::keyClick(window(), Qt::Key_Comma, Qt::ControlModifier);
        QTRY_VERIFY(pageShown());
        QTRY_VERIFY(item(QStringLiteral("settingsPage")));
    }
    QString chosenSection() const {
        QQuickItem* view = item(QStringLiteral("settingsPage"));
        return view ? view->property("page").value<QObject*>()->property("section").toString() : QString();
    }

private slots:
    void initTestCase() {
        // The user's home: its login shell's profile prints a banner and leaves ~/.local/bin off PATH.
        oldHome_ = qgetenv("HOME");
        const QString home = home_.filePath(QStringLiteral("home"));
        QDir().mkpath(home);
        qputenv("HOME", home.toLocal8Bit());
        for (const QString& profile : {QStringLiteral("/.zprofile"), QStringLiteral("/.profile")}) {
            QFile file(home + profile);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("echo 'Welcome to the test machine'\n");
        }
        startMainWindow(entry_);
    }
    void cleanupTestCase() {
        entry_.reset();
        qputenv("HOME", oldHome_);
    }

    // Ctrl+, opens General; Escape closes the page from any section and writes no preference; the
    // page opens again on General.
    void escapeAndReopen() {
        openPage();
        QCOMPARE(chosenSection(), QStringLiteral("General"));
        QVERIFY(click(QStringLiteral("section-Engines")));
        QCOMPARE(chosenSection(), QStringLiteral("Engines"));
        const QString defaults = UserDefaults::filePath(QLatin1String(UserDefaults::appDomain));
        const QByteArray before = fileBytes(defaults);
        QTest::keyClick(window(), Qt::Key_Escape);
        QTRY_VERIFY(!pageShown());
        QTRY_VERIFY(!item(QStringLiteral("settingsPage")));
        QCOMPARE(fileBytes(defaults), before);
        openPage();
        QCOMPARE(chosenSection(), QStringLiteral("General"));
        QVERIFY(click(QStringLiteral("settingsBack")));
        QTRY_VERIFY(!pageShown());
    }

    // The switch withdraws api.json at once and writes it again, the listener serving throughout.
    void localAPISwitch() {
        openPage();
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(apiFile()), patience);
        QVERIFY(click(QStringLiteral("switch-localAPI")));
        QCOMPARE(entry_->settings()->localAPI(), false);
        QTRY_VERIFY(!QFileInfo::exists(apiFile()));
        QVERIFY(QmlScene::showsText(item(QStringLiteral("settingsPage")), QStringLiteral("Off")));
        QVERIFY(click(QStringLiteral("switch-localAPI")));
        QTRY_VERIFY(QFileInfo::exists(apiFile()));
        QCOMPARE(QFileInfo(apiFile()).permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther),
                 QFileDevice::Permissions());
        QTest::keyClick(window(), Qt::Key_Escape);
        QTRY_VERIFY(!pageShown());
    }

    // The companion program is not built here: the row says the tool is not available in this
    // build, with its Install button disabled, and nothing under it tells how to install or reach
    // it, though the login shell's PATH lacks ~/.local/bin.
    void toolRowWithoutTheTool() {
        openPage();
        QQuickItem* row = item(QStringLiteral("toolRow"));
        QCOMPARE(QmlScene::shownItem(row, QStringLiteral("rowDetail"))->property("text"),
                 QVariant(QStringLiteral("Not available in this build")));
        QQuickItem* install = QmlScene::shownItem(row, QStringLiteral("installTool"));
        QVERIFY(!install->isEnabled());
        QVERIFY(!QmlScene::findItems(install, QStringLiteral("installHelp")).value(0)->property("shown").toBool());
        // The PATH check has answered: its advice stays unshown.
        const QObject* cli = item(QStringLiteral("settingsPage"))
                                 ->property("page")
                                 .value<QObject*>()
                                 ->property("localCLI")
                                 .value<QObject*>();
        QTRY_COMPARE_WITH_TIMEOUT(cli->property("pathHint"), QVariant(QLatin1String(LocalCLI::pathAdvice)), patience);
        QVERIFY(!QmlScene::shownItem(item(QStringLiteral("settingsPage")), QStringLiteral("pathHint")));
        screenshot(QStringLiteral("settings-window-general"));
        QTest::keyClick(window(), Qt::Key_Escape);
        QTRY_VERIFY(!pageShown());
    }

    // General ends with the window's own updater and the crash-report switch as this build has
    // them: no feed and no endpoint, so nothing to check and the switch held off.
    void updatesAndPrivacy() {
        openPage();
        QQuickItem* view = item(QStringLiteral("settingsPage"));
        QCOMPARE(view->property("page").value<QObject*>()->property("updater").value<QObject*>(),
                 static_cast<QObject*>(entry_->windowState()->updater()));
        QQuickItem* updates = item(QStringLiteral("group-Updates"));
        QVERIFY(updates);
        QVERIFY(QmlScene::showsText(updates, QStringLiteral("Updates are not configured in this build")));
        QVERIFY(!QmlScene::shownItem(updates, QStringLiteral("checkNow"))->isEnabled());
        QQuickItem* crashReports = item(QStringLiteral("crashReportsSwitch"));
        QVERIFY(crashReports);
        QVERIFY(!crashReports->isEnabled());
        QVERIFY(!crashReports->property("isOn").toBool());
        QVERIFY(reveal(crashReports));
        screenshot(QStringLiteral("settings-window-updates-privacy"));
        QTest::keyClick(window(), Qt::Key_Escape);
        QTRY_VERIFY(!pageShown());
    }

    // With no workspace open the page closes and the onboarding shows at once; with one, a toast
    // says it shows at the next launch and the page stays. The marker reads "pending" both times.
    void onboardingAgain() {
        const QString marker = dataDir() + QStringLiteral("/onboarding");
        QVERIFY(entry_->coreClient()->workspaces().isEmpty());
        openPage();
        QVERIFY(QmlScene::showsText(item(QStringLiteral("settingsPage")), QStringLiteral("Set up now")));
        QVERIFY(click(QStringLiteral("showOnboarding")));
        QCOMPARE(fileBytes(marker), QByteArray("pending"));
        QTRY_VERIFY(!pageShown());
        QTRY_VERIFY(entry_->windowState()->onboarding());
        QVERIFY(!showsToast(QStringLiteral("Onboarding reset")));
        entry_->settings()->setOnboardingDone(true);
        entry_->windowState()->finishOnboarding();
        QTRY_VERIFY(!entry_->windowState()->onboarding());

        QTemporaryDir folder;
        QVERIFY(openWorkspaceNow(*entry_->coreClient(), folder.path()));
        openPage();
        QTRY_VERIFY(QmlScene::showsText(item(QStringLiteral("settingsPage")), QStringLiteral("Set up on next launch")));
        QVERIFY(click(QStringLiteral("showOnboarding")));
        QCOMPARE(fileBytes(marker), QByteArray("pending"));
        QTRY_VERIFY(showsToast(QStringLiteral("Onboarding reset")));
        QVERIFY(showsToast(QStringLiteral("The setup flow shows on the next launch")));
        QVERIFY(pageShown());
        QVERIFY(!entry_->windowState()->onboarding());
    }
};

ORMIVA_TEST_MAIN(SettingsWindowTest)

#include "settings_window_test.moc"
