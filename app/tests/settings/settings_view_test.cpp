/*
 * Drives the settings page with clicks and key presses in a loaded QML scene, then compares the
 * controls, the AppSettings object and the defaults file with what was entered. Each test starts
 * with open(), which builds a new scene, scratch folder and SettingsPage, and the small lookup
 * helpers then find items in that scene by object name. Menus are read through one
 * DropdownController, whichever control opened them. Some tests also change process-wide state,
 * such as environment variables, the crash-report endpoint or a named bus connection, and put it
 * back or close it before they end.
 */
#include <QDBusConnection>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

#include "coreclient/CoreClient.h"
#include "design/DropdownController.h"
#include "design/DropdownScope.h"
#include "design/ToastCenter.h"
#include "diagnostics/Diagnostics.h"
#include "foundation/CommandBus.h"
#include "foundation/Notifier.h"
#include "foundation/UserDefaults.h"
#include "localserver/LocalCLI.h"
#include "settings/SettingsFormats.h"
#include "settings/SettingsPage.h"
#include "settings/SettingsScene.h"
#include "support/RaisedToasts.h"
#include "support/TestRegistry.h"
#include "updates/Updater.h"

// The settings page as a user meets it: the sections clicked through, every form's controls
// clicked, typed into and chosen from their menus, the stored preferences read back by a fresh
// reader of the defaults file, the command-line tool's row over real links in a scratch home,
// and each section's picture, dark and light, before and after the edits.
namespace {

// The page binding reads the "page" property that open() hands to load(), so the two names have to
// stay the same.
const QByteArray kBody = R"(
 SettingsView {
  objectName: "view"
  anchors.fill: parent
  anchors.margins: 12
  page: root.page
 }
)";

// The stored preferences as a fresh reader of the defaults file sees them.
QVariant storedValue(const char* key) {
    QSettings fresh(UserDefaults::filePath(QLatin1String(UserDefaults::appDomain)), QSettings::IniFormat);
    // A key that was never written comes back as an invalid QVariant. notificationsEdits relies on
    // that to tell an untouched preference from a stored one.
    return fresh.value(QLatin1String(key));
}

// The desktop's notification service, on a connection of its own to this session's bus:
// records the hints of what it is asked to show.
class NotificationService : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    // One entry per Notify call, in order of arrival, so the size counts the notifications and the
    // index picks one of them.
    QList<QVariantMap> hints;

public slots:
    // Qt derives the D-Bus signature from these parameter types, so they must stay in the order
    // and form the notification interface defines, or calls would no longer match this slot. Only
    // the hints are kept.
    uint Notify(const QString&, uint, const QString&, const QString&, const QString&, const QStringList&,
                const QVariantMap& hintMap, int) {
        hints.append(hintMap);
        // The size is taken after the append, so the first id is 1 and the second 2. The
        // notification interface does not allow 0 as an id.
        return uint(hints.size());
    }
};

}  // namespace

// Qt Test runs the private slots as tests, in the order they are declared, while the helpers above
// them are ordinary private functions and are not run. Each test keeps its scene in a local
// variable, but tool_ is a member, so the scratch folder is still there while the scene is torn
// down and goes only when the next open() replaces it.
class SettingsViewTest : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> tool_;
    // Not owned here. It points to the page of the latest open() and is valid only while the scene
    // returned by that call lives.
    SettingsPage* page_ = nullptr;

    // Gives null when the QML does not load, so each test checks the result before it uses the
    // scene. The tests here all leave the client null, which means that nothing can answer a
    // question put to the core; commandLineTool depends on that. A greater height makes room for a
    // longer form, as updatesAndPrivacy asks for.
    std::unique_ptr<SettingsScene> open(CoreClient* client = nullptr, int height = 1400) {
        auto scene = std::make_unique<SettingsScene>();
        // Only the folder itself is created. The home and the program path below are just names
        // inside it until something makes them.
        tool_ = std::make_unique<QTemporaryDir>();
        // The installer of a scratch home, whose companion program the test makes when it wants one.
        auto* page = new SettingsPage(new LocalCLI(tool_->filePath(QStringLiteral("home")),
                                                   tool_->filePath(QStringLiteral("app/libexec/ormiva/ormiva"))),
                                      nullptr);
        // Client and settings are attached before load(), so no QML binding is first evaluated
        // against a page that lacks them.
        page->setClient(client);
        page->setSettings(scene->settings.get());
        page_ = page;
        if (!scene->load(kBody, 900, height, {{QStringLiteral("page"), QVariant::fromValue<QObject*>(page)}}))
            return nullptr;
        // With the window as its parent, the page is deleted together with the scene.
        page->setParent(scene->scene.window.get());
        return scene;
    }
    // Looked up on each call instead of being kept, so that after a change of section the helpers
    // work on the form now shown.
    static QQuickItem* form(SettingsScene& scene) { return scene.find(QStringLiteral("form")); }
    static QString heading(SettingsScene& scene) {
        return SettingsScene::text(scene.within(form(scene), QStringLiteral("headingTitle")));
    }
    // Groups are named after their visible title, as in "group-Updates", so a renamed title also
    // changes the name to look for.
    static QQuickItem* group(SettingsScene& scene, const QString& title) {
        return scene.within(form(scene), QStringLiteral("group-") + title);
    }
    // Hidden titles are left out and the rest keep the order in which findItems() returns them, so
    // comparing with a list checks the order of the groups as well as their presence.
    static QStringList groupTitles(SettingsScene& scene) {
        QStringList titles;
        for (QQuickItem* title : QmlScene::findItems(form(scene), QStringLiteral("groupTitle")))
            if (title->isVisible()) titles << SettingsScene::text(title);
        return titles;
    }
    // The font and permission menus are both read through this one controller, so it describes
    // whichever menu is open, and its items have to be read while that menu is up.
    static DropdownController* menu(SettingsScene& scene) {
        return scene.find<DropdownScope>(QStringLiteral("host"))->controller();
    }
    // Opens the menu by its trigger and picks the entry of this id with the arrow keys and Return.
    // By id, not title: the font menu's system entry may carry an installed family's name.
    static bool choose(SettingsScene& scene, const QString& trigger, const QString& id) {
        if (!scene.click(trigger) || !menu(scene)->isOpen()) return false;
        const QList<DropdownItem>& items = menu(scene)->items();
        const auto found =
            std::find_if(items.begin(), items.end(), [&](const DropdownItem& item) { return item.id == id; });
        if (found == items.end()) return false;
        // The index counts every entry, dividers included, because it is compared with the
        // controller's selectedIndex. In the font menu the system entry is 0, the divider 1 and
        // the first family 2.
        const int target = int(found - items.begin());
        // Allows one key press more than there are items, so four entries get at most five
        // presses. That is enough to start with nothing highlighted, and an entry the arrow keys
        // cannot reach ends in false instead of an endless loop.
        for (qsizetype step = 0; step <= items.size() && menu(scene)->selectedIndex() != target; ++step)
            scene.key(Qt::Key_Down);
        if (menu(scene)->selectedIndex() != target) return false;
        scene.key(Qt::Key_Return);
        // Return has to close the menu as well, so true means that the entry was reached and the
        // menu is gone. What was stored is left for the caller to check.
        return !menu(scene)->isOpen();
    }
    // Collects the selected segments at any depth below the control. The result is a list, so a
    // test can tell no selection, one, or several at once. The 8 characters of "segment-" are cut
    // off, which turns "segment-1.25" into "1.25".
    static QStringList selectedSegments(SettingsScene& scene, const QString& control) {
        QStringList selected;
        QQuickItem* root = scene.shown(control);
        std::function<void(QQuickItem*)> walk = [&](QQuickItem* item) {
            for (QQuickItem* child : item->childItems()) {
                if (child->objectName().startsWith(QLatin1String("segment-")) && child->property("isSelected").toBool())
                    selected << child->objectName().mid(8);
                walk(child);
            }
        };
        if (root) walk(root);
        return selected;
    }

private slots:
    // The five sections in order, General first; each shows its form's heading and groups.
    void sectionsInOrder() {
        auto scene = open();
        QVERIFY(scene);
        QVERIFY(scene->settle());
        const QStringList names{QStringLiteral("General"), QStringLiteral("Sessions"), QStringLiteral("Notifications"),
                                QStringLiteral("Engines"), QStringLiteral("Connectors")};
        // Starts above the scene's top edge so that a first row at 0 still passes. The strict
        // comparison then demands that each row lies lower than the one before.
        qreal above = -1;
        for (const QString& name : names) {
            QQuickItem* row = scene->shown(QStringLiteral("section-") + name);
            QVERIFY2(row, qPrintable(name));
            QVERIFY(row->mapToScene({0, 0}).y() > above);
            above = row->mapToScene({0, 0}).y();
        }
        QCOMPARE(page_->section(), QStringLiteral("General"));
        QVERIFY(scene->shown(QStringLiteral("section-General"))->property("selected").toBool());
        QCOMPARE(heading(*scene), QStringLiteral("General"));
        QCOMPARE(groupTitles(*scene), (QStringList{"Appearance", "Terminal", "Chat", "Dictation", "Automation", "Setup",
                                                   "Updates", "Privacy"}));
        scene->screenshots(QStringLiteral("general-default"));

        // General was checked above and Connectors only has its row checked, so three forms are
        // left. Engines comes last, and the repeated click below counts on it being the current
        // section.
        const QList<QPair<QString, QStringList>> forms{
            {QStringLiteral("Sessions"), {"Ormiva tools", "Engine processes", "Defaults"}},
            {QStringLiteral("Notifications"), {"Alerts", "Desktop"}},
            {QStringLiteral("Engines"), {"Detected", "Not found"}},
        };
        for (const auto& [name, groups] : forms) {
            QVERIFY(scene->click(QStringLiteral("section-") + name));
            QCOMPARE(page_->section(), name);
            QCOMPARE(heading(*scene), name);
            QCOMPARE(groupTitles(*scene), groups);
            scene->screenshots(name.toLower() + QStringLiteral("-default"));
        }
        // Clicking the chosen row again changes nothing.
        QSignalSpy sectionChanged(page_, &SettingsPage::sectionChanged);
        QVERIFY(scene->click(QStringLiteral("section-Engines")));
        QCOMPARE(sectionChanged.size(), 0);
        // A wide form area gives the column 560 points.
        QQuickItem* area = scene->find(QStringLiteral("formArea"));
        // The column is 48 narrower than its area until it reaches the cap: an area of 500 gives
        // 452, and from 608 upwards the width stays at 560.
        QCOMPARE(form(*scene)->width(), std::min(560.0, area->width() - 48));
    }

    // Theme, font, size, line spacing and density written by the controls and read back fresh;
    // the preview follows.
    void generalEdits() {
        auto scene = open();
        QVERIFY(scene);
        AppSettings& settings = *scene->settings;
        // These are the values a new scene starts with. The edits below all pick different ones,
        // so every check after a click shows a real change.
        QCOMPARE(selectedSegments(*scene, QStringLiteral("themeChoice")), QStringList{"dark"});
        QCOMPARE(selectedSegments(*scene, QStringLiteral("lineSpacingChoice")), QStringList{"1.25"});
        QCOMPARE(selectedSegments(*scene, QStringLiteral("densityChoice")), QStringList{"comfortable"});
        QCOMPARE(SettingsScene::text(scene->shown(QStringLiteral("fontTrigger"))),
                 SettingsFormats::systemMonospaceFamily());
        QCOMPARE(SettingsScene::text(
                     scene->within(scene->shown(QStringLiteral("fontSizeStepper")), QStringLiteral("valueText"))),
                 QStringLiteral("13 pt"));

        // The font menu: the system entry checked, a divider, then the fixed-pitch families.
        QVERIFY(scene->click(QStringLiteral("fontMenu")));
        QTRY_VERIFY(menu(*scene)->isOpen());
        const QList<DropdownItem> items = menu(*scene)->items();
        // Guards the indexing below: entry 0 is the system font, entry 1 the divider, and the
        // families start at 2.
        QVERIFY(items.size() > 2);
        QCOMPARE(items[0].title, SettingsFormats::systemMonospaceFamily());
        QCOMPARE(items[0].detail, std::optional<QString>(QStringLiteral("System")));
        QVERIFY(items[0].checked);
        QVERIFY(items[1].divider);
        QStringList families;
        for (qsizetype index = 2; index < items.size(); ++index) families << items[index].title;
        QCOMPARE(families, SettingsFormats::monospaceFamilies());
        scene->key(Qt::Key_Escape);
        QTRY_VERIFY(!menu(*scene)->isOpen());
        QCOMPARE(settings.property("showSettings").toBool(), false);

        // The system entry and an installed family of the same name are two entries; the family
        // stores its name.
        QVERIFY(choose(*scene, QStringLiteral("fontMenu"), QStringLiteral("family:DejaVu Sans Mono")));
        QCOMPARE(settings.terminalFont(), QStringLiteral("DejaVu Sans Mono"));
        QCOMPARE(SettingsScene::text(scene->shown(QStringLiteral("fontTrigger"))), QStringLiteral("DejaVu Sans Mono"));
        QVERIFY(scene->click(QStringLiteral("fontMenu")));
        QTRY_VERIFY(menu(*scene)->isOpen());
        // Compared by id because titles can coincide: after the choice the system entry must be
        // unchecked even if it shows the same family name.
        for (const DropdownItem& item : menu(*scene)->items())
            QCOMPARE(item.checked, item.id == QLatin1String("family:DejaVu Sans Mono"));
        scene->key(Qt::Key_Escape);
        QTRY_VERIFY(!menu(*scene)->isOpen());

        QVERIFY(scene->click(QStringLiteral("segment-light")));
        QCOMPARE(settings.appearance(), QStringLiteral("light"));
        QVERIFY(scene->click(QStringLiteral("segment-1.0")));
        QCOMPARE(settings.terminalLineSpacing(), 1.0);
        QCOMPARE(selectedSegments(*scene, QStringLiteral("lineSpacingChoice")), QStringList{"1.0"});
        QVERIFY(scene->click(QStringLiteral("segment-compact")));
        QCOMPARE(settings.transcriptDensity(), QStringLiteral("compact"));

        // The size stepper stops at 20.
        QQuickItem* stepper = scene->shown(QStringLiteral("fontSizeStepper"));
        QQuickItem* increase = scene->within(stepper, QStringLiteral("increase"));
        // The size starts at 13, so seven clicks reach 20 exactly. Each of them has to land, and
        // the button may only go off after the last.
        for (int step = 0; step < 7; ++step) QVERIFY(scene->click(increase));
        QCOMPARE(settings.terminalFontSize(), 20.0);
        QVERIFY(!increase->isEnabled());
        // The preview's lines are terminal lines at the new size and spacing.
        QQuickItem* line = scene->shown(QStringLiteral("previewLine"));
        // The factor 1.0 has to match the segment clicked above, and the font already carries the
        // new size of 20.
        QCOMPARE(int(line->height()), SettingsFormats::lineHeight(settings.terminalNSFont(), 1.0));
        scene->screenshots(QStringLiteral("general-edited"));

        QCOMPARE(storedValue("qv.appearance").toString(), QStringLiteral("light"));
        QCOMPARE(storedValue("qv.terminalFont").toString(), QStringLiteral("DejaVu Sans Mono"));
        QCOMPARE(storedValue("qv.terminalFontSize").toDouble(), 20.0);
        QCOMPARE(storedValue("qv.terminalLineSpacing").toDouble(), 1.0);
        QCOMPARE(storedValue("qv.transcriptDensity").toString(), QStringLiteral("compact"));

        // Stored values outside the tables select nothing; 13.7 shows 13; 10 is the floor.
        settings.setAppearance(QStringLiteral("sepia"));
        // Setting the values directly goes past the controls, so any number can arrive. 1.3 lies
        // between the segments 1.25 and 1.4, and neither may light up as the nearest match.
        settings.setTerminalLineSpacing(1.3);
        settings.setTerminalFontSize(10.7);
        QCOMPARE(selectedSegments(*scene, QStringLiteral("themeChoice")), QStringList());
        QCOMPARE(selectedSegments(*scene, QStringLiteral("lineSpacingChoice")), QStringList());
        settings.setTerminalFontSize(13.7);
        QCOMPARE(SettingsScene::text(scene->within(stepper, QStringLiteral("valueText"))), QStringLiteral("13 pt"));
        settings.setTerminalFontSize(10);
        QVERIFY(!scene->within(stepper, QStringLiteral("decrease"))->isEnabled());
        // A value that matches no segment must not block the control: one click takes the spacing
        // from 1.3 to 1.4 and selects that segment.
        QVERIFY(scene->click(QStringLiteral("segment-1.4")));
        QCOMPARE(settings.terminalLineSpacing(), 1.4);
        QCOMPARE(selectedSegments(*scene, QStringLiteral("lineSpacingChoice")), QStringList{"1.4"});
        settings.setAppearance(QStringLiteral("dark"));
    }

    // The General form ends with Updates and Privacy. This build has no update feed: the version
    // with nothing to check, the note, the preferences held off. The crash-report switch, in a
    // build given an endpoint, stores its preference and starts and stops reporting.
    void updatesAndPrivacy() {
        // Declared before the scene, so it is destroyed after it and the cache folder exists for
        // as long as the page does.
        QTemporaryDir cache;
        qputenv("XDG_CACHE_HOME", cache.path().toLocal8Bit());
        // Set before the page opens, so the privacy group is built with an endpoint already known.
        // It points to the local machine, so no report goes out over the network.
        Diagnostics::overrideEndpointEntry(QStringLiteral("https://publickey@127.0.0.1:9/42"));
        auto scene = open(nullptr, 2000);
        QVERIFY(scene);
        AppSettings& settings = *scene->settings;
        QVERIFY(scene->settle());

        QQuickItem* updates = group(*scene, QStringLiteral("Updates"));
        QVERIFY(updates);
        QQuickItem* version = scene->within(updates, QStringLiteral("versionRow"));
        QCOMPARE(SettingsScene::text(scene->within(version, QStringLiteral("rowTitle"))), QStringLiteral("Version"));
        QCOMPARE(SettingsScene::text(scene->within(version, QStringLiteral("explanationLine"))), Updater::version());
        QVERIFY(!scene->within(updates, QStringLiteral("checkNow"))->isEnabled());
        QVERIFY(QmlScene::showsText(updates, QStringLiteral("Updates are not configured in this build")));
        QVERIFY(QmlScene::showsText(updates, QStringLiteral("Last checked: Never")));
        // Each name doubles as the failure message, which tells which of the three rows turned up.
        for (const char* absent : {"readyRow", "statusRow", "releaseNotesRow"})
            QVERIFY2(!scene->within(updates, QLatin1String(absent)), absent);
        QQuickItem* automatic = scene->within(updates, QStringLiteral("checkAutomatically"));
        // The switch goes on showing its value while it is disabled, so the two states are checked
        // separately.
        QVERIFY(automatic->property("isOn").toBool());
        QVERIFY(!automatic->isEnabled());
        QVERIFY(!scene->within(updates, QStringLiteral("channelBeta"))->isEnabled());

        QQuickItem* privacy = group(*scene, QStringLiteral("Privacy"));
        QVERIFY(privacy);
        // Updates stands between Setup and Privacy.
        QVERIFY(group(*scene, QStringLiteral("Setup"))->mapToScene({0, 0}).y() < updates->mapToScene({0, 0}).y());
        QVERIFY(updates->mapToScene({0, 0}).y() < privacy->mapToScene({0, 0}).y());
        QVERIFY(QmlScene::showsText(privacy, QStringLiteral("Send crash reports")));
        QVERIFY(QmlScene::showsText(privacy, QStringLiteral("Stack trace and app version")));
        const QString detail = QStringLiteral(
            "Crash reports contain the stack trace and app version, never your code, prompts or file paths");
        // Checked as hidden here and as shown after the toggle is clicked, which ties the long
        // text to that click.
        QVERIFY(!QmlScene::showsText(privacy, detail));
        QQuickItem* crashReports = scene->within(privacy, QStringLiteral("crashReportsSwitch"));
        QVERIFY(!crashReports->property("isOn").toBool());
        // An endpoint alone does not start reporting; the preference has to be on too.
        QVERIFY(!Diagnostics::running());
        scene->screenshots(QStringLiteral("general-updates-privacy"));

        // The checks that follow do not wait, so the preference must be stored and reporting
        // started by the time click() returns. The same holds for switching it off below.
        QVERIFY(scene->click(crashReports));
        QVERIFY(settings.crashReportsEnabled());
        QCOMPARE(storedValue("qv.crashReportsEnabled").toBool(), true);
        QVERIFY(Diagnostics::running());
        QVERIFY(scene->click(scene->within(privacy, QStringLiteral("explanationToggle"))));
        QVERIFY(QmlScene::showsText(privacy, detail));
        QVERIFY(QmlScene::showsText(privacy, QStringLiteral("Hide details")));
        scene->screenshots(QStringLiteral("general-privacy-on"));

        QVERIFY(scene->click(crashReports));
        QVERIFY(!settings.crashReportsEnabled());
        QCOMPARE(storedValue("qv.crashReportsEnabled").toBool(), false);
        QVERIFY(!Diagnostics::running());
        // The override is static and would stay in force for later tests in this process, so an
        // invalid value replaces it.
        Diagnostics::overrideEndpointEntry(QVariant());
    }

    // The idle timeout's stepper over stored values, the menus' triggers and checks, the switches
    // and the branch prefix typed as is.
    void sessionsEdits() {
        auto scene = open();
        QVERIFY(scene);
        AppSettings& settings = *scene->settings;
        QVERIFY(scene->click(QStringLiteral("section-Sessions")));
        QQuickItem* stepper = scene->shown(QStringLiteral("idleStepper"));
        QQuickItem* value = scene->within(stepper, QStringLiteral("valueText"));
        QQuickItem* minus = scene->within(stepper, QStringLiteral("decrease"));
        QQuickItem* plus = scene->within(stepper, QStringLiteral("increase"));
        QCOMPARE(SettingsScene::text(value), QStringLiteral("15 min"));

        // One row of the stepper table: the value set directly, the text and button states it must
        // give, the button to click and the number expected afterwards.
        struct Case {
            double stored;
            QString shown;
            bool minusOn, plusOn;
            QString clicked;
            double after;
        };
        // The text drops the fraction but a click steps from the stored number: 2.5 reads "2 min"
        // and plus gives 3.5. At 0 minus is off, and from 120 plus is off. A stored 200 is shown
        // as it is and steps down to 199, not to the limit. NaN counts as the default 15, so plus
        // gives 16.
        const QList<Case> cases{
            {0, QStringLiteral("Never"), false, true, QStringLiteral("plus"), 1},
            {2.5, QStringLiteral("2 min"), true, true, QStringLiteral("plus"), 3.5},
            {200, QStringLiteral("200 min"), true, false, QStringLiteral("minus"), 199},
            {120, QStringLiteral("120 min"), true, false, QStringLiteral("minus"), 119},
            {std::numeric_limits<double>::quiet_NaN(), QStringLiteral("15 min"), true, true, QStringLiteral("plus"),
             16},
        };
        for (const Case& row : cases) {
            settings.setIdleStopMinutes(row.stored);
            QCOMPARE(SettingsScene::text(value), row.shown);
            QCOMPARE(minus->isEnabled(), row.minusOn);
            QCOMPARE(plus->isEnabled(), row.plusOn);
            QVERIFY(scene->click(row.clicked == QLatin1String("plus") ? plus : minus));
            // Setting and file are both compared after every click, so a step that only changed
            // the display would fail here.
            QCOMPARE(settings.idleStopMinutes(), row.after);
            QCOMPARE(storedValue("qv.idleStopMinutes").toDouble(), row.after);
        }
        QCOMPARE(SettingsScene::text(value), QStringLiteral("16 min"));

        // A permission outside the table reads as Supervised with nothing checked.
        settings.setDefaultMode(QStringLiteral("yolo"));
        QCOMPARE(SettingsScene::text(scene->shown(QStringLiteral("permissionTrigger"))), QStringLiteral("Supervised"));
        QVERIFY(scene->click(QStringLiteral("permissionMenu")));
        QTRY_VERIFY(menu(*scene)->isOpen());
        QStringList titles;
        for (const DropdownItem& item : menu(*scene)->items()) {
            titles << item.title;
            QVERIFY(!item.checked);
        }
        QCOMPARE(titles, (QStringList{"Supervised", "Accept edits", "Auto", "Full access"}));
        scene->key(Qt::Key_Escape);
        QTRY_VERIFY(!menu(*scene)->isOpen());
        // The menu's id carries a "permission:" prefix, while the stored value is the bare "auto".
        QVERIFY(choose(*scene, QStringLiteral("permissionMenu"), QStringLiteral("permission:auto")));
        QCOMPARE(storedValue("qv.defaultMode").toString(), QStringLiteral("auto"));
        QCOMPARE(SettingsScene::text(scene->shown(QStringLiteral("permissionTrigger"))), QStringLiteral("Auto"));

        // No engines detected: an empty menu under the stored engine's name.
        settings.setDefaultEngine(QStringLiteral("codex"));
        QCOMPARE(SettingsScene::text(scene->shown(QStringLiteral("engineTrigger"))), QStringLiteral("Codex"));
        QCOMPARE(scene->shown(QStringLiteral("engineMenu"))->property("items").toList().size(), 0);

        QVERIFY(scene->click(QStringLiteral("switch-kelvaranTools")));
        QVERIFY(scene->click(QStringLiteral("switch-defaultWorktree")));
        QCOMPARE(storedValue("qv.kelvaranTools").toBool(), false);
        QCOMPARE(storedValue("qv.defaultWorktree").toBool(), false);

        QQuickItem* prefix = scene->shown(QStringLiteral("branchPrefix"));
        QCOMPARE(SettingsScene::text(prefix), QStringLiteral("qv/"));
        QVERIFY(scene->click(prefix));
        // The click may put the cursor anywhere in the text, so End moves it behind the last
        // character first. Three Backspaces then remove "qv/" one character at a time.
        QTest::keyClick(scene->scene.window.get(), Qt::Key_End);
        for (int step = 0; step < 3; ++step) QTest::keyClick(scene->scene.window.get(), Qt::Key_Backspace);
        QCOMPARE(storedValue("qv.branchPrefix").toString(), QString());
        // The stored prefix is empty at this point, yet the field still shows "qv/", so an empty
        // prefix does not leave the field blank.
        QVERIFY(QmlScene::showsText(prefix, QStringLiteral("qv/")));
        // The leading space has to survive, which shows that the text is not trimmed on its way to
        // the file.
        QmlScene::type(scene->scene.window.get(), QStringLiteral(" feat/"));
        QCOMPARE(storedValue("qv.branchPrefix").toString(), QStringLiteral(" feat/"));
        scene->screenshots(QStringLiteral("sessions-edited"));
    }

    // The alert switches, and the desktop's notification settings through a recording program.
    void notificationsEdits() {
        auto scene = open();
        QVERIFY(scene);
        QVERIFY(scene->click(QStringLiteral("section-Notifications")));
        QCOMPARE(scene->shown(QStringLiteral("switch-notifyNeedsYou"))->property("isOn").toBool(), true);
        QCOMPARE(scene->shown(QStringLiteral("switch-notifyDone"))->property("isOn").toBool(), true);
        QCOMPARE(scene->shown(QStringLiteral("switch-notifySound"))->property("isOn").toBool(), false);
        QVERIFY(scene->click(QStringLiteral("switch-notifyDone")));
        QVERIFY(scene->click(QStringLiteral("switch-notifySound")));
        QCOMPARE(storedValue("qv.notifyDone").toBool(), false);
        QCOMPARE(storedValue("qv.notifySound").toBool(), true);
        // This switch was not touched, so its key must be missing. The on state seen above
        // therefore comes from a default and not from the file.
        QCOMPARE(storedValue("qv.notifyNeedsYou"), QVariant());
        // The desktop's notifications follow the Sound switch.
        NotificationService service;
        {
            // The block ends the life of this handle only. Qt keeps the named connection open
            // until disconnectFromBus() is called with the same name, so the service goes on
            // answering after the brace.
            QDBusConnection desktop = QDBusConnection::connectToBus(
                QString::fromLocal8Bit(qgetenv("DBUS_SESSION_BUS_ADDRESS")), QStringLiteral("desktop"));
            QVERIFY(desktop.isConnected());
            // The object goes up before the name is claimed, so whoever finds the service on the
            // bus also finds the object behind it.
            QVERIFY(desktop.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &service,
                                           QDBusConnection::ExportAllSlots));
            // Succeeds only if no other program on this session's bus holds the name.
            QVERIFY(desktop.registerService(QStringLiteral("org.freedesktop.Notifications")));
        }
        Notifier::shared().post(QStringLiteral("Done"), QStringLiteral("with sound"), QStringLiteral("L1"));
        // The call arrives over the bus while the event loop runs, so the test waits for it. The
        // minute is an upper bound, and the wait ends as soon as the entry is there.
        QTRY_COMPARE_WITH_TIMEOUT(service.hints.size(), 1, 60000);
        QVERIFY(service.hints[0].contains(QStringLiteral("sound-name")));
        // The first notification has already arrived, so this change can only affect the next one,
        // which is sure to be hints[1].
        QVERIFY(scene->click(QStringLiteral("switch-notifySound")));
        Notifier::shared().post(QStringLiteral("Done"), QStringLiteral("silent"), QStringLiteral("L1"));
        QTRY_COMPARE_WITH_TIMEOUT(service.hints.size(), 2, 60000);
        QVERIFY(!service.hints[1].contains(QStringLiteral("sound-name")));
        QVERIFY(service.hints[1].value(QStringLiteral("suppress-sound")).toBool());
        // Closes the connection while the service object, a local of this test, still exists.
        QDBusConnection::disconnectFromBus(QStringLiteral("desktop"));
        QVERIFY(scene->click(QStringLiteral("switch-notifySound")));

        // A change made elsewhere shows in the switch.
        scene->settings->setNotifyDone(true);
        // This switch was clicked off earlier in the test, so its on state can only come from the
        // setter.
        QCOMPARE(scene->shown(QStringLiteral("switch-notifyDone"))->property("isOn").toBool(), true);

        QTemporaryDir bin;
        const QString record = bin.filePath(QStringLiteral("arguments"));
        QFile program(bin.filePath(QStringLiteral("gnome-control-center")));
        QVERIFY(program.open(QIODevice::WriteOnly));
        // The script writes its arguments, one per line, to a ".part" file and then renames it.
        // The test waits for the final name and reads at once, so that name must not appear before
        // the content is complete.
        program.write("#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + record.toLocal8Bit() + ".part'\nmv '" +
                      record.toLocal8Bit() + ".part' '" + record.toLocal8Bit() + "'\n");
        program.close();
        // Without the execute bit a search of PATH would pass the script over. The file is closed
        // first because Linux refuses to run a file that is still open for writing.
        QVERIFY(program.setPermissions(program.permissions() | QFileDevice::ExeOwner));
        const QByteArray path = qgetenv("PATH");
        const QByteArray desktop = qgetenv("XDG_CURRENT_DESKTOP");
        // The scratch folder comes first so that this script wins over an installed program of the
        // same name. The old path stays behind it because the script itself needs mv.
        qputenv("PATH", bin.path().toLocal8Bit() + ':' + path);
        // The variable is a colon-separated list, so GNOME has to be recognised even when it is
        // not the first entry.
        qputenv("XDG_CURRENT_DESKTOP", "ubuntu:GNOME");
        QVERIFY(scene->click(QStringLiteral("openSystemSettings")));
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(record), 60000);
        QFile arguments(record);
        QVERIFY(arguments.open(QIODevice::ReadOnly));
        QCOMPARE(arguments.readAll(), QByteArray("notifications\n"));
        // Environment variables belong to the whole process, so both go back to their earlier
        // values for the tests that follow.
        qputenv("PATH", path);
        qputenv("XDG_CURRENT_DESKTOP", desktop);
        QCOMPARE(page_->section(), QStringLiteral("Notifications"));
        scene->screenshots(QStringLiteral("notifications-edited"));
    }

    // The tool's row over real links in a scratch home: without the companion program the row
    // says it is not available in this build and its Install button is disabled, with no help or
    // PATH advice about a tool there is not, so a click does nothing; once the program is there
    // (read again when the section is shown), the button installs: the link is made, the button
    // goes and the detail says where. Without a core the PATH advice says it could not check.
    void commandLineTool() {
        auto scene = open();
        QVERIFY(scene);
        QQuickItem* row = scene->shown(QStringLiteral("toolRow"));
        QCOMPARE(SettingsScene::text(scene->within(row, QStringLiteral("rowDetail"))),
                 QStringLiteral("Not available in this build"));
        // Waits until the path check has produced its result. Only then does the missing hint on
        // the next line mean that it is held back, and not merely that it has yet to arrive.
        QTRY_COMPARE(page_->localCLI()->pathHint(), std::optional<QString>(QLatin1String(LocalCLI::pathCheckFailed)));
        QVERIFY(!scene->shown(QStringLiteral("pathHint")));
        QQuickItem* install = scene->shown(QStringLiteral("installTool"));
        QVERIFY(install && !install->isEnabled());
        QVERIFY(!scene->within(install, QStringLiteral("installHelp"))->property("shown").toBool());
        RaisedToasts toasts;
        // Sends a plain mouse click to the middle of the disabled button. Neither a toast nor a
        // link may follow, so success and failure are both ruled out.
        QTest::mouseClick(scene->scene.window.get(), Qt::LeftButton, {}, QmlScene::centre(install));
        QVERIFY(toasts.raised.isEmpty());
        QVERIFY(!QFileInfo(page_->localCLI()->link()).isSymLink());
        scene->screenshots(QStringLiteral("tool-not-available"));

        const QString helper = page_->localCLI()->helper();
        // open() only named this path, so its folders have to be made before the file can be
        // opened.
        QDir().mkpath(QFileInfo(helper).path());
        QFile program(helper);
        QVERIFY(program.open(QIODevice::WriteOnly));
        program.write("#!/bin/sh\n");
        program.close();
        QVERIFY(program.setPermissions(program.permissions() | QFileDevice::ExeOwner));
        // Clicking the section already shown does nothing, so the test goes to Engines and back to
        // have the program looked for again.
        QVERIFY(scene->click(QStringLiteral("section-Engines")));
        QVERIFY(scene->click(QStringLiteral("section-General")));
        // Fetched again, since the earlier pointer belongs to the form as it was before the
        // section changed.
        row = scene->shown(QStringLiteral("toolRow"));
        QTRY_COMPARE(SettingsScene::text(scene->within(row, QStringLiteral("rowDetail"))),
                     QStringLiteral("Run Ormiva sessions from your terminal"));
        // The hint's text is the same as before; what has changed is that it is now shown, because
        // there is a tool for it to be about.
        QCOMPARE(SettingsScene::text(scene->shown(QStringLiteral("pathHint"))),
                 QLatin1String(LocalCLI::pathCheckFailed));
        QVERIFY(scene->within(scene->shown(QStringLiteral("installTool")), QStringLiteral("installHelp"))
                    ->property("shown")
                    .toBool());
        QVERIFY(scene->click(QStringLiteral("installTool")));
        // No toast was raised until now, so the first one belongs to this install. value(0) gives
        // an empty toast for an empty list, so the comparison fails instead of reading past the
        // end.
        QCOMPARE(toasts.raised.value(0).title, QStringLiteral("Command line tool installed"));
        QCOMPARE(QFileInfo(page_->localCLI()->link()).symLinkTarget(), helper);
        QVERIFY(!scene->shown(QStringLiteral("installTool")));
        // The scratch home is shown as "~", so the text does not depend on where the temporary
        // folder lies.
        QCOMPARE(SettingsScene::text(scene->within(row, QStringLiteral("rowDetail"))),
                 QStringLiteral("Installed at ~/.local/bin/ormiva"));
        // Leaving the section and coming back reads the link again.
        QVERIFY(QFile::remove(page_->localCLI()->link()));
        QVERIFY(scene->click(QStringLiteral("section-Engines")));
        QVERIFY(scene->click(QStringLiteral("section-General")));
        QTRY_VERIFY(scene->shown(QStringLiteral("installTool")));
        scene->screenshots(QStringLiteral("tool-path-hint"));
    }
};

// The moc include below has to stay at the end of the file: both Q_OBJECT classes are declared in
// this source file, and the generated code needs to see their full declarations.
ORMIVA_TEST_MAIN(SettingsViewTest)

#include "settings_view_test.moc"
