#include <QDir>
#include <QtQuickTest/quicktest.h>
#include <QtTest>

#include "foundation/AppSettings.h"
#include "foundation/CommandBus.h"
#include "support/MainWindowRun.h"
#include "support/QmlScene.h"
#include "support/ScratchHome.h"
#include "support/TestRegistry.h"
#include "test_paths.h"
#include "window/KelvaranApp.h"

// The usage page in the real main window: opened by its command, a new page for each opening, so
// a period chosen on one visit is gone on the next.
class UsageWindowTest : public QObject {
    Q_OBJECT

    ScratchHome home_;
    std::unique_ptr<KelvaranApp> entry_;

    QQuickWindow* window() const { return entry_->mainWindow(); }
    QQuickItem* shown(const QString& name, QQuickItem* root = nullptr) const {
        return QmlScene::shownItem(root ? root : window()->contentItem(), name);
    }
    QString turnsDetail() const {
        QQuickItem* detail = shown(QStringLiteral("statDetail"), shown(QStringLiteral("stat-Turns")));
        return detail ? detail->property("text").toString() : QString();
    }
    void click(const QString& name) const {
        QVERIFY(QQuickTest::qWaitForPolish(window(), 30000));
        QQuickItem* target = shown(name);
        QVERIFY2(target, qPrintable(name));
        QTest::mouseClick(window(), Qt::LeftButton, {}, QmlScene::centre(target));
    }

private slots:
    void initTestCase() { startMainWindow(entry_); }
    void cleanupTestCase() { entry_.reset(); }

    void eachOpeningStartsOnSevenDays() {
        CommandBus::shared().post(QLatin1String(CommandBus::showUsage));
        QTRY_VERIFY(shown(QStringLiteral("usagePage")));
        QTRY_COMPARE(turnsDetail(), QStringLiteral("in 7 days"));
        QVERIFY(shown(QStringLiteral("segment-7"))->property("isSelected").toBool());

        click(QStringLiteral("segment-30"));
        QTRY_COMPARE(turnsDetail(), QStringLiteral("in 30 days"));
        QVERIFY(shown(QStringLiteral("segment-30"))->property("isSelected").toBool());
        const QString path = QDir(QString::fromStdString(ORMIVA_TEST_OUTPUT_DIR)).filePath("usage-window.png");
        QDir().mkpath(QString::fromStdString(ORMIVA_TEST_OUTPUT_DIR));
        window()->grabWindow().save(path);
        qInfo() << path;

        entry_->settings()->setProperty("showUsage", false);
        QTRY_VERIFY(!shown(QStringLiteral("usagePage")));
        CommandBus::shared().post(QLatin1String(CommandBus::showUsage));
        QTRY_VERIFY(shown(QStringLiteral("usagePage")));
        QTRY_COMPARE(turnsDetail(), QStringLiteral("in 7 days"));
        QVERIFY(shown(QStringLiteral("segment-7"))->property("isSelected").toBool());
    }
};

ORMIVA_TEST_MAIN(UsageWindowTest)
#include "usage_window_test.moc"
