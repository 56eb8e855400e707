#include <QtTest>

#include "support/PromptsScene.h"
#include "support/TestRegistry.h"

namespace {

const SavedPrompt outsider{"X", "Own tool", "Use the tool", QStringLiteral("my-tool")};

}  // namespace

// The prompt editor where the Prompts page opens it, typed into and chosen from as a user
// does, over a real prompts file: when it may save, what it hands over, and its engine menu.
class PromptEditorTest : public QObject {
    Q_OBJECT

    PromptsPageFixture fixture_;
    std::unique_ptr<PromptsScene>& page_ = fixture_.page;

    void openPage(const QList<SavedPrompt>& prompts = {}) { fixture_.open(prompts); }

    QQuickItem* shown(const QString& name) const { return page_->shown(name); }
    QString nameField() const { return shown(QStringLiteral("promptNameInput"))->property("text").toString(); }
    QString engineLabel() const { return shown(QStringLiteral("engineFilterLabel"))->property("text").toString(); }

    void newPrompt() {
        page_->click(shown(QStringLiteral("headerNewPrompt")));
        QTRY_VERIFY(shown(QStringLiteral("promptEditor")));
    }

    void typeBody(const QString& text) {
        page_->click(shown(QStringLiteral("promptBody")));
        QTRY_VERIFY(shown(QStringLiteral("promptBody"))->hasActiveFocus());
        page_->type(text);
    }

    // Opens the engine menu from its trigger and returns the titles of its checked rows.
    QStringList checkedEngines() {
        page_->click(shown(QStringLiteral("engineFilter")));
        DropdownController* menu = page_->menu();
        if (!QTest::qWaitFor([&] { return menu->isOpen(); })) return {QStringLiteral("<menu closed>")};
        QStringList checked;
        for (const DropdownItem& item : menu->items())
            if (item.checked) checked << item.title;
        return checked;
    }

    // Clicks the open menu's row with this title.
    void choose(const QString& title) {
        DropdownController* menu = page_->menu();
        QTRY_VERIFY(menu->isOpen());
        QQuickItem* row = PromptsScene::menuRow(page_->window()->contentItem(), title);
        QVERIFY2(row, qPrintable(title));
        page_->click(row);
        QTRY_VERIFY(!menu->isOpen());
    }

private slots:
    void cleanup() { page_.reset(); }

    void saveEnabled_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("body");
        QTest::addColumn<bool>("enabled");
        QTest::newRow("a new prompt") << "" << "" << false;
        QTest::newRow("blank name") << "   " << "Body" << false;
        QTest::newRow("blank body") << "Name" << "  \n \n" << false;
        QTest::newRow("no body") << "Name" << "" << false;
        QTest::newRow("name and body") << "Name" << "Body" << true;
        QTest::newRow("both padded") << "  Name " << "\n\n Body" << true;
    }

    // "Save prompt" is enabled exactly while the typed draft is a valid prompt.
    void saveEnabled() {
        QFETCH(QString, name);
        QFETCH(QString, body);
        QFETCH(bool, enabled);
        openPage();
        newPrompt();
        QVERIFY(!shown(QStringLiteral("savePrompt"))->isEnabled());
        page_->typeInto(QStringLiteral("promptNameInput"), name);
        typeBody(body);
        QCOMPARE(shown(QStringLiteral("savePrompt"))->isEnabled(), enabled);
        page_->click(shown(QStringLiteral("savePrompt")));
        QCOMPARE(bool(shown(QStringLiteral("promptEditor"))), !enabled);
        QCOMPARE(page_->store->prompts().size(), enabled ? 1 : 0);
    }

    // The name is handed over trimmed, the body exactly as typed, with a fresh id, and the
    // page lists it at the end; Return in the name field saves nothing.
    void savingHandsOverTheDraft() {
        openPage({outsider});
        newPrompt();
        page_->typeInto(QStringLiteral("promptNameInput"), QStringLiteral("  Weekly notes  "));
        QTest::keyClick(page_->window(), Qt::Key_Return);
        typeBody(QStringLiteral("\n\nSummarise the week\n  in three lines  "));
        QVERIFY(shown(QStringLiteral("promptEditor")));
        QCOMPARE(page_->store->prompts().size(), 1);

        page_->click(shown(QStringLiteral("savePrompt")));
        QTRY_VERIFY(!shown(QStringLiteral("promptEditor")));
        QCOMPARE(page_->store->prompts().size(), 2);
        const SavedPrompt saved = page_->store->prompts().last();
        QCOMPARE(saved.name, QStringLiteral("Weekly notes"));
        QCOMPARE(saved.body, QStringLiteral("\n\nSummarise the week\n  in three lines  "));
        QCOMPARE(saved.engine, std::nullopt);
        QCOMPARE(saved.id.size(), 36);
        QCOMPARE(saved.id, saved.id.toUpper());
        QCOMPARE(PromptStore(page_->store->path()).prompts(), page_->store->prompts());
        QCOMPARE(page_->listed(), (QStringList{"Own tool", "Weekly notes"}));

        // Edited again, it keeps its place and its id.
        page_->clickIn(QStringLiteral("Own tool"), QStringLiteral("editPrompt"));
        QTRY_VERIFY(shown(QStringLiteral("promptEditor")));
        page_->typeInto(QStringLiteral("promptNameInput"), QStringLiteral("Own tool, renamed"));
        page_->click(shown(QStringLiteral("savePrompt")));
        QTRY_VERIFY(!shown(QStringLiteral("promptEditor")));
        QCOMPARE(page_->store->prompts().first(),
                 (SavedPrompt{"X", "Own tool, renamed", "Use the tool", QStringLiteral("my-tool")}));
    }

    // Choosing an engine checks it alone and names it on the trigger; "All engines" takes it
    // away again; the choice is saved with the prompt.
    void theEngineMenu() {
        openPage();
        newPrompt();
        QCOMPARE(engineLabel(), QStringLiteral("All engines"));
        QCOMPARE(checkedEngines(), QStringList{QStringLiteral("All engines")});
        DropdownController* menu = page_->menu();
        QCOMPARE(menu->headerValue().toString(), QStringLiteral("Engine filter"));
        QStringList titles;
        for (const DropdownItem& item : menu->items()) titles << item.title;
        QCOMPARE(titles, (QStringList{"All engines", "Claude Code", "Codex", "Cursor Agent", "Grok Build", "OpenCode",
                                      "Droid", "Copilot", "Gemini CLI", "Kimi Code", "Muse Code"}));
        QSet<QString> ids;
        for (const DropdownItem& item : menu->items()) ids.insert(item.id);
        QCOMPARE(ids.size(), titles.size());
        choose(QStringLiteral("Codex"));
        QCOMPARE(engineLabel(), QStringLiteral("Codex"));
        QCOMPARE(checkedEngines(), QStringList{QStringLiteral("Codex")});
        choose(QStringLiteral("All engines"));
        QCOMPARE(engineLabel(), QStringLiteral("All engines"));
        QCOMPARE(checkedEngines(), QStringList{QStringLiteral("All engines")});
        choose(QStringLiteral("Gemini CLI"));

        page_->typeInto(QStringLiteral("promptNameInput"), QStringLiteral("Ask Gemini"));
        typeBody(QStringLiteral("Explain"));
        page_->click(shown(QStringLiteral("savePrompt")));
        QTRY_VERIFY(!shown(QStringLiteral("promptEditor")));
        QCOMPARE(page_->store->prompts().first().engine, std::optional(QStringLiteral("gemini")));
    }

    // A prompt for a program outside the known engines shows that program's name, checks no
    // row of the menu, and keeps its engine when saved unchanged.
    void anEngineOutsideTheKnownOnes() {
        openPage({outsider});
        page_->clickIn(QStringLiteral("Own tool"), QStringLiteral("openPrompt"));
        QTRY_VERIFY(shown(QStringLiteral("promptEditor")));
        QCOMPARE(engineLabel(), QStringLiteral("my-tool"));
        QCOMPARE(checkedEngines(), QStringList());
        QTest::keyClick(page_->window(), Qt::Key_Escape);
        QTRY_VERIFY(!page_->menu()->isOpen());
        page_->click(shown(QStringLiteral("savePrompt")));
        QTRY_VERIFY(!shown(QStringLiteral("promptEditor")));
        QCOMPARE(page_->store->prompts(), QList<SavedPrompt>{outsider});
    }

    // "New prompt" over an open editor starts an empty draft and stores nothing; Cancel
    // stores nothing either.
    void newPromptDropsTheOpenDraft() {
        openPage({outsider});
        page_->clickIn(QStringLiteral("Own tool"), QStringLiteral("openPrompt"));
        QTRY_VERIFY(shown(QStringLiteral("promptEditor")));
        page_->typeInto(QStringLiteral("promptNameInput"), QStringLiteral("Changed"));
        newPrompt();
        QTRY_COMPARE(nameField(), QString());
        QCOMPARE(shown(QStringLiteral("promptBody"))->property("text").toString(), QString());
        QCOMPARE(engineLabel(), QStringLiteral("All engines"));
        page_->click(shown(QStringLiteral("cancelPrompt")));
        QTRY_VERIFY(!shown(QStringLiteral("promptEditor")));
        QCOMPARE(page_->store->prompts(), QList<SavedPrompt>{outsider});
        QCOMPARE(PromptStore(page_->store->path()).prompts(), QList<SavedPrompt>{outsider});
    }
};

ORMIVA_TEST_MAIN(PromptEditorTest)
#include "prompt_editor_test.moc"
