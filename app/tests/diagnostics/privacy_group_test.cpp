// The Privacy settings group, driven as a user does: the crash-report switch stores the preference
// and makes reporting follow it; a build without an endpoint lets the switch only be turned off.

#include <QFileInfo>
#include <QtTest>

#include "diagnostics/CrashReportBackend.h"
#include "diagnostics/Diagnostics.h"
#include "foundation/AppSettings.h"
#include "support/EnvelopeReceiver.h"
#include "support/QmlScene.h"
#include "support/ScratchHome.h"
#include "support/TestRegistry.h"

namespace {

constexpr int deadline = 60000;

const QByteArray scene = R"(
import QtQuick
import Ormiva

Window {
    width: 560
    height: 200
    color: Theme.surface1
    PrivacyGroup {
        objectName: "group"
        x: 20
        y: 20
        width: 520
    }
}
)";

const QString configuredHelp = QStringLiteral("You can turn crash reporting off at any time");
const QString unconfiguredHelp = QStringLiteral("Crash reporting is not configured in this build");

}  // namespace

class PrivacyGroupTest : public QObject {
    Q_OBJECT

    ScratchHome home_;
    EnvelopeReceiver receiver_;
    std::unique_ptr<AppSettings> settings_;

    QQuickItem* toggle(QmlScene& view) { return view.find(QStringLiteral("crashReportsSwitch")); }

    void click(QmlScene& view) {
        QTest::mouseClick(view.window.get(), Qt::LeftButton, {}, QmlScene::centre(toggle(view)));
    }

    // The tooltip a user reads after resting the pointer on the switch.
    QString hoverHelp(QmlScene& view) {
        // From elsewhere first: a move to where the pointer already is makes no hover.
        QTest::mouseMove(view.window.get(), QPoint(2, 2));
        QTest::mouseMove(view.window.get(), QmlScene::centre(toggle(view)));
        QObject* tip = view.window->findChild<QObject*>(QStringLiteral("help"));
        if (!tip || !QTest::qWaitFor([&] { return tip->property("visible").toBool(); }, deadline)) return {};
        const QString text = tip->property("contentItem").value<QQuickItem*>()->property("text").toString();
        QTest::mouseMove(view.window.get(), QPoint(2, 2));
        return text;
    }

    // Sends a report and tells whether it arrived: the receiver counts only what came.
    bool reportArrives() {
        const qsizetype before = receiver_.received().size();
        Diagnostics::backend().report(Diagnostics::Context::coreOperation);
        return QTest::qWaitFor([&] { return receiver_.received().size() == before + 1; }, deadline);
    }

private slots:
    void initTestCase() {
        QVERIFY(receiver_.listening());
        qputenv("XDG_CACHE_HOME", home_.filePath(QStringLiteral("cache")).toLocal8Bit());
        settings_ = std::make_unique<AppSettings>(home_.filePath(QStringLiteral("data")));
        settings_->setAppearance(QStringLiteral("dark"));
    }

    void init() {
        Diagnostics::overrideEndpointEntry(receiver_.dsn());
        settings_->setCrashReportsEnabled(false);
        Diagnostics::start();
    }

    void cleanupTestCase() {
        settings_->setCrashReportsEnabled(false);
        Diagnostics::start();
    }

    // Opening the page with the preference on starts nothing; only a change of the switch does.
    void openingStartsNothing() {
        settings_->setCrashReportsEnabled(true);
        QmlScene view;
        QVERIFY2(view.load(scene), qPrintable(view.error));
        QVERIFY(toggle(view)->property("isOn").toBool());
        QVERIFY(!Diagnostics::running());
    }

    // Off stops reporting (its cache goes with it) and on starts it again; events go out only while on.
    void switchStopsAndStartsReporting() {
        QmlScene view;
        QVERIFY2(view.load(scene), qPrintable(view.error));
        QVERIFY(toggle(view)->isEnabled());
        QCOMPARE(hoverHelp(view), configuredHelp);

        click(view);
        QVERIFY(settings_->crashReportsEnabled());
        QVERIFY(Diagnostics::running());
        QVERIFY(reportArrives());

        click(view);
        QVERIFY(!settings_->crashReportsEnabled());
        QVERIFY(!Diagnostics::running());
        QVERIFY(!QFileInfo::exists(static_cast<CrashReportBackend&>(Diagnostics::backend()).cache()));
        const qsizetype whileOff = receiver_.received().size();
        Diagnostics::backend().report(Diagnostics::Context::coreOperation);

        click(view);
        QVERIFY(Diagnostics::running());
        QVERIFY(reportArrives());
        // The report made while off never came: the one that arrived is the only one since.
        QCOMPARE(receiver_.received().size(), whileOff + 1);
    }

    void withoutEndpoint_data() {
        QTest::addColumn<bool>("storedOn");
        QTest::newRow("stored on: can be turned off, then stays off") << true;
        QTest::newRow("stored off: cannot be turned on") << false;
    }

    void withoutEndpoint() {
        QFETCH(bool, storedOn);
        Diagnostics::overrideEndpointEntry(QString());
        settings_->setCrashReportsEnabled(storedOn);
        QmlScene view;
        QVERIFY2(view.load(scene), qPrintable(view.error));
        QCOMPARE(toggle(view)->isEnabled(), storedOn);
        QCOMPARE(hoverHelp(view), unconfiguredHelp);
        if (storedOn) {
            click(view);
            QVERIFY(!settings_->crashReportsEnabled());
            QVERIFY(!toggle(view)->isEnabled());
        }
        click(view);
        QVERIFY(!settings_->crashReportsEnabled());
        QVERIFY(!toggle(view)->property("isOn").toBool());
        QVERIFY(!Diagnostics::running());
    }

    // The summary shows; "Show details" unfolds the whole sentence, "Hide details" folds it again.
    void detailsUnfold() {
        QmlScene view;
        QVERIFY2(view.load(scene), qPrintable(view.error));
        QQuickItem* root = view.window->contentItem();
        QVERIFY(QmlScene::showsText(root, QStringLiteral("Stack trace and app version")));
        QVERIFY(QmlScene::showsText(root, QStringLiteral("Show details")));
        const QString detail = QStringLiteral(
            "Crash reports contain the stack trace and app version, never your code, prompts or file paths");
        QVERIFY(!QmlScene::showsText(root, detail));
        QTRY_VERIFY(QmlScene::fillsSettled(root));
        view.screenshot(QStringLiteral("privacy-group-folded"));

        QmlScene::clickShown(view.window.get(), QStringLiteral("explanationToggle"));
        QTRY_VERIFY(QmlScene::showsText(root, detail));
        QVERIFY(QmlScene::showsText(root, QStringLiteral("Hide details")));
        QVERIFY(QmlScene::showsText(root, QStringLiteral("Stack trace and app version")));
        QTest::mouseMove(view.window.get(), QPoint(2, 2));
        QTRY_VERIFY(QmlScene::fillsSettled(root));
        view.screenshot(QStringLiteral("privacy-group-unfolded"));

        QmlScene::clickShown(view.window.get(), QStringLiteral("explanationToggle"));
        QTRY_VERIFY(!QmlScene::showsText(root, detail));
        QVERIFY(QmlScene::showsText(root, QStringLiteral("Show details")));
    }
};

ORMIVA_TEST_MAIN(PrivacyGroupTest)
#include "privacy_group_test.moc"
