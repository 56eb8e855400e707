/*
 * Drives a page of saved prompts with mouse and keyboard events and compares what it shows with
 * the prompts behind it. Each test opens the page through one shared fixture, by default with a
 * library of four prompts, and the page is dropped afterwards. Items are looked up by name among
 * those shown, so a null result is how a test sees that something is hidden. Some tests write to
 * the prompts file directly and call the store's load(), which brings up the error row. Where an
 * item may appear or go only after more events, the lookup is repeated until it fits.
 */
#include <QAbstractItemModelTester>
#include <QFile>
#include <QtTest>

#include "support/PromptsScene.h"
#include "support/TestRegistry.h"

namespace {

// Order and wording carry the expected results. "re" occurs only in the first two prompts, and
// only the last has no space in its name or body. The engines cover two known programs, none at
// all and one unknown program.
const QList<SavedPrompt> library = {
    {"A", "Plan the release", "List the steps", QStringLiteral("claude")},
    {"B", "Review code", "Look for bugs in the diff", QStringLiteral("codex")},
    {"C", "Write tests", "Cover the edge cases", std::nullopt},
    {"D", "Summarise", "Summarise.", QStringLiteral("my-tool")},
};

}  // namespace

// The Prompts page over a real prompts file in an offscreen window: searching, the keyboard
// cursor, the two-click delete and the error row, as a user meets them.
class PromptsPageTest : public QObject {
    Q_OBJECT

    PromptsPageFixture fixture_;
    // Refers to the fixture's own pointer, so it follows each reopening, and resetting it destroys
    // the fixture's page. It must stay declared after fixture_, because members are initialised in
    // that order.
    std::unique_ptr<PromptsScene>& page_ = fixture_.page;

    void openPage(const QList<SavedPrompt>& prompts = library) { fixture_.open(prompts); }

    // One letter is one key press: "DDU" is Down, Down, Up. Letters other than D count as Up.
    void keys(const QString& presses) {
        for (const QChar press : presses)
            QTest::keyClick(page_->window(), press == QLatin1Char('D') ? Qt::Key_Down : Qt::Key_Up);
    }

    // The button's text tells whether a row is armed: "Delete?" if so, otherwise "Delete". A name
    // without a row gives an empty string, so a comparison fails instead of following a null
    // pointer.
    QString deleteTitle(const QString& rowName) const {
        QQuickItem* row = page_->row(rowName);
        return row ? page_->shown(QStringLiteral("deletePrompt"), row)->property("text").toString() : QString();
    }

private slots:
    // Qt Test calls this after each test function and each data row, so no query, selection or
    // armed row carries over to the next.
    void cleanup() { page_.reset(); }

    void search_data() {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QStringList>("listed");
        QTest::newRow("empty: every prompt in stored order")
            << QString() << QStringList{"Plan the release", "Review code", "Write tests", "Summarise"};
        // The query isn't trimmed to nothing: it finds the three prompts that contain a space and
        // leaves out "Summarise", whose body is "Summarise.".
        QTest::newRow("one space is a real query")
            << " " << QStringList{"Plan the release", "Review code", "Write tests"};
        QTest::newRow("found in the body only") << "bugs" << QStringList{"Review code"};
        QTest::newRow("lower case finds capitals") << "review" << QStringList{"Review code"};
        QTest::newRow("capitals find lower case") << "EDGE" << QStringList{"Write tests"};
        // "release" is the last word of its name, so with the space after it nothing matches. This
        // also shows that name and body aren't searched as one text joined by a space.
        QTest::newRow("not trimmed") << "release " << QStringList();
        // "codex" is the engine of "Review code", but the word is in neither its name nor its
        // body.
        QTest::newRow("an engine's program name is not searched") << "codex" << QStringList();
        QTest::newRow("an engine's name is not searched") << "Claude Code" << QStringList();
    }

    // The search narrows the rows as it is typed; a query that matches nothing shows the
    // empty state of an empty library, not an empty list.
    void search() {
        QFETCH(QString, query);
        QFETCH(QStringList, listed);
        openPage();
        // Watches the model's signals and indexes and reports a broken one as a test failure. It
        // has to be attached before the typing to see the rows go.
        QAbstractItemModelTester tester(page_->page(), QAbstractItemModelTester::FailureReportingMode::QtTest);
        page_->typeInto(QStringLiteral("searchPromptsInput"), query);
        QCOMPARE(page_->page()->query(), query);
        QCOMPARE(page_->listed(), listed);
        QCOMPARE(page_->page()->rowCount(), listed.size());
        // The list and the empty state exclude each other: with a match only the list may be
        // shown, without one only the empty state.
        QCOMPARE(bool(page_->shown(QStringLiteral("promptList"))), !listed.isEmpty());
        QQuickItem* empty = page_->shown(QStringLiteral("emptyPrompts"));
        QCOMPARE(bool(empty), listed.isEmpty());
        // The button in the empty state must work, not just be drawn, so it is pressed and has to
        // open the editor.
        if (empty) {
            QVERIFY(page_->shown(QStringLiteral("emptyNewPrompt"), empty));
            page_->click(page_->shown(QStringLiteral("emptyNewPrompt"), empty));
            QTRY_VERIFY(page_->shown(QStringLiteral("promptEditor")));
        } else {
            // The item of a row may be created a little after the model has changed, so this
            // waits, while the counts above are compared at once.
            QTRY_VERIFY(page_->row(listed.first()));
        }
    }

    // A row presses the keys in before, types the query if there is one, then presses the keys in
    // after. The query "re" leaves "Plan the release" and "Review code" shown.
    void keyboard_data() {
        QTest::addColumn<QString>("before");  // D: Down, U: Up
        QTest::addColumn<QString>("query");
        QTest::addColumn<QString>("after");
        QTest::addColumn<QString>("selected");
        QTest::newRow("Down with no selection: first") << "D" << "" << "" << "Plan the release";
        QTest::newRow("Up with no selection: last") << "U" << "" << "" << "Summarise";
        // Six presses on four rows: the first selects the top row, three more reach the bottom
        // one, and the last two change nothing.
        QTest::newRow("Down stops at the last") << "DDDDDD" << "" << "" << "Summarise";
        // Two presses reach the second row, one goes back to the first, and the other three stay
        // there.
        QTest::newRow("Up stops at the first") << "DDUUUU" << "" << "" << "Plan the release";
        // "DDD" selects "Write tests", which "re" then hides. From there the next key acts as if
        // nothing were selected: Down takes the first shown row, Up the last.
        QTest::newRow("hidden selection, Down: first shown") << "DDD" << "re" << "D" << "Plan the release";
        QTest::newRow("hidden selection, Up: last shown") << "DDD" << "re" << "U" << "Review code";
        QTest::newRow("shown selection moves on") << "D" << "re" << "D" << "Review code";
    }

    // Up and Down move the selected row while the list has the keyboard, without wrapping;
    // the selected row is drawn highlighted.
    void keyboard() {
        QFETCH(QString, before);
        QFETCH(QString, query);
        QFETCH(QString, after);
        QFETCH(QString, selected);
        openPage();
        page_->focusList();
        keys(before);
        if (!query.isEmpty()) {
            page_->typeInto(QStringLiteral("searchPromptsInput"), query);
            // Typing has moved the keyboard to the search field, so the list needs it back before
            // the next arrow keys.
            page_->focusList();
        }
        keys(after);
        QCOMPARE(page_->selectedName(), std::optional(selected));
        QTRY_VERIFY(page_->row(selected));
        // The highlight is read from the row's fill: the hover colour for the selected row, the
        // plain surface colour for the others listed.
        QCOMPARE(page_->row(selected)->property("color").value<QColor>(), fixture_.theme->hover());
        for (const QString& other : page_->listed())
            if (other != selected)
                QCOMPARE(page_->row(other)->property("color").value<QColor>(), fixture_.theme->surface2());
        QVERIFY(!page_->shown(QStringLiteral("promptEditor")));
    }

    // Return opens the selected row, and only with a selection that is shown; the list
    // keeps the query, the selection and the armed row across the editor.
    void returnOpensTheSelection() {
        openPage();
        page_->focusList();
        // Nothing is selected yet, so there is no row for Return to open.
        QTest::keyClick(page_->window(), Qt::Key_Return);
        QVERIFY(!page_->shown(QStringLiteral("promptEditor")));

        // Armed before the editor opens, so the check after Cancel can tell that the row is still
        // armed.
        page_->clickIn(QStringLiteral("Write tests"), QStringLiteral("deletePrompt"));
        page_->focusList();
        // Ends on "Review code" only because arming "Write tests" did not select it: from that
        // row, two presses would end on "Summarise".
        keys(QStringLiteral("DD"));
        QTest::keyClick(page_->window(), Qt::Key_Return);
        QQuickItem* editor = page_->shown(QStringLiteral("promptEditor"));
        QVERIFY(editor);
        QVERIFY(!page_->shown(QStringLiteral("promptList")));
        QCOMPARE(page_->shown(QStringLiteral("promptNameInput"), editor)->property("text").toString(),
                 QStringLiteral("Review code"));
        page_->click(page_->shown(QStringLiteral("cancelPrompt"), editor));
        QTRY_VERIFY(page_->row(QStringLiteral("Review code")));
        QCOMPARE(page_->selectedName(), std::optional(QStringLiteral("Review code")));
        QCOMPARE(deleteTitle(QStringLiteral("Write tests")), QStringLiteral("Delete?"));

        // Hidden by the search, the selection opens nothing.
        page_->typeInto(QStringLiteral("searchPromptsInput"), QStringLiteral("Plan"));
        page_->focusList();
        QTest::keyClick(page_->window(), Qt::Key_Return);
        QVERIFY(!page_->shown(QStringLiteral("promptEditor")));

        // A row's open button selects it and opens it; its pencil opens it without selecting.
        page_->clickIn(QStringLiteral("Plan the release"), QStringLiteral("openPrompt"));
        QTRY_VERIFY(page_->shown(QStringLiteral("promptEditor")));
        QCOMPARE(page_->selectedName(), std::optional(QStringLiteral("Plan the release")));
        page_->click(page_->shown(QStringLiteral("cancelPrompt")));
        // The query "Plan" is still in force after the editor closes, and "Summarise" has no row
        // until it is cleared.
        page_->typeInto(QStringLiteral("searchPromptsInput"), QString());
        QTRY_VERIFY(page_->row(QStringLiteral("Summarise")));
        page_->clickIn(QStringLiteral("Summarise"), QStringLiteral("editPrompt"));
        QTRY_VERIFY(page_->shown(QStringLiteral("promptEditor")));
        QCOMPARE(page_->shown(QStringLiteral("promptNameInput"))->property("text").toString(),
                 QStringLiteral("Summarise"));
        // The editor shows "Summarise" while the selection is still the row opened before it.
        QCOMPARE(page_->selectedName(), std::optional(QStringLiteral("Plan the release")));
    }

    // One row is armed at a time; only its second press deletes, and Cancel disarms it.
    void deleteAsksFirst() {
        openPage();
        // Each row names its engine; a program outside the known engines by its own name.
        const QList<std::pair<QString, QString>> engines = {{"Plan the release", "Claude Code"},
                                                            {"Review code", "Codex"},
                                                            {"Write tests", "All engines"},
                                                            {"Summarise", "my-tool"}};
        // The stored program names appear as labels: claude as "Claude Code", codex as "Codex", no
        // engine as "All engines", while my-tool stays as it is.
        for (const auto& [name, engine] : engines) {
            QTRY_VERIFY(page_->row(name));
            QCOMPARE(page_->shown(QStringLiteral("promptEngine"), page_->row(name))->property("text").toString(),
                     engine);
        }

        page_->clickIn(QStringLiteral("Plan the release"), QStringLiteral("deletePrompt"));
        QCOMPARE(deleteTitle(QStringLiteral("Plan the release")), QStringLiteral("Delete?"));
        QVERIFY(page_->shown(QStringLiteral("cancelDelete"), page_->row(QStringLiteral("Plan the release"))));

        // Arming this row must turn the first one back to "Delete" and take its Cancel away.
        page_->clickIn(QStringLiteral("Review code"), QStringLiteral("deletePrompt"));
        QCOMPARE(deleteTitle(QStringLiteral("Review code")), QStringLiteral("Delete?"));
        QCOMPARE(deleteTitle(QStringLiteral("Plan the release")), QStringLiteral("Delete"));
        QVERIFY(!page_->shown(QStringLiteral("cancelDelete"), page_->row(QStringLiteral("Plan the release"))));
        // Two rows have had one press each, and the store still holds all four prompts.
        QCOMPARE(page_->store->prompts(), library);

        page_->clickIn(QStringLiteral("Review code"), QStringLiteral("cancelDelete"));
        QCOMPARE(deleteTitle(QStringLiteral("Review code")), QStringLiteral("Delete"));
        QVERIFY(!page_->page()->deleting());

        page_->clickIn(QStringLiteral("Write tests"), QStringLiteral("deletePrompt"));
        page_->clickIn(QStringLiteral("Write tests"), QStringLiteral("deletePrompt"));
        QCOMPARE(page_->listed(), (QStringList{"Plan the release", "Review code", "Summarise"}));
        // A second store on the same file shows that the deletion was written, not just made in
        // memory.
        QCOMPARE(PromptStore(page_->store->path()).prompts().size(), 3);
        QVERIFY(!page_->page()->deleting());
        // The item on screen may outlast its row in the model for a moment, so its absence is
        // waited for.
        QTRY_VERIFY(!page_->row(QStringLiteral("Write tests")));
    }

    // A file damaged while the page is open: the error row tells, saving and deleting are
    // refused (the editor stays open, the row stays armed), and Reload after a repair
    // brings the repaired list back.
    void theErrorRowOffersReload() {
        openPage();
        QVERIFY(!page_->shown(QStringLiteral("errorRow")));
        QFile file(page_->store->path());
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write("[{\"id\":\"A\"");
        // Closing flushes the cut-off text to disk, so that the load below reads it.
        file.close();
        page_->store->load();

        QQuickItem* errorText = page_->shown(QStringLiteral("errorText"));
        QVERIFY(errorText);
        QVERIFY(errorText->property("text").toString().startsWith(QStringLiteral("Prompts could not be loaded: ")));
        // The failed load keeps the four prompts shown before, which leaves rows to press in the
        // next steps.
        QCOMPARE(page_->listed().size(), library.size());

        page_->clickIn(QStringLiteral("Summarise"), QStringLiteral("deletePrompt"));
        page_->clickIn(QStringLiteral("Summarise"), QStringLiteral("deletePrompt"));
        QCOMPARE(deleteTitle(QStringLiteral("Summarise")), QStringLiteral("Delete?"));

        page_->click(page_->shown(QStringLiteral("headerNewPrompt")));
        QTRY_VERIFY(page_->shown(QStringLiteral("promptEditor")));
        // The spaces are there to be trimmed: the field reads "Kept" after the press on Save, even
        // though the store refuses the prompt.
        page_->typeInto(QStringLiteral("promptNameInput"), QStringLiteral("  Kept  "));
        page_->click(page_->shown(QStringLiteral("promptBody")));
        page_->type(QStringLiteral("Text"));
        // Name and body are both filled in, so it is the unreadable file that makes this save
        // fail, not a blank field.
        page_->click(page_->shown(QStringLiteral("savePrompt")));
        QVERIFY(page_->shown(QStringLiteral("promptEditor")));
        QCOMPARE(page_->shown(QStringLiteral("promptNameInput"))->property("text").toString(), QStringLiteral("Kept"));
        page_->click(page_->shown(QStringLiteral("cancelPrompt")));

        // The repaired file holds only "Write tests", so the list after Reload can't be confused
        // with the four prompts kept in memory.
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(PromptStore::encode({library[2]}));
        file.close();
        page_->click(page_->shown(QStringLiteral("reloadPrompts")));
        QTRY_VERIFY(!page_->shown(QStringLiteral("errorRow")));
        QCOMPARE(page_->listed(), QStringList{QStringLiteral("Write tests")});
    }

    // What a user sees, dark and light: the list with a selected and an armed row, the
    // editor, the empty state and the error row.
    void screenshots() {
        // Both passes take the same steps. Each opens the page anew with the library, since the
        // pass before it ends with a file that doesn't load.
        for (const QString appearance : {QStringLiteral("dark"), QStringLiteral("light")}) {
            fixture_.settings->setAppearance(appearance);
            openPage();
            page_->focusList();
            // Selects "Review code", and the next click arms "Write tests", so one picture shows
            // both states on separate rows.
            keys(QStringLiteral("DD"));
            page_->clickIn(QStringLiteral("Write tests"), QStringLiteral("deletePrompt"));
            // Waits for the fills to settle, so the picture doesn't catch a colour halfway through
            // a change.
            QTRY_VERIFY(QmlScene::fillsSettled(page_->window()->contentItem()));
            page_->settle();
            page_->scene.screenshot(QStringLiteral("prompts_list_") + appearance);

            page_->clickIn(QStringLiteral("Summarise"), QStringLiteral("openPrompt"));
            QTRY_VERIFY(page_->shown(QStringLiteral("promptEditor")));
            page_->settle();
            page_->scene.screenshot(QStringLiteral("prompts_editor_") + appearance);
            page_->click(page_->shown(QStringLiteral("cancelPrompt")));

            page_->typeInto(QStringLiteral("searchPromptsInput"), QStringLiteral("nothing like it"));
            QTRY_VERIFY(page_->shown(QStringLiteral("emptyPrompts")));
            page_->settle();
            page_->scene.screenshot(QStringLiteral("prompts_empty_") + appearance);

            // Clears the query first, so the error row is pictured above the full list and not the
            // empty state.
            page_->typeInto(QStringLiteral("searchPromptsInput"), QString());
            QFile file(page_->store->path());
            QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            // Valid JSON, but an object where a list is needed, so the load fails.
            file.write("{}");
            file.close();
            page_->store->load();
            QTRY_VERIFY(page_->shown(QStringLiteral("errorRow")));
            QTRY_VERIFY(QmlScene::fillsSettled(page_->window()->contentItem()));
            page_->settle();
            page_->scene.screenshot(QStringLiteral("prompts_error_") + appearance);
        }
        // The settings belong to the fixture and outlive the page, so light would otherwise stay
        // set for whatever uses them next.
        fixture_.settings->setAppearance(QStringLiteral("dark"));
    }
};

ORMIVA_TEST_MAIN(PromptsPageTest)
#include "prompts_page_test.moc"
