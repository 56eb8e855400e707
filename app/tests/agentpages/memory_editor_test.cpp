#include <QSaveFile>
#include <QtTest>

#include "agentpages/AgentPageModel.h"
#include "agentpages/MemoryEditorModel.h"
#include "agents/AgentStore.h"
#include "support/ChatLaneSupport.h"
#include "support/QmlScene.h"
#include "support/ScratchHome.h"
#include "support/TestRegistry.h"
#include "support/TreeFixture.h"

namespace {

// An agent's page on its own, with no chats: the overview with its memory section.
const QByteArray kPage = R"qml(
import QtQuick
import Ormiva

Window {
    id: window
    width: 1000
    height: 700
    color: Theme.surface0
    required property QtObject agents
    required property string agentId

    DropdownHost {
        anchors.fill: parent
        AgentPage {
            objectName: "page"
            anchors.fill: parent
            agentId: window.agentId
            agents: window.agents
            store: null
            client: null
        }
    }
}
)qml";

QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Replaces the file as another program would: a new file renamed over it.
void writeOutside(const QString& path, const QByteArray& bytes) {
    QSaveFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    QVERIFY(file.commit());
}

QString lines(int count) {
    QStringList list;
    for (int i = 1; i <= count; ++i) list << QStringLiteral("- fact %1").arg(i);
    return list.join(QLatin1Char('\n'));
}

}  // namespace

// The memory section of an agent page over a real agent store in a scratch data folder: the
// preview and its fold, the state line, the watch on MEMORY.md, reloading and clearing.
class MemoryEditorTest : public QObject {
    Q_OBJECT

    std::unique_ptr<ScratchHome> home_;
    std::unique_ptr<TreeFixture> data_;
    std::unique_ptr<AgentStore> agents_;
    std::unique_ptr<QmlScene> scene_;
    Agent agent_;

    QString memoryFile() const { return *agents_->memoryPath(agent_); }
    QQuickItem* shown(const QString& name) const { return QmlScene::shownItem(scene_->window->contentItem(), name); }
    QString text(const QString& name) const {
        QQuickItem* item = shown(name);
        return item ? item->property("text").toString() : QString();
    }
    AgentPageModel* page() const {
        return scene_->find<QQuickItem>(QStringLiteral("page"))->property("model").value<AgentPageModel*>();
    }
    MemoryEditorModel* editor() const {
        return shown(QStringLiteral("memoryEditor"))->property("model").value<MemoryEditorModel*>();
    }
    void click(const QString& name) const { QmlScene::clickShown(scene_->window.get(), name); }
    // Types into the focused editor as a user does, Return for each line break.
    void type(const QString& text) const {
        const QStringList lines = text.split(QLatin1Char('\n'));
        for (qsizetype i = 0; i < lines.size(); ++i) {
            if (i > 0) QTest::keyClick(scene_->window.get(), Qt::Key_Return);
            QmlScene::type(scene_->window.get(), lines[i]);
        }
    }
    void clickMenuRow(const QString& title) const {
        QQuickItem* row = nullptr;
        QVERIFY(
            QTest::qWaitFor([&] { return (row = QmlScene::menuEntry(scene_->window->contentItem(), title)); }, 10000));
        QTest::mouseClick(scene_->window.get(), Qt::LeftButton, {}, QmlScene::centre(row));
    }
    void openPage() {
        scene_ = std::make_unique<QmlScene>();
        QVERIFY2(scene_->load(kPage, {{QStringLiteral("agents"), QVariant::fromValue<QObject*>(agents_.get())},
                                      {QStringLiteral("agentId"), agent_.id}}),
                 qPrintable(scene_->error));
        QVERIFY(shown(QStringLiteral("memoryEditor")));
    }

private slots:
    void init() {
        home_ = std::make_unique<ScratchHome>();
        data_ = std::make_unique<TreeFixture>();
        agents_ = std::make_unique<AgentStore>(data_->root());
        agent_ = Agent::create(QStringLiteral("Ada"), QString(), QStringLiteral("claude"), std::nullopt, std::nullopt);
        agents_->add(agent_);
    }
    void cleanup() {
        scene_.reset();
        agents_.reset();
        data_.reset();
        home_.reset();
    }

    // No file: the empty preview, 0 lines, nothing saved yet, no fold.
    void aMissingFileIsTheEmptyMemory() {
        QVERIFY(QFile::remove(memoryFile()));
        openPage();
        QCOMPARE(text(QStringLiteral("memoryPreview")), QStringLiteral("No memory saved"));
        QCOMPARE(text(QStringLiteral("memoryLineCount")), QStringLiteral("0 lines"));
        QCOMPARE(text(QStringLiteral("memoryState")), QStringLiteral("Not saved yet"));
        QVERIFY(!shown(QStringLiteral("memoryFold")));
        QVERIFY(!shown(QStringLiteral("memoryUnsaved")));
    }

    // Ten short lines need no fold; eleven fold at ten, "Show more" shows them all, "Show
    // less" folds them again. One long paragraph that wraps past ten lines folds too.
    void thePreviewFoldsAtTenLines() {
        writeOutside(memoryFile(), lines(10).toUtf8());
        openPage();
        QCOMPARE(text(QStringLiteral("memoryLineCount")), QStringLiteral("10 lines"));
        QVERIFY(text(QStringLiteral("memoryState")).startsWith(QStringLiteral("Modified ")));
        QVERIFY(!shown(QStringLiteral("memoryFold")));

        writeOutside(memoryFile(), (lines(11) + QLatin1Char('\n')).toUtf8());
        editor()->reload();
        QCOMPARE(text(QStringLiteral("memoryLineCount")), QStringLiteral("12 lines"));
        QTRY_VERIFY(shown(QStringLiteral("memoryFold")));
        QCOMPARE(text(QStringLiteral("memoryFold")), QStringLiteral("Show more"));
        QQuickItem* preview = shown(QStringLiteral("memoryPreview"));
        QVERIFY(preview->property("truncated").toBool());
        const qreal folded = preview->height();
        scene_->screenshot(QStringLiteral("memory-editor-folded"));

        click(QStringLiteral("memoryFold"));
        QCOMPARE(text(QStringLiteral("memoryFold")), QStringLiteral("Show less"));
        QTRY_VERIFY(preview->height() > folded);
        QVERIFY(!preview->property("truncated").toBool());
        click(QStringLiteral("memoryFold"));
        QCOMPARE(text(QStringLiteral("memoryFold")), QStringLiteral("Show more"));
        QTRY_COMPARE(preview->height(), folded);

        writeOutside(memoryFile(), QByteArray("word ").repeated(400));
        editor()->reload();
        QCOMPARE(text(QStringLiteral("memoryLineCount")), QStringLiteral("1 lines"));
        QTRY_VERIFY(shown(QStringLiteral("memoryFold")));
    }

    // With no unsaved edits, a file replaced outside shows within the watch's 2 s: text, line
    // count and date; deleting it empties the preview.
    void anOutsideWriteShows() {
        openPage();
        writeOutside(memoryFile(), "- likes short answers\n- ships on Fridays");
        QTRY_COMPARE_WITH_TIMEOUT(text(QStringLiteral("memoryPreview")),
                                  QStringLiteral("- likes short answers\n- ships on Fridays"), 30000);
        QCOMPARE(text(QStringLiteral("memoryLineCount")), QStringLiteral("2 lines"));
        const QString state = text(QStringLiteral("memoryState"));
        QCOMPARE(state,
                 QStringLiteral("Modified ") + MemoryEditorModel::dateText(QFileInfo(memoryFile()).lastModified()));

        QVERIFY(QFile::remove(memoryFile()));
        QTRY_COMPARE_WITH_TIMEOUT(text(QStringLiteral("memoryPreview")), QStringLiteral("No memory saved"), 30000);
        QCOMPARE(text(QStringLiteral("memoryState")), QStringLiteral("Not saved yet"));
    }

    // Unsaved edits stay whatever the file does: the watch leaves them, the delayed save
    // refuses to write over the outside change and says so, and only the user's "Replace file"
    // writes them.
    void unsavedEditsAreNotReplaced() {
        openPage();
        page()->editMemory(QStringLiteral("mine"));
        writeOutside(memoryFile(), "theirs");
        editor()->check();
        QCOMPARE(text(QStringLiteral("memoryPreview")), QStringLiteral("mine"));
        QVERIFY(shown(QStringLiteral("memoryUnsaved")));

        QTRY_COMPARE_WITH_TIMEOUT(text(QStringLiteral("memoryError")),
                                  QStringLiteral("Could not save memory: MEMORY.md changed on disk"), 30000);
        editor()->check();
        QCOMPARE(text(QStringLiteral("memoryPreview")), QStringLiteral("mine"));
        QCOMPARE(readAll(memoryFile()), QByteArray("theirs"));
        scene_->screenshot(QStringLiteral("memory-editor-unsaved"));
        QCOMPARE(text(QStringLiteral("retrySave")), QStringLiteral("Replace file"));
        QVERIFY(!page()->saveMemory());
        QCOMPARE(readAll(memoryFile()), QByteArray("theirs"));
        click(QStringLiteral("retrySave"));
        QCOMPARE(readAll(memoryFile()), QByteArray("mine"));
        QVERIFY(!shown(QStringLiteral("memoryErrorRow")));
        QVERIFY(!shown(QStringLiteral("memoryUnsaved")));
    }

    // "Edit memory" while an engine writes MEMORY.md: "Done" is refused and says why, and the
    // editor offers both ways out: "Reload" takes the file's text (and "Done" then closes),
    // "Replace" writes the typed text over it. Leaving the page with the text still unsaved keeps
    // it beside the file and says where.
    void theEditingModeOffersReloadAndReplace() {
        writeOutside(memoryFile(), "- before");
        openPage();
        click(QStringLiteral("editMemory"));
        QTRY_VERIFY(shown(QStringLiteral("memoryEditing")));
        QQuickItem* editor = shown(QStringLiteral("memoryText"));
        QVERIFY(editor);
        QTRY_VERIFY(editor->hasActiveFocus());
        type(QStringLiteral("\n- typed here"));
        QCOMPARE(page()->memory()->text(), QStringLiteral("- before\n- typed here"));
        writeOutside(memoryFile(), "- the engine's note");
        click(QStringLiteral("memoryDone"));
        QVERIFY(shown(QStringLiteral("memoryEditing")));
        QCOMPARE(text(QStringLiteral("memoryEditingError")),
                 QStringLiteral("Could not save memory: MEMORY.md changed on disk"));
        QVERIFY(shown(QStringLiteral("memoryEditingReload")));
        QVERIFY(shown(QStringLiteral("memoryEditingReplace")));
        scene_->screenshot(QStringLiteral("memory-editing-changed-on-disk"));

        click(QStringLiteral("memoryEditingReload"));
        QCOMPARE(editor->property("text").toString(), QStringLiteral("- the engine's note"));
        QVERIFY(!shown(QStringLiteral("memoryEditingReplace")));
        // The cursor stands after the reloaded text: typing goes on from there.
        type(QStringLiteral("\n- mine"));
        QCOMPARE(page()->memory()->text(), QStringLiteral("- the engine's note\n- mine"));
        writeOutside(memoryFile(), "- another note");
        click(QStringLiteral("memoryDone"));
        QTRY_VERIFY(shown(QStringLiteral("memoryEditingReplace")));
        click(QStringLiteral("memoryEditingReplace"));
        QCOMPARE(readAll(memoryFile()), QByteArray("- the engine's note\n- mine"));
        QVERIFY(!shown(QStringLiteral("memoryEditingError")));
        click(QStringLiteral("memoryDone"));
        QTRY_VERIFY(shown(QStringLiteral("memoryEditor")));

        click(QStringLiteral("editMemory"));
        QTRY_VERIFY(shown(QStringLiteral("memoryText")));
        QTRY_VERIFY(shown(QStringLiteral("memoryText"))->hasActiveFocus());
        type(QStringLiteral("\n- left unsaved"));
        writeOutside(memoryFile(), "- last outside note");
        chatlanes::Notices notices;
        scene_.reset();
        QCOMPARE(readAll(memoryFile()), QByteArray("- last outside note"));
        const QStringList kept =
            QDir(QFileInfo(memoryFile()).path()).entryList({QStringLiteral("MEMORY.md.unsaved-*")}, QDir::Files);
        QCOMPARE(kept.size(), 1);
        QCOMPARE(readAll(QFileInfo(memoryFile()).path() + QLatin1Char('/') + kept.first()),
                 QByteArray("- the engine's note\n- mine\n- left unsaved"));
        QCOMPARE(notices.toasts,
                 QStringList{QStringLiteral("Memory kept beside MEMORY.md | MEMORY.md of Ada changed on "
                                            "disk, so your unsaved text was kept as ") +
                             kept.first()});
    }

    // "Reload" drops unsaved edits and shows the file.
    void reloadReplacesUnsavedEdits() {
        writeOutside(memoryFile(), "on disk");
        openPage();
        page()->editMemory(QStringLiteral("typed"));
        click(QStringLiteral("reloadMemory"));
        QCOMPARE(text(QStringLiteral("memoryPreview")), QStringLiteral("on disk"));
        QVERIFY(!shown(QStringLiteral("memoryUnsaved")));
    }

    // "Clear memory" only asks; "Cancel" keeps the memory; "Clear memory?" writes an empty
    // file at once and closes the question.
    void clearingAsksThenWritesAnEmptyFile() {
        writeOutside(memoryFile(), "- keep me");
        openPage();
        click(QStringLiteral("memoryOptions"));
        clickMenuRow(QStringLiteral("Clear memory"));
        QTRY_VERIFY(shown(QStringLiteral("clearMemoryConfirmation")));
        QVERIFY(QmlScene::showsText(shown(QStringLiteral("clearMemoryConfirmation")), QStringLiteral("Clear memory?")));
        scene_->screenshot(QStringLiteral("memory-editor-clear"));
        click(QStringLiteral("cancelButton"));
        QTRY_VERIFY(!shown(QStringLiteral("clearMemoryConfirmation")));
        QCOMPARE(readAll(memoryFile()), QByteArray("- keep me"));

        click(QStringLiteral("memoryOptions"));
        clickMenuRow(QStringLiteral("Clear memory"));
        QTRY_VERIFY(shown(QStringLiteral("clearMemoryConfirmation")));
        click(QStringLiteral("destructiveButton"));
        QVERIFY(QFileInfo::exists(memoryFile()));
        QCOMPARE(readAll(memoryFile()), QByteArray());
        QTRY_VERIFY(!shown(QStringLiteral("clearMemoryConfirmation")));
        QCOMPARE(text(QStringLiteral("memoryPreview")), QStringLiteral("No memory saved"));
        QCOMPARE(text(QStringLiteral("memoryLineCount")), QStringLiteral("0 lines"));
    }

    // A reload that fails keeps the last text and shows why, without "Retry save".
    void aFailedReloadShowsWhy() {
        writeOutside(memoryFile(), "- readable");
        openPage();
        writeOutside(memoryFile(), QByteArray("\xff\xfe broken"));
        click(QStringLiteral("reloadMemory"));
        QCOMPARE(text(QStringLiteral("memoryPreview")), QStringLiteral("- readable"));
        QCOMPARE(text(QStringLiteral("memoryError")),
                 QStringLiteral("Could not reload memory: The file is not valid UTF-8."));
        QVERIFY(!shown(QStringLiteral("retrySave")));
    }
};

ORMIVA_TEST_MAIN(MemoryEditorTest)
#include "memory_editor_test.moc"
