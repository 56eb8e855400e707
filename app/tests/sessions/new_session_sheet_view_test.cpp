/*
 * Loads the new-session sheet into a real QML window over a running test core, and compares what
 * the window shows with what the sheet's model and the preset list hold. initTestCase runs first:
 * it sets the engine programs in the environment, opens the core, and makes the settings and
 * presets that the cases share. A case then builds its own sheet and window through show(), acts
 * on them by mouse, keys or the menu's controller, and reads items back by object name. Presets
 * and the dismissal counter outlive a case, so presetMenu and typingAndClosing clear them before
 * they count.
 */
#include <QDir>
#include <QtTest>

#include "coreclient/CoreClient.h"
#include "design/DropdownController.h"
#include "design/Theme.h"
#include "foundation/AppSettings.h"
#include "sessionrecords/SessionPresets.h"
#include "sessions/NewSessionSheet.h"
#include "support/ChatLaneSupport.h"
#include "support/GitRepository.h"
#include "support/QmlScene.h"
#include "support/TestRegistry.h"
#include "support/TreeFixture.h"

using namespace chatlanes;

namespace {

// Milliseconds, for the waits on the core's engine detection and sign-in probe, which run outside
// this process's control. Waits on the window alone use QTRY's default of five seconds.
constexpr int deadline = 60000;

// The sheet as the main window shows it: in a modal layer over the window.
const QByteArray kScene = R"(
import QtQuick
import Ormiva

Window {
    id: window
    required property NewSessionSheetModel sheet
    required property int windowHeight
    width: 760
    height: windowHeight
    color: Theme.surface0

    ModalLayer {
        id: layer
        objectName: "layer"
        anchors.fill: parent
        isPresented: true
        onDismiss: window.sheet.dismiss()
        NewSessionSheet {
            objectName: "sheetView"
            sheet: window.sheet
            availableHeight: layer.modalAvailableHeight
        }
    }
}
)";

// Codex as its sign-in probe finds it signed out.
const QByteArray signedOutCodex = "#!/bin/sh\nif [ \"$1\" = login ]; then echo 'Not logged in'; exit 1; fi\nexit 0\n";

// Builds a preset that differs between callers in id, name and worktree only. The prompt matters
// to the git case: a sheet in thread mode cannot start without one, so a preset that brings its
// own leaves the worktree choice as the one thing that can block Start.
SessionPreset preset(const QString& id, const QString& name, bool worktree) {
    SessionPreset made;
    made.id = id;
    made.name = name;
    made.seats = {{"claude", 2}};
    made.asThread = true;
    made.worktree = worktree;
    made.prompt = QStringLiteral("Review the parser");
    return made;
}

// Searches depth first below root, which is not tested itself, and returns the first visible match
// or nullptr. The class name is compared by its beginning because the QML engine adds a suffix to
// the names of types defined in QML, so an exact comparison with "TrailingPill" would not match.
QQuickItem* itemOfType(QQuickItem* root, const char* type, const QString& title) {
    for (QQuickItem* child : root->childItems()) {
        if (child->isVisible() &&
            QString::fromLatin1(child->metaObject()->className()).startsWith(QLatin1String(type)) &&
            child->property("title").toString() == title)
            return child;
        if (QQuickItem* found = itemOfType(child, type, title)) return found;
    }
    return nullptr;
}

}  // namespace

// The sheet's view driven as a user does: the engine chips' titles, help and dimmed states, the
// preset menu, renaming and deleting, the git warning, the name band that keeps its place, the
// scroll to the preset block, and screenshots in a short and a tall window.
class NewSessionSheetViewTest : public QObject {
    Q_OBJECT

    TreeFixture repo_;
    // Gets no makeRepository call, unlike repo_, so the workspace opened on it is the one without
    // git.
    TreeFixture plain_;
    QTemporaryDir tools_;
    ChatLaneSetup setup_;
    std::unique_ptr<AppSettings> settings_;
    std::unique_ptr<Theme> theme_;
    std::unique_ptr<SessionPresets> presets_;
    WorkspaceInfo plainWorkspace_;
    // Raised by the callback that show() hands to the sheet. It belongs to the test object and not
    // to a window, so it keeps counting across cases until one sets it to zero.
    int dismissals_ = 0;

    // Keeps a sheet and its window together for one case. Members are destroyed in reverse order,
    // so the scene goes before the sheet that its QML is bound to; swapping the two declarations
    // would leave the window with a dangling model for a moment.
    struct Shown {
        std::unique_ptr<NewSessionSheet> sheet;
        std::unique_ptr<QmlScene> scene;
        QQuickItem* find(const QString& name) const { return scene->find(name); }
        QQuickWindow* window() const { return scene->window.get(); }
        // Sends a real mouse press and release to the item's centre, so a disabled item is tested
        // as a user meets it. QVERIFY2 returns from this helper alone: when the item is missing
        // the test is marked failed, but the calling case runs on.
        void click(const QString& name) const {
            QQuickItem* item = find(name);
            QVERIFY2(item, qPrintable(name));
            QTest::mouseClick(window(), Qt::LeftButton, {}, QmlScene::centre(item));
        }
        DropdownController* menu() const {
            return find(QStringLiteral("layer"))->property("dropdown").value<DropdownController*>();
        }
    };

    // Makes the model, lets it appear, and then loads the window over it, so the QML binds to a
    // sheet that is already filled. The height is a parameter because the sheet lays itself out by
    // the room it gets: 900 by default, 1100 and 520 in the height case.
    Shown show(const WorkspaceInfo& workspace, bool asThread, int height = 900,
               std::optional<SessionPreset> initial = std::nullopt) {
        Shown shown;
        shown.sheet = std::make_unique<NewSessionSheet>(
            *setup_.core.client, *setup_.store, *settings_, workspace, asThread, std::move(initial),
            [this] { ++dismissals_; }, *presets_);
        shown.sheet->appear();
        shown.scene = std::make_unique<QmlScene>();
        // The scene declares both properties as required, so they must be passed with the load and
        // cannot be set afterwards. A failed load prints the QML error here.
        if (!shown.scene->load(kScene, {{"sheet", QVariant::fromValue(shown.sheet.get())}, {"windowHeight", height}}))
            qWarning() << shown.scene->error;
        return shown;
    }

    // Takes one picture in each appearance and waits for the fills to settle before each, since a
    // colour still changing would make the picture differ from run to run. It ends on dark, so the
    // code after it goes on from a known appearance.
    void screenshots(const Shown& shown, const QString& name) {
        for (const QString& appearance : {QStringLiteral("dark"), QStringLiteral("light")}) {
            settings_->setAppearance(appearance);
            QTRY_VERIFY(QmlScene::fillsSettled(shown.window()->contentItem()));
            shown.scene->screenshot(QStringLiteral("new-session-sheet-") + name + QLatin1Char('-') + appearance);
        }
        settings_->setAppearance(QStringLiteral("dark"));
    }

private slots:
    void initTestCase() {
        QVERIFY(makeRepository(repo_.root()));
        const QString codex = tools_.filePath(QStringLiteral("codex"));
        QFile program(codex);
        QVERIFY(program.open(QIODevice::WriteOnly));
        program.write(signedOutCodex);
        // Closing writes the buffered script to disk, and it must come before the program is run:
        // Linux refuses to execute a file that is still open for writing.
        program.close();
        QVERIFY(program.setPermissions(program.permissions() | QFileDevice::ExeOwner));
        qputenv("QV_ENGINE_BINARY_CODEX", codex.toLocal8Bit());
        // An existing program that exits at once is enough here: Kimi Code has to be detected,
        // while no case starts it. The variables are set before the core opens so that its
        // detection finds them.
        qputenv("QV_ENGINE_BINARY_KIMI", "/bin/true");
        QVERIFY(setup_.open(repo_.root()));
        QTRY_COMPARE_WITH_TIMEOUT(setup_.core.client->engines().size(), 3, deadline);
        // The sign-in answer arrives separately from the engine list. Without this second wait the
        // Codex chip could still lack its "not signed in" title when engineChips reads it.
        QTRY_VERIFY_WITH_TIMEOUT(setup_.core.client->auth().contains(QStringLiteral("codex")), deadline);
        const std::optional<WorkspaceInfo> plain = openWorkspaceNow(*setup_.core.client, plain_.root());
        QVERIFY(plain);
        plainWorkspace_ = *plain;
        // Keeps the settings under the test core's home, so the appearance changes made by
        // screenshots() do not reach the settings of whoever runs the test.
        settings_ = std::make_unique<AppSettings>(setup_.core.home.filePath(QStringLiteral("settings")));
        theme_ = std::make_unique<Theme>(settings_.get(), nullptr);
        presets_ = std::make_unique<SessionPresets>();
    }
    void cleanupTestCase() { setup_.close(); }

    void engineChips() {
        const Shown shown = show(git(), true);
        // Selects an engine that thread mode cannot run. That gives the rare mix the table expects
        // for Kimi Code, dimmed and yet enabled, and fills the "Unavailable in this mode" line.
        shown.sheet->toggleEngine(QStringLiteral("kimi"));
        struct Case {
            const char* binary;
            QString title;
            QString help;
            bool dimmed;
            bool enabled;
        };
        const QList<Case> cases{
            {"claude", "Claude Code", "", false, true},
            {"codex", "Codex \u00b7 not signed in", "Not signed in. Open a terminal and run codex login", false, true},
            {"gemini", "Gemini CLI \u00b7 not installed", "Not on your PATH", true, false},
            {"kimi", "Kimi Code", "This engine has no chat mode yet, run it as a terminal", true, true},
        };
        for (const Case& c : cases) {
            QQuickItem* chip = shown.find(QStringLiteral("engine:") + QLatin1String(c.binary));
            QVERIFY2(chip, c.binary);
            QCOMPARE(chip->property("title").toString(), c.title);
            QCOMPARE(chip->opacity(), c.dimmed ? 0.4 : 1.0);
            QCOMPARE(chip->isEnabled(), c.enabled);
            const QQuickItem* cell = shown.find(QStringLiteral("engineCell:") + QLatin1String(c.binary));
            QQuickItem* help = nullptr;
            // The help item is told apart from the cell's other children by having a "shown"
            // property at all, whatever its value; isValid() is false for a property that does not
            // exist.
            for (QQuickItem* child : cell->childItems())
                if (child->property("shown").isValid()) help = child;
            QVERIFY2(help, c.binary);
            QCOMPARE(help->property("text").toString(), c.help);
        }
        QCOMPARE(shown.find(QStringLiteral("unavailableLine"))->property("text").toString(),
                 QStringLiteral("Unavailable in this mode: kimi"));
        // The dimmed Kimi Code chip can still be removed; a click on the missing one does nothing.
        shown.click(QStringLiteral("engine:gemini"));
        shown.click(QStringLiteral("engine:kimi"));
        // Claude Code was selected from the start. The set holding it alone shows both results at
        // once: the click on Gemini CLI added nothing, and the click on Kimi Code removed it.
        QCOMPARE(shown.sheet->selected(), QSet<QString>{QStringLiteral("claude")});
        QVERIFY(!shown.find(QStringLiteral("unavailableLine"))->isVisible());
        // Removal works one way. While selected, the chip stays enabled so that it can be taken
        // out; once out, it is disabled because thread mode could not use it.
        QVERIFY(!shown.find(QStringLiteral("engine:kimi"))->isEnabled());
        // Compares the end of the subtitle: "3 engines detected" is 18 characters long. The three
        // are Claude Code, Codex and Kimi Code.
        QCOMPARE(shown.find(QStringLiteral("sheetSubtitle"))->property("text").toString().right(18),
                 QStringLiteral("3 engines detected"));
    }

    void presetMenu() {
        // Starts from an empty list, so the first menu shows its placeholder row and the later
        // counts of two and one are exact.
        for (const SessionPreset& stored : presets_->presets()) presets_->remove(stored.id);
        const Shown shown = show(git(), true);
        shown.click(QStringLiteral("presetMenu"));
        QTRY_VERIFY(shown.menu()->isOpen());
        QCOMPARE(shown.menu()->items().size(), 1);
        QCOMPARE(shown.menu()->items().first().title, QStringLiteral("No presets yet"));
        QVERIFY(shown.menu()->items().first().disabled);
        QVERIFY(shown.menu()->items().first().trailing.isEmpty());
        shown.menu()->close();

        // Saved while the sheet is already on screen. The next opening of the menu must list both,
        // which shows that the sheet reads the presets again and not once at the start.
        QVERIFY(presets_->save(preset(QStringLiteral("A"), QStringLiteral("Review pair"), true)));
        QVERIFY(presets_->save(preset(QStringLiteral("B"),
                                      QStringLiteral("A preset whose name goes on for much longer than one line can "
                                                     "hold, to see it cut"),
                                      false)));
        // Both positions are taken while the name band is closed. They are compared again during
        // and after the rename, because opening the band must not push the engine chips down or
        // move the band itself.
        const qreal bandY = shown.find(QStringLiteral("nameBand"))->y();
        const qreal enginesY = shown.find(QStringLiteral("engineChips"))->mapToScene({0, 0}).y();
        shown.click(QStringLiteral("presetMenu"));
        QTRY_VERIFY(shown.menu()->isOpen());
        QCOMPARE(shown.menu()->items().size(), 2);
        QCOMPARE(shown.menu()->items()[0].title, QStringLiteral("Review pair"));
        QCOMPARE(shown.menu()->items()[0].trailing.size(), 2);
        QCOMPARE(shown.menu()->items()[0].trailing[0].title, QStringLiteral("Rename"));
        QCOMPARE(shown.menu()->items()[0].trailing[1].title, QStringLiteral("Delete"));

        // Rename: the pill closes the menu and opens the name band on the stored name.
        QQuickItem* rename = itemOfType(shown.window()->contentItem(), "TrailingPill", QStringLiteral("Rename"));
        QVERIFY(rename);
        QTest::mouseClick(shown.window(), Qt::LeftButton, {}, QmlScene::centre(rename));
        QTRY_VERIFY(!shown.menu()->isOpen());
        QQuickItem* field = shown.find(QStringLiteral("presetNameField"));
        QTRY_VERIFY(field->hasActiveFocus());
        QCOMPARE(field->property("text").toString(), QStringLiteral("Review pair"));
        QCOMPARE(shown.find(QStringLiteral("savePresetButton"))->property("text").toString(), QStringLiteral("Rename"));
        QCOMPARE(shown.find(QStringLiteral("nameBand"))->height(), 38.0);
        QCOMPARE(shown.find(QStringLiteral("engineChips"))->mapToScene({0, 0}).y(), enginesY);
        // The field opens holding the old name, so it is selected first and the typed text
        // replaces it.
        QTest::keySequence(shown.window(), QKeySequence::SelectAll);
        QmlScene::type(shown.window(), QStringLiteral("Reviewers"));
        QTest::keyClick(shown.window(), Qt::Key_Return);
        // The rename changes the stored preset in place: it keeps its id and its first position,
        // so nothing that refers to "A" is lost and no second entry appears.
        QCOMPARE(presets_->presets()[0].name, QStringLiteral("Reviewers"));
        QCOMPARE(presets_->presets()[0].id, QStringLiteral("A"));
        QVERIFY(!shown.find(QStringLiteral("presetNameField"))->isVisible());
        QCOMPARE(shown.find(QStringLiteral("nameBand"))->y(), bandY);

        // Delete: the question names the preset on one line; Delete removes it.
        shown.click(QStringLiteral("presetMenu"));
        QTRY_VERIFY(shown.menu()->isOpen());
        // Row 1 is the preset with the long name, and trailing action 1 is Delete, after Rename at
        // 0. The controller is called directly here; the pill's mouse path was covered by the
        // rename.
        shown.menu()->activateTrailing(1, 1);
        QTRY_VERIFY(shown.find(QStringLiteral("deleteQuestion"))->isVisible());
        QQuickItem* question = shown.find(QStringLiteral("deleteQuestionText"));
        QVERIFY(question->property("text").toString().startsWith(QStringLiteral("Delete \u201cA preset whose name")));
        // The text property holds the full question even when it is cut on screen, so the elision
        // has to be checked through "truncated".
        QVERIFY(question->property("truncated").toBool());
        screenshots(shown, QStringLiteral("delete-question"));
        shown.click(QStringLiteral("confirmDeleteButton"));
        QCOMPARE(presets_->presets().size(), 1);
        QVERIFY(!shown.find(QStringLiteral("deleteQuestion"))->isVisible());

        // Applying a worktree preset in a folder without git warns until Shared checkout.
        const Shown plain = show(plainWorkspace_, true);
        plain.click(QStringLiteral("presetMenu"));
        QTRY_VERIFY(plain.menu()->isOpen());
        // Row 0 is now "Reviewers", the one preset left, and it asks for a worktree. This part
        // relies on the deletion above having removed the other one.
        plain.menu()->activateRow(0);
        QTRY_VERIFY(plain.find(QStringLiteral("gitWarning"))->isVisible());
        QVERIFY(!plain.find(QStringLiteral("startButton"))->isEnabled());
        QCOMPARE(plain.find(QStringLiteral("ownWorktree"))->opacity(), 0.4);
        screenshots(plain, QStringLiteral("git-warning"));
        plain.click(QStringLiteral("sharedCheckout"));
        QVERIFY(!plain.find(QStringLiteral("gitWarning"))->isVisible());
        // Nothing was typed in this sheet, so Start becomes enabled from the preset's prompt and
        // the changed checkout alone.
        QVERIFY(plain.find(QStringLiteral("startButton"))->isEnabled());
    }

    // In a short window the form scrolls above the footer; "Save as preset…" brings the preset
    // block to the top and puts the keyboard in its name field. In a tall one the sheet is as
    // tall as its content.
    void heightsAndScrolling() {
        const Shown tall = show(git(), false, 1100);
        tall.sheet->toggleEngine(QStringLiteral("codex"));
        tall.sheet->setCount(QStringLiteral("codex"), 2);
        QQuickItem* view = tall.find(QStringLiteral("sheetView"));
        QQuickItem* form = tall.find(QStringLiteral("form"));
        // Equal heights mean that the form has nothing to scroll. The layout settles after the
        // window is loaded, hence the wait; the exact comparison after it relies on that.
        QTRY_COMPARE(form->height(), form->property("contentHeight").toReal());
        QCOMPARE(view->height(), form->height() + tall.find(QStringLiteral("footer"))->height());
        // Two Codex sessions were set above, and the selected Claude Code adds one: 1 + 2 = 3.
        QCOMPARE(tall.find(QStringLiteral("startButton"))->property("text").toString(),
                 QStringLiteral("Start 3 sessions"));
        screenshots(tall, QStringLiteral("tall"));

        const Shown shown = show(git(), false, 520);
        QQuickItem* shortForm = shown.find(QStringLiteral("form"));
        QQuickItem* footer = shown.find(QStringLiteral("footer"));
        QTRY_VERIFY(shortForm->height() < shortForm->property("contentHeight").toReal());
        // The modal layer leaves 64 of the window's height free, so at 520 the sheet is 456 tall,
        // and the form has to give way because the footer keeps its full height.
        QCOMPARE(shown.find(QStringLiteral("sheetView"))->height(), 520.0 - 64);
        QVERIFY(footer->mapToScene({0, footer->height()}).y() <= shown.window()->height());
        // Content height less visible height is the furthest scroll position: 700 of content in a
        // form 400 tall ends at 300. This brings the lower part into view before "saveAsPreset" is
        // clicked at its centre.
        shortForm->setProperty("contentY", shortForm->property("contentHeight").toReal() - shortForm->height());
        screenshots(shown, QStringLiteral("short"));
        shown.click(QStringLiteral("saveAsPreset"));
        QQuickItem* block = shown.find(QStringLiteral("presetControls"));
        // The expected position is the block's y plus 24, so a block at y 300 would need a
        // contentY of 324. The wait lets the scroll finish.
        QTRY_COMPARE(shortForm->property("contentY").toReal(), block->y() + 24);
        QTRY_VERIFY(shown.find(QStringLiteral("presetNameField"))->hasActiveFocus());
        QmlScene::type(shown.window(), QStringLiteral("Mine"));
        QCOMPARE(shown.sheet->presetName(), QStringLiteral("Mine"));
        screenshots(shown, QStringLiteral("naming"));
    }

    // The keyboard starts in the prompt; what is typed there is the task, and Escape closes.
    void typingAndClosing() {
        // Other cases share this counter, so it is cleared to make the final comparison with 1
        // mean this sheet's Escape.
        dismissals_ = 0;
        const Shown shown = show(git(), true);
        QTRY_VERIFY(shown.find(QStringLiteral("promptEditor"))->hasActiveFocus());
        QVERIFY(!shown.find(QStringLiteral("startButton"))->isEnabled());
        QVERIFY(shown.find(QStringLiteral("promptHint"))->isVisible());
        QCOMPARE(shown.find(QStringLiteral("promptTitle"))->property("text").toString(),
                 QStringLiteral("First prompt \u00b7 required"));
        // Typed markup must stay plain text in the task. It also tries the branch name: "<b>Add
        // dark mode</b>" becomes "b-add-dark-mode-b", in lower case, with "</" and each space
        // turned into one hyphen and the outer brackets dropped.
        QmlScene::type(shown.window(), QStringLiteral("<b>Add dark mode</b>"));
        QCOMPARE(shown.sheet->task(), QStringLiteral("<b>Add dark mode</b>"));
        QVERIFY(shown.find(QStringLiteral("startButton"))->isEnabled());
        QCOMPARE(QmlScene::findItems(shown.find(QStringLiteral("willLaunch")), QStringLiteral("launchDetail"))
                     .value(0)
                     ->property("text")
                     .toString(),
                 QStringLiteral("qv/b-add-dark-mode-b"));
        // Escape reaches the modal layer, whose onDismiss calls the sheet's dismiss(), which runs
        // the callback given in show(). All of it happens within the key event, so the count is
        // read without waiting.
        QTest::keyClick(shown.window(), Qt::Key_Escape);
        QCOMPARE(dismissals_, 1);
    }

private:
    // The workspace that setup_ opened on repo_, where makeRepository ran; worktrees are possible
    // there, unlike in plainWorkspace_.
    const WorkspaceInfo& git() const { return setup_.core.workspace; }
};

ORMIVA_TEST_MAIN(NewSessionSheetViewTest)
#include "new_session_sheet_view_test.moc"
