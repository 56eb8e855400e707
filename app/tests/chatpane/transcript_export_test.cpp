/*
 * Checks how a chat thread becomes a Markdown document and how that document reaches the clipboard
 * or a file. The tests build thread items or a whole lane, run the export, and compare the text,
 * the toasts posted on the command bus and the files left on disk. They go from the pure text
 * functions, through copy and save called directly, to a QML save panel driven by mouse and
 * keyboard. The home folder matters throughout, because it decides where "~" appears, which engine
 * settings are read and where the panel opens.
 */
#include <QClipboard>
#include <QtTest>

#include "chatpane/TranscriptExport.h"
#include "chatstate/ThreadState.h"
#include "design/ToastCenter.h"
#include "engines/EngineBinaryName.h"
#include "engines/EngineModelLabel.h"
#include "foundation/CommandBus.h"
#include "lanes/Lane.h"
#include "support/QmlScene.h"
#include "support/TestRegistry.h"
#include "support/TreeFixture.h"
#include "test_paths.h"

// `home_` is shared by the whole run, so files one test writes there stay for the tests after it.
// Qt Test runs the slots in declaration order, which matters when a slot that writes there is
// moved.
class TranscriptExportTest : public QObject {
    Q_OBJECT

    TreeFixture home_;

    // The shown "Save" button of the save panel under `root`.
    static QQuickItem* saveButton(QQuickItem* root) {
        // Searches depth first and returns the first match. Qt reports an item as not visible when
        // an ancestor is hidden, so a "Save" button in a closed panel is passed over.
        for (QQuickItem* child : root->childItems()) {
            if (child->isVisible() && child->inherits("QQuickAbstractButton") &&
                child->property("text").toString() == QLatin1String("Save"))
                return child;
            if (QQuickItem* found = saveButton(child)) return found;
        }
        // Null means no shown button matched at this level or below; the recursive call then goes
        // on to the next sibling, and the test must check the final result.
        return nullptr;
    }

private slots:
    // Runs before the other slots, so paths under the fixture shorten to "~" and the developer's
    // own settings stay out of the results.
    void initTestCase() { qputenv("HOME", home_.root().toLocal8Bit()); }

    void everyItemKindAgainstTheExpectedFile() {
        using Item = ThreadState::Item;
        QStringList output;
        for (int line = 1; line <= 45; ++line) output.append(QStringLiteral("line %1").arg(line));
        output[2] = QStringLiteral("````");
        // The command is wrapped in a shell call and has a line break inside its quotes, while the
        // output has one blank line before it and extra line breaks after it.
        ToolCall make{"t1",
                      ToolCallKind::execute,
                      "Run make",
                      std::nullopt,
                      ToolCallStatus::completed,
                      {},
                      QStringLiteral("/bin/zsh -lc 'make -j4\nmake test'"),
                      "\n" + output.join('\n') + "\n\n"};
        // Covers a title that already holds backticks and two file changes at opposite extremes:
        // one with no old text at all, one whose new text is empty.
        ToolCall edit{"t2",
                      ToolCallKind::edit,
                      "Edit `main.cpp`",
                      std::nullopt,
                      ToolCallStatus::failed,
                      {{"src/new.cpp", std::nullopt, "a\nb"}, {"src/old.cpp", QStringLiteral("x\ny"), ""}},
                      std::nullopt,
                      std::nullopt};
        // The title spans two lines and the output is only white space, which is a different input
        // from the missing output of the two calls after it.
        ToolCall read{"t3", ToolCallKind::read, "Read\nREADME.md",     std::nullopt, ToolCallStatus::inProgress,
                      {},   std::nullopt,       QStringLiteral(" \n ")};
        ToolCall search{"t4", ToolCallKind::search, "Search",    std::nullopt, ToolCallStatus::pending,
                        {},   std::nullopt,         std::nullopt};
        ToolCall fetch{"t5", ToolCallKind::fetch, "Fetch",     std::nullopt, ToolCallStatus::cancelled,
                       {},   std::nullopt,        std::nullopt};
        // The order counts: tool calls stand both next to each other and on either side of a note,
        // so the spacing between blocks is compared too. "a0" is a blank assistant message, and
        // "a1" has blank edges and a code fence of its own.
        const QList<Item> items = {
            Item::make(Item::user, "u1", "Fix the build.\n\nIt fails on CI."),
            Item::make(Item::thought, "th", "Looking at the logs first"),
            Item::make(Item::assistant, "a0", " \n \n"),
            Item::make(Item::assistant, "a1", "\nI'll look at the logs.\n\n```sh\nmake\n```\n\n"),
            Item::toolCall(make),
            Item::toolCall(edit),
            Item::make(Item::note, "engine-switch-1", "Switched to Codex · context carried over (1 turns)"),
            Item::toolCall(read),
            Item::toolCall(search),
            Item::toolCall(fetch),
            Item::make(Item::user, "u2", "Thanks"),
        };
        QFile expected(QString::fromStdString(KELVARAN_FIXTURES_DIR) + QStringLiteral("/transcript_export.md"));
        QVERIFY(expected.open(QIODevice::ReadOnly));
        // The date is passed in rather than taken from the clock, which keeps the result equal to
        // the stored file on each run.
        const QString markdown =
            ThreadState::markdown(items, "Fix CI", Engine(Engine::claudeCode), QStringLiteral("opus"), "~/src/app",
                                  QDateTime(QDate(2025, 3, 5), QTime(14, 7)));
        // Compares the whole document, blank lines and final line break included, so a deliberate
        // change of format needs the fixture updated with it.
        QCOMPARE(markdown, QString::fromUtf8(expected.readAll()));
    }

    void anEmptyTranscriptIsTheHeaderAlone() {
        // An empty title falls back to "New chat" and a missing model to "Default". The time 9:05
        // must come out padded, as 09:05.
        QCOMPARE(ThreadState::markdown({}, QString(), Engine(Engine::geminiCli), std::nullopt, "/srv/x",
                                       QDateTime(QDate(2025, 3, 5), QTime(9, 5))),
                 QStringLiteral("# New chat\n\n- Engine: Gemini CLI\n- Model: Default\n- Folder: `/srv/x`\n"
                                "- Date: 2025-03-05 09:05\n"));
    }

    void modelLabels() {
        QCOMPARE(engineModelLabel(Engine(Engine::claudeCode), QStringLiteral("sonnet")), QStringLiteral("Sonnet"));
        QCOMPARE(engineModelLabel(Engine(Engine::claudeCode), QStringLiteral("claude-x")), QStringLiteral("claude-x"));
        // The short names belong to one engine: "opus" gets no capital here, although "sonnet"
        // does under Claude Code.
        QCOMPARE(engineModelLabel(Engine(Engine::geminiCli), QStringLiteral("opus")), QStringLiteral("opus"));
        QCOMPARE(engineModelLabel(Engine(Engine::codex), std::nullopt), QStringLiteral("Default"));
        // Written only after the check above, which needs a home folder without this file. Both a
        // top-level model and one inside a profile table are present; the label must come from the
        // first, so "gpt-5-codex" gives "GPT-5 Codex" and the "gpt-5-mini" entry is ignored.
        home_.file(".codex/config.toml",
                   "# settings\nmodel = \"gpt-5-codex\"\n[profiles.fast]\nmodel = \"gpt-5-mini\"\n");
        QCOMPARE(engineModelLabel(Engine(Engine::codex), std::nullopt), QStringLiteral("Default · GPT-5 Codex"));
        // The settings file just written is Codex's, so it must not change the default label of
        // another engine.
        QCOMPARE(engineModelLabel(Engine(Engine::claudeCode), std::nullopt), QStringLiteral("Default"));
    }

    void aChatsTranscriptShowsItsOwnFolderAndModel() {
        ThreadConfig config;
        config.engine = Engine(Engine::claudeCode);
        config.cwd = home_.path("src/app");
        config.model = QStringLiteral("haiku");
        ThreadState state(config, WorkspaceInfo{"ws", config.cwd, "app", {}});
        state.appendItem(ThreadState::Item::make(ThreadState::Item::user, "u1", "Hi"));
        // After the split, index 0 is the title, 1 is blank, 2 to 5 are engine, model, folder and
        // date, 6 is blank, and the first message starts at 7. The slices below depend on these
        // positions.
        const QStringList lines = state.markdownTranscript("Chat", Engine(Engine::claudeCode)).split('\n');
        QCOMPARE(lines.mid(3, 2), (QStringList{"- Model: Haiku", "- Folder: `~/src/app`"}));
        QCOMPARE(lines.mid(7), (QStringList{"> **You**", ">", "> Hi", ""}));
        // An item list passed explicitly replaces the thread's own, even when it is empty. What
        // remains is six header lines plus the empty string after the last line break, hence 7.
        QCOMPARE(
            state.markdownTranscript("Chat", Engine(Engine::claudeCode), QList<ThreadState::Item>{}).split('\n').size(),
            7);

        // "~" stands for the home folder only on a path boundary.
        config.cwd = home_.root() + QStringLiteral("x/app");
        // If the home folder were /tmp/h, this one would be /tmp/hx/app: it starts with the same
        // characters but lies outside, so a bare prefix test would wrongly print "~x/app".
        ThreadState elsewhere(config, WorkspaceInfo{"ws", config.cwd, "app", {}});
        QCOMPARE(elsewhere.markdownTranscript("Chat", Engine(Engine::claudeCode)).split('\n').at(4),
                 "- Folder: `" + config.cwd + "`");
    }

    void fileNames_data() {
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("name");
        // The slash and the colon each become "-" while the spaces around them stay, so " / "
        // turns into " - " and ": " into "- ".
        QTest::newRow("separators") << "Fix login / signup: step 2" << "Fix login - signup- step 2.md";
        QTest::newRow("empty") << "" << "Chat.md";
        QTest::newRow("spaces") << "   " << "Chat.md";
        // The replaced slash leaves "-", which is not empty, so the "Chat" fallback does not
        // apply.
        QTest::newRow("a slash alone") << "/" << "-.md";
        // The limit of 80 applies to the title part; ".md" comes on top, making 83 characters.
        QTest::newRow("100 characters") << QString(100, 'a') << QString(80, 'a') + ".md";
        // Each accented letter is two QChars, an "e" and a combining mark. The 90 letters take 180
        // units and must be cut to 80 letters, or 160 units; counting units instead would keep
        // only 40 letters.
        QTest::newRow("80 accented characters") << QString(90, 'e').replace("e", QStringLiteral("e\u0301"))
                                                << QString(80, 'e').replace("e", QStringLiteral("e\u0301")) + ".md";
    }

    void fileNames() {
        QFETCH(QString, title);
        QFETCH(QString, name);
        QCOMPARE(TranscriptExport::fileName(title), name);
    }

    // Copy and save take every item of a chat lane and tell the user with a toast; other
    // lanes export nothing; a failed save says why and leaves no file.
    void copyAndSave() {
        ThreadConfig config;
        config.engine = Engine(Engine::claudeCode);
        config.cwd = home_.path("src/app");
        auto state = std::make_shared<ThreadState>(config, WorkspaceInfo{"ws", config.cwd, "app", {}});
        // A long thread, checked below at its first and last message, shows that the export is not
        // limited to a recent part of the chat.
        for (int n = 0; n < 300; ++n)
            state->appendItem(ThreadState::Item::make(ThreadState::Item::user, QStringLiteral("u%1").arg(n),
                                                      QStringLiteral("Message %1").arg(n)));
        Lane chat(QStringLiteral("LANE-1"), {}, state, Engine(Engine::claudeCode), config.cwd, {}, {},
                  QStringLiteral("Fix: CI"));
        // This lane holds a null terminal pointer and no thread, which makes it the case where
        // there is nothing to export.
        Lane terminal(QStringLiteral("LANE-2"), {}, std::shared_ptr<TerminalPaneModel>(), Engine(), config.cwd, {}, {},
                      QStringLiteral("Shell"));
        QList<ToastCenter::Toast> toasts;
        // Serves as the context object of the connection. The bus outlives this function, so when
        // `listener` is destroyed on return, also after a failed check, the lambda holding
        // references to locals is disconnected.
        QObject listener;
        connect(&CommandBus::shared(), &CommandBus::posted, &listener,
                [&](const QString& name, const QVariant& object) {
                    if (name == QLatin1String(CommandBus::toast)) toasts.append(object.value<ToastCenter::Toast>());
                });

        // A known text on the clipboard makes it possible to tell "left alone" from "overwritten
        // with nothing".
        QGuiApplication::clipboard()->setText(QStringLiteral("before"));
        TranscriptExport::copy(terminal);
        TranscriptExport::save(terminal, home_.path("shell.md"));
        QVERIFY(toasts.isEmpty());
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("before"));
        QVERIFY(!QFile::exists(home_.path("shell.md")));

        TranscriptExport::copy(chat);
        const QString copied = QGuiApplication::clipboard()->text();
        QVERIFY(copied.startsWith(QStringLiteral("# Fix: CI\n")));
        QVERIFY(copied.contains(QStringLiteral("> Message 0\n")) && copied.contains(QStringLiteral("> Message 299\n")));
        QCOMPARE(toasts.size(), 1);
        QCOMPARE(toasts[0].title, QStringLiteral("Copied as Markdown"));
        QCOMPARE(toasts[0].body, QStringLiteral("Fix: CI"));
        QCOMPARE(toasts[0].kind, ToastCenter::Toast::Kind::done);
        QCOMPARE(toasts[0].laneId, std::optional<QString>(QStringLiteral("LANE-1")));

        // The target exists beforehand, so the save must replace the old content in full, not
        // append to it or refuse.
        home_.file("out/Fix- CI.md", "old content");
        TranscriptExport::save(chat, home_.path("out/Fix- CI.md"));
        QFile saved(home_.path("out/Fix- CI.md"));
        QVERIFY(saved.open(QIODevice::ReadOnly));
        QCOMPARE(QString::fromUtf8(saved.readAll()), copied);
        QCOMPARE(toasts.size(), 2);
        QCOMPARE(toasts[1].title, QStringLiteral("Saved as Markdown"));
        // Where it went.
        QCOMPARE(toasts[1].body, QStringLiteral("~/out/Fix- CI.md"));

        // Uses a regular file as if it were a folder, so the write fails without depending on
        // permissions.
        const QString blocked = home_.path("out/Fix- CI.md/inside.md");
        TranscriptExport::save(chat, blocked);
        QCOMPARE(toasts.size(), 3);
        QCOMPARE(toasts[2].title, QStringLiteral("Could not save Markdown"));
        QCOMPARE(toasts[2].kind, ToastCenter::Toast::Kind::error);
        // Only the presence of a reason is checked, not its wording.
        QVERIFY(!toasts[2].body.isEmpty());
        // The listing would also reveal a temporary or partial file left by the failed save.
        QCOMPARE(QDir(home_.path("out")).entryList(QDir::Files), QStringList{"Fix- CI.md"});

        // The panel opens in the home folder with the chat's file name; a name the panel gives
        // relative to its folder is saved there; a place that is no file here is refused, saying why.
        TranscriptExporter exporter;
        QCOMPARE(exporter.folder(), QUrl::fromLocalFile(QDir::homePath()));
        QCOMPARE(exporter.suggestion(QUrl::fromLocalFile(home_.path("out")), chat.title()),
                 QUrl::fromLocalFile(home_.path("out/Fix- CI.md")));
        // The URL has no scheme or folder, so the third argument supplies the folder: "Notes.md"
        // lands in "out".
        exporter.save(&chat, QUrl(QStringLiteral("Notes.md")), QUrl::fromLocalFile(home_.path("out")));
        QVERIFY(QFile::exists(home_.path("out/Notes.md")));
        QCOMPARE(toasts.size(), 4);
        QCOMPARE(toasts[3].body, QStringLiteral("~/out/Notes.md"));
        // The folder argument is valid here, yet it must not rescue a URL that points to the web.
        exporter.save(&chat, QUrl(QStringLiteral("https://example.com/Notes.md")),
                      QUrl::fromLocalFile(home_.path("out")));
        QCOMPARE(toasts.size(), 5);
        QCOMPARE(toasts[4].title, QStringLiteral("Could not save Markdown"));
        QCOMPARE(toasts[4].body, QStringLiteral("Choose a file name in a folder on this computer."));
        // The count stays at 5: a lane without a chat is ignored silently, unlike a bad
        // destination, which posts an error toast.
        exporter.save(&terminal, QUrl::fromLocalFile(home_.path("out/shell.md")), QUrl());
        QCOMPARE(toasts.size(), 5);
        QVERIFY(!QFile::exists(home_.path("out/shell.md")));
    }

    // A name typed into the save panel is the file's name, "#", "?" and "%" included: the files
    // beside it whose names stop before them, or read "%41" as "A", stay as they were.
    void theSavePanelKeepsTheTypedName_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("saved");
        // In a URL "#" starts the fragment and "?" the query. Read that way, "export#2.md" would
        // shrink to "export" and, with the suffix added, hit export.md.
        QTest::newRow("hash") << QStringLiteral("export#2.md") << QStringLiteral("export#2.md");
        QTest::newRow("question mark") << QStringLiteral("export?draft.md") << QStringLiteral("export?draft.md");
        QTest::newRow("both, no suffix") << QStringLiteral("export?v=1#2") << QStringLiteral("export?v=1#2.md");
        QTest::newRow("plain") << QStringLiteral("notes") << QStringLiteral("notes.md");
        // Not read as an encoded "A": the file beside it named with one stays as it was.
        QTest::newRow("percent") << QStringLiteral("x%41.md") << QStringLiteral("x%41.md");
        QTest::newRow("percent, no suffix") << QStringLiteral("x%41") << QStringLiteral("x%41.md");
    }

    void theSavePanelKeepsTheTypedName() {
        QFETCH(QString, typed);
        QFETCH(QString, saved);
        // A new folder for each data row keeps the file count at the end exact. HOME points to it
        // as well, because the panel opens in the home folder.
        TreeFixture folder;
        qputenv("HOME", folder.root().toLocal8Bit());
        // The check macros return from the function on failure, so a guard is needed to put HOME
        // back for later rows and tests. Declared after `folder`, it runs before that fixture is
        // destroyed.
        const auto restore = qScopeGuard([&] { qputenv("HOME", home_.root().toLocal8Bit()); });
        // The two bystanders sit where a misread name would land: "export?v=1#2" cut at "?" gives
        // export.md, and "x%41" decoded gives xA.md.
        folder.file("export.md", "keep me");
        folder.file("xA.md", "keep me too");
        ThreadConfig config;
        config.engine = Engine(Engine::claudeCode);
        config.cwd = folder.root();
        auto state = std::make_shared<ThreadState>(config, WorkspaceInfo{"ws", config.cwd, "app", {}});
        state->appendItem(ThreadState::Item::make(ThreadState::Item::user, QStringLiteral("u1"), QStringLiteral("Hi")));
        Lane chat(QStringLiteral("LANE-1"), {}, state, Engine(Engine::claudeCode), config.cwd, {}, {},
                  QStringLiteral("Fix: CI"));

        // Declared after `chat`, so the scene is destroyed first and its QML never holds a pointer
        // to a dead lane.
        QmlScene scene;
        QVERIFY2(scene.load(R"qml(
import QtQuick
import Ormiva
Window {
    id: window
    width: 820
    height: 600
    required property Lane lane
    TranscriptSaveDialog { objectName: "saveDialog"; lane: window.lane }
}
)qml",
                            {{QStringLiteral("lane"), QVariant::fromValue<QObject*>(&chat)}}),
                 qPrintable(scene.error));
        QObject* dialog = scene.window->findChild<QObject*>(QStringLiteral("saveDialog"));
        QVERIFY(dialog);
        QMetaObject::invokeMethod(dialog, "show");
        QQuickItem* field = nullptr;
        // The panel may take some event loop turns to appear, so the lookup is repeated until the
        // field is shown; the assignment inside the macro keeps the item found.
        QTRY_VERIFY((field = QmlScene::shownItem(scene.window->contentItem(), QStringLiteral("fileNameTextField"))));
        QTest::mouseClick(scene.window.get(), Qt::LeftButton, {}, QmlScene::centre(field));
        QTRY_VERIFY(field->hasActiveFocus());
        // Selects the suggested name so that the typed text replaces it instead of being inserted
        // into it.
        QTest::keyClick(scene.window.get(), Qt::Key_A, Qt::ControlModifier);
        QmlScene::type(scene.window.get(), typed);
        QCOMPARE(field->property("text").toString(), typed);
        // Turns the row name into a file name: "both, no suffix" becomes "both-no-suffix".
        scene.screenshot(QStringLiteral("save-panel-") +
                         QString::fromLatin1(QTest::currentDataTag()).replace(u' ', u'-').remove(u','));
        // Return ends the editing; the panel's "Save" button accepts.
        QTest::keyClick(scene.window.get(), Qt::Key_Return);
        QQuickItem* save = saveButton(scene.window->contentItem());
        QVERIFY(save);
        QTest::mouseClick(scene.window.get(), Qt::LeftButton, {}, QmlScene::centre(save));
        QTRY_VERIFY(!dialog->property("visible").toBool());

        QFile file(folder.path(saved));
        // Polls for the file, and on failure prints what the folder holds, which shows the name
        // that was used instead.
        QTRY_VERIFY2(file.exists(), qPrintable(QDir(folder.root()).entryList(QDir::Files).join(u", ")));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QVERIFY(file.readAll().startsWith("# Fix: CI\n"));
        QFile kept(folder.path("export.md"));
        QVERIFY(kept.open(QIODevice::ReadOnly));
        QCOMPARE(kept.readAll(), QByteArray("keep me"));
        QFile keptToo(folder.path("xA.md"));
        QVERIFY(keptToo.open(QIODevice::ReadOnly));
        QCOMPARE(keptToo.readAll(), QByteArray("keep me too"));
        // Exactly the two bystanders and the new file, so a second copy under a misread name would
        // be noticed.
        QCOMPARE(QDir(folder.root()).entryList(QDir::Files).size(), 3);
    }

    void engineNames() {
        QCOMPARE(displayName(engineFromBinaryName("codex")), QStringLiteral("Codex"));
        QCOMPARE(displayName(engineFromBinaryName("gemini")), QStringLiteral("Gemini CLI"));
        // An unknown binary is not rejected: it becomes the `other` engine and keeps its name,
        // which is also what is displayed. "shell" is an exception, shown with a capital.
        QCOMPARE(engineFromBinaryName("aider"), Engine(Engine::other, "aider"));
        QCOMPARE(displayName(Engine(Engine::other, "shell")), QStringLiteral("Shell"));
        QCOMPARE(displayName(Engine(Engine::other, "aider")), QStringLiteral("aider"));
    }
};

// The .moc include has to follow the class, because a Q_OBJECT class defined in a .cpp file needs
// its generated code compiled where the full definition is visible.
ORMIVA_TEST_MAIN(TranscriptExportTest)
#include "transcript_export_test.moc"
