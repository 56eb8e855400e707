/*
 * Opens a file dialog and then a folder dialog on a freshly made folder and reads back the names
 * their lists show. Each data row gives the folder a different name, mostly ones that a careless
 * conversion between path and URL would change. The lists are searched for inside the window's own
 * item tree, so the panels have to be drawn within that window.
 */
#include <QtTest>

#include "support/QmlScene.h"
#include "support/TestRegistry.h"
#include "support/TreeFixture.h"

namespace {

// The toolkit's own open panels, each kept on its folder.
const QByteArray kScene = R"qml(
import QtQuick
import QtQuick.Dialogs
import Ormiva

Window {
    width: 720
    height: 560
    FileDialog {
        id: files
        objectName: "files"
        fileMode: FileDialog.OpenFiles
    }
    FolderDialog {
        id: folders
        objectName: "folders"
    }
    OpenPanelFolder {
        dialog: files
    }
    OpenPanelFolder {
        dialog: folders
    }
}
)qml";

// The names a panel's list shows, sorted; `view` names the list.
QStringList listed(QQuickWindow* window, const QString& view) {
    QStringList names;
    for (QQuickItem* list : QmlScene::findItems(window->contentItem(), view)) {
        // Skips lists that are not on show, such as those of a closed panel.
        if (!list->isVisible()) continue;
        // A list view parents its delegates to its contentItem, next to helper items such as a
        // highlight, hence the check on the object name.
        for (QQuickItem* entry : list->property("contentItem").value<QQuickItem*>()->childItems())
            if (entry->objectName().contains(QStringLiteral("DialogDelegate")) && entry->isVisible())
                names.append(entry->property("fileName").toString());
    }
    names.sort();
    return names;
}

}  // namespace

// The open panels list the folder they were opened on, whatever the folder's name holds.
class OpenPanelFolderTest : public QObject {
    Q_OBJECT

private slots:
    void panelsListTheirFolder_data() {
        QTest::addColumn<QString>("name");
        QTest::newRow("plain") << QStringLiteral("project");
        // Unescaped in a URL, # starts the fragment and ? the query, so the path would end at
        // proj.
        QTest::newRow("hash and question mark") << QStringLiteral("proj#2?x");
        // The name holds a literal %23, which one decoding too many would turn into #.
        QTest::newRow("percent sequences") << QStringLiteral("50%off %23");
        QTest::newRow("spaces and accents") << QStringLiteral("mes données");
        // Text before a first colon can be taken for a URL scheme or a drive letter.
        QTest::newRow("colon first") << QStringLiteral("c:#");
    }

    void panelsListTheirFolder() {
        QFETCH(QString, name);
        TreeFixture tree;
        tree.file(name + QStringLiteral("/notes.md"));
        tree.file(name + QStringLiteral("/sub#1/inner.txt"));
        // Escapes the name where needed: proj#2?x is encoded as proj%232%3Fx.
        const QUrl folder = QUrl::fromLocalFile(tree.path(name));

        QmlScene scene;
        QVERIFY2(scene.load(kScene), qPrintable(scene.error));
        QQuickWindow* window = scene.window.get();
        QObject* files = window->findChild<QObject*>(QStringLiteral("files"));
        QObject* folders = window->findChild<QObject*>(QStringLiteral("folders"));
        QVERIFY(files && folders);

        files->setProperty("currentFolder", folder);
        QMetaObject::invokeMethod(files, "open");
        // The list fills some time after open, so the comparison is retried until it holds or
        // times out.
        QTRY_COMPARE(listed(window, QStringLiteral("fileDialogListView")),
                     (QStringList{QStringLiteral("notes.md"), QStringLiteral("sub#1")}));
        // Listing the folder must not have rewritten the URL it was given.
        QCOMPARE(files->property("currentFolder").toUrl(), folder);
        scene.screenshot(QStringLiteral("open-panel-") +
                         QString::fromLatin1(QTest::currentDataTag()).replace(u' ', u'-'));

        QMetaObject::invokeMethod(files, "close");

        folders->setProperty("currentFolder", folder);
        QMetaObject::invokeMethod(folders, "open");
        // The folder panel leaves files out, so notes.md is missing here.
        QTRY_COMPARE(listed(window, QStringLiteral("folderDialogListView")), QStringList{QStringLiteral("sub#1")});
        QMetaObject::invokeMethod(folders, "close");
    }
};

ORMIVA_TEST_MAIN(OpenPanelFolderTest)
#include "open_panel_folder_test.moc"
