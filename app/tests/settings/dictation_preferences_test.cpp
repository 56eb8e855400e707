// The Dictation group of the settings page: the system chip and one chip per installed
// language, the stored choice, and the reason dictation cannot run with it.

#include <QtTest>

#include "dictation/SpeechRecognizer.h"
#include "settings/SettingsScene.h"
#include "support/TestRegistry.h"

// Both tests share one scene and one settings store, so each puts the system choice back before it
// ends.
class DictationPreferencesTest : public QObject {
    Q_OBJECT

    std::unique_ptr<SettingsScene> scene_;

    // A chip that isn't shown counts as not selected, so a negated check alone doesn't prove that
    // the chip exists.
    bool selected(const QString& chip) const {
        QQuickItem* item = scene_->shown(QStringLiteral("languageChip-") + chip);
        return item && item->property("selected").toBool();
    }

private slots:
    void initTestCase() {
        scene_ = std::make_unique<SettingsScene>();
        QVERIFY(scene_->load(R"qml(
            SettingsGroup {
                objectName: "group-Dictation"
                x: 20
                y: 20
                width: 560
                title: "Dictation"
                DictationPreferences {}
            }
        )qml",
                             600, 260));
    }

    // Choosing a chip stores it at once and selects it alone; the system chip stores nothing.
    void choosing() {
        // A precondition of the machine rather than of the page: without an installed model there
        // would be no English chip to click, so the test fails here with a readable reason.
        const QList<SpeechRecognizer::Language> installed = SpeechRecognizer::languages();
        QVERIFY2(!installed.isEmpty(), "the US English model is installed (scripts/setup.sh)");
        // Nothing has been stored in the scratch home yet, so the system chip has to be the
        // selected one.
        QVERIFY(selected(QStringLiteral("system")));
        QVERIFY(scene_->shown(QStringLiteral("languageChip-system"))
                    ->property("title")
                    .toString()
                    .startsWith(QStringLiteral("System (")));
        QQuickItem* english = scene_->shown(QStringLiteral("languageChip-en_US"));
        QVERIFY(english);
        QCOMPARE(english->property("title").toString(), QStringLiteral("English (United States)"));
        QVERIFY(!scene_->shown(QStringLiteral("noLanguages")));

        QVERIFY(scene_->click(english));
        QCOMPARE(scene_->settings->dictationLocale(), QStringLiteral("en_US"));
        QVERIFY(selected(QStringLiteral("en_US")));
        QVERIFY(!selected(QStringLiteral("system")));
        // Polls, because the notice may leave only after further events; the checks above expect
        // the store and the chips to have changed as soon as the click returns.
        QTRY_VERIFY(!scene_->shown(QStringLiteral("dictationUnavailable")));
        scene_->screenshots(QStringLiteral("dictation-group"));

        QVERIFY(scene_->click(QStringLiteral("languageChip-system")));
        // The system choice is kept as an empty locale, not as a name of its own.
        QCOMPARE(scene_->settings->dictationLocale(), QString());
        QVERIFY(selected(QStringLiteral("system")));
    }

    // A stored language without a model selects no chip and says why dictation cannot run.
    void languageWithoutModel() {
        // Written straight to the store, because no chip is expected for a language without a
        // model. It also shows that the page follows a change made outside it.
        scene_->settings->setDictationLocale(QStringLiteral("de_DE"));
        QTRY_VERIFY(scene_->shown(QStringLiteral("dictationUnavailable")));
        QCOMPARE(SettingsScene::text(scene_->shown(QStringLiteral("dictationUnavailable"))),
                 QStringLiteral("Recognition is not available for German (Germany) on this computer. Choose an "
                                "on-device language in Settings → General → Dictation."));
        // The page must not pass the missing language off as the system choice or as English; the
        // stored value stays as it is and only the notice explains it.
        QVERIFY(!selected(QStringLiteral("system")));
        QVERIFY(!selected(QStringLiteral("en_US")));
        scene_->screenshots(QStringLiteral("dictation-group-unavailable"));
        // Clears the locale so that the shared store doesn't keep German for whatever runs next.
        scene_->settings->setDictationLocale(QString());
    }
};

ORMIVA_TEST_MAIN(DictationPreferencesTest)
#include "dictation_preferences_test.moc"
