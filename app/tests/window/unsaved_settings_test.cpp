#include <QDir>
#include <QFile>
#include <QtTest>

#include "design/Theme.h"
#include "design/ToastCenter.h"
#include "foundation/AppSettings.h"
#include "foundation/UserDefaults.h"
#include "support/MainWindowRun.h"
#include "support/QmlScene.h"
#include "support/ScratchHome.h"
#include "support/TestRegistry.h"
#include "test_paths.h"
#include "window/KelvaranApp.h"

// The application started with a settings folder it cannot write (XDG_CONFIG_HOME naming a file),
// in the real main window: it says once that the settings cannot be saved and where, and every
// choice still holds for the run, so the Theme control and the window agree.
class UnsavedSettingsTest : public QObject {
    Q_OBJECT

    ScratchHome home_;
    QString blocker_;
    std::unique_ptr<KelvaranApp> entry_;

    QQuickWindow* window() const { return entry_->mainWindow(); }
    QQuickItem* shown(const QString& name) const { return QmlScene::shownItem(window()->contentItem(), name); }
    int saveToasts() const {
        int count = 0;
        for (const ToastCenter::Toast& toast : entry_->toasts()->toasts())
            count += toast.title == QLatin1String("Settings cannot be saved");
        return count;
    }
    // The window's own colour and the segment drawn chosen agree with the appearance.
    void verifyTheme(const QString& choice, bool dark) const {
        QTRY_COMPARE(window()->color(), dark ? ThemePalette::dark().surface0 : ThemePalette::light().surface0);
        for (const QString& segment : {QStringLiteral("dark"), QStringLiteral("light"), QStringLiteral("system")})
            QCOMPARE(shown(QStringLiteral("segment-") + segment)->property("isSelected").toBool(), segment == choice);
    }

private slots:
    void initTestCase() {
        blocker_ = home_.filePath(QStringLiteral("config-file"));
        QFile file(blocker_);
        QVERIFY(file.open(QIODevice::WriteOnly));
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(blocker_));
    }

    void cleanup() { entry_.reset(); }

    void theThemeFollowsTheWindowAndTheFailureIsSaidOnce() {
        startMainWindow(entry_);
        QTRY_COMPARE(saveToasts(), 1);
        const ToastCenter::Toast& told = entry_->toasts()->toasts().first();
        QCOMPARE(told.body, blocker_ + QStringLiteral(" is not a folder"));
        QCOMPARE(told.kind, ToastCenter::Toast::Kind::error);
        QCOMPARE(entry_->settings()->saveFailure(),
                 QStringLiteral("Settings cannot be saved: ") + blocker_ + QStringLiteral(" is not a folder"));

        // Said once for the whole run of failed writes: no toast comes after this one.
        int toastsSince = 0;
        connect(entry_->toasts(), &ToastCenter::rowsInserted, this, [&] { ++toastsSince; });

        QTest::keySequence(window(), QKeySequence(QStringLiteral("Ctrl+,")));
        QQuickItem* light = nullptr;
        QTRY_VERIFY((light = shown(QStringLiteral("segment-light"))));
        verifyTheme(QStringLiteral("dark"), true);
        QTest::mouseClick(window(), Qt::LeftButton, {}, QmlScene::centre(light));
        verifyTheme(QStringLiteral("light"), false);
        QCOMPARE(entry_->settings()->appearance(), QStringLiteral("light"));
        const QDir output(QString::fromStdString(ORMIVA_TEST_OUTPUT_DIR));
        output.mkpath(QStringLiteral("."));
        QTRY_VERIFY(QmlScene::fillsSettled(window()->contentItem()));
        QVERIFY(window()->grabWindow().save(output.filePath(QStringLiteral("unsaved_settings_light.png"))));
        // No desktop preference here: System follows the dark default.
        QTest::mouseClick(window(), Qt::LeftButton, {}, QmlScene::centre(shown(QStringLiteral("segment-system"))));
        verifyTheme(QStringLiteral("system"), true);
        QTest::mouseClick(window(), Qt::LeftButton, {}, QmlScene::centre(shown(QStringLiteral("segment-light"))));
        QTest::mouseClick(window(), Qt::LeftButton, {}, QmlScene::centre(shown(QStringLiteral("segment-dark"))));
        verifyTheme(QStringLiteral("dark"), true);
        QCOMPARE(toastsSince, 0);
        // Nothing was written anywhere in the meantime.
        QVERIFY(QFileInfo(blocker_).isFile());
    }
};

ORMIVA_TEST_MAIN(UnsavedSettingsTest)
#include "unsaved_settings_test.moc"
