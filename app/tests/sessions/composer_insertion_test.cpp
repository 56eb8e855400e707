#include <QSignalSpy>
#include <QtTest>

#include "design/ToastCenter.h"
#include "foundation/CommandBus.h"
#include "sessions/ComposerInsertion.h"
#include "support/QmlScene.h"
#include "support/TestRegistry.h"

namespace {

// Chat composers' editors as the composer places them, each registered for its lane, and a
// field elsewhere that holds the keyboard first. The later editor of LANE-3 comes on demand.
const QByteArray kScene = R"qml(
import QtQuick
import Ormiva

Window {
    width: 640
    height: 400
    color: Theme.surface3

    TextInput {
        objectName: "elsewhere"
        x: 16; y: 360; width: 300; height: 24
        text: "another field"
    }
    ComposerEditor {
        id: first
        objectName: "first"
        x: 16; y: 16; width: 600
        height: editorHeight
        laneId: "LANE-1"
        text: "Hello world"
        onEdited: (text) => first.text = text
    }
    ComposerEditor {
        objectName: "hiddenComposer"
        x: 16; y: 80; width: 600
        height: editorHeight
        laneId: "LANE-2"
    }
    ComposerEditor {
        objectName: "earlier"
        x: 16; y: 140; width: 600
        height: editorHeight
        laneId: "LANE-3"
    }
    Loader {
        objectName: "laterLoader"
        x: 16; y: 200; width: 600
        active: false
        sourceComponent: ComposerEditor {
            objectName: "later"
            width: 600
            height: editorHeight
            laneId: "LANE-3"
        }
    }
}
)qml";

}  // namespace

// Typing a saved prompt into a chat's composer from outside the chat, through the registry
// of live composer editors, in an offscreen window driven with keys.
class ComposerInsertionTest : public QObject {
    Q_OBJECT

    QmlScene scene_;

    QQuickItem* area(const QString& composer) const {
        QQuickItem* editor = scene_.find(composer);
        return editor ? editor->property("textArea").value<QQuickItem*>() : nullptr;
    }
    QString text(const QString& composer) const { return area(composer)->property("text").toString(); }

    void focusElsewhere() {
        QTest::mouseClick(scene_.window.get(), Qt::LeftButton, {},
                          QmlScene::centre(scene_.find(QStringLiteral("elsewhere"))));
        QTRY_VERIFY(scene_.find(QStringLiteral("elsewhere"))->hasActiveFocus());
    }

    // The toasts posted on the command bus while `work` runs.
    QList<ToastCenter::Toast> toastsDuring(const std::function<void()>& work) {
        QSignalSpy posted(&CommandBus::shared(), &CommandBus::posted);
        work();
        QList<ToastCenter::Toast> toasts;
        for (const QList<QVariant>& post : posted)
            if (post.at(0).toString() == QLatin1String(CommandBus::toast))
                toasts << post.at(1).value<ToastCenter::Toast>();
        return toasts;
    }

private slots:
    void initTestCase() {
        QVERIFY2(scene_.load(kScene), qPrintable(scene_.error));
        QTRY_VERIFY(ComposerInsertion::shared().textView(QStringLiteral("LANE-1")) == area("first"));
        QTRY_VERIFY(ComposerInsertion::shared().textView(QStringLiteral("LANE-3")) == area("earlier"));
    }

    // The editor takes the keyboard, the text replaces its selection as one edit that a
    // single undo takes back, and typing goes on after the inserted text.
    void theTextReplacesTheSelection() {
        focusElsewhere();
        QQuickItem* editor = area("first");
        QVERIFY(QMetaObject::invokeMethod(editor, "select", Q_ARG(int, 6), Q_ARG(int, 11)));
        QCOMPARE(editor->property("selectedText").toString(), QStringLiteral("world"));

        QCOMPARE(
            toastsDuring([] { ComposerInsertion::shared().insert(QStringLiteral("there,\nfriend"), "LANE-1"); }).size(),
            0);
        QVERIFY(editor->hasActiveFocus());
        QCOMPARE(text("first"), QStringLiteral("Hello there,\nfriend"));
        // The composer's draft follows, as after typing.
        QCOMPARE(scene_.find(QStringLiteral("first"))->property("text").toString(),
                 QStringLiteral("Hello there,\nfriend"));
        QCOMPARE(editor->property("selectedText").toString(), QString());

        QTest::keySequence(scene_.window.get(), QKeySequence::Undo);
        QCOMPARE(text("first"), QStringLiteral("Hello world"));
        QTest::keySequence(scene_.window.get(), QKeySequence::Redo);
        QCOMPARE(text("first"), QStringLiteral("Hello there,\nfriend"));
        QTest::keyClick(scene_.window.get(), Qt::Key_End, Qt::ControlModifier);
        QmlScene::type(scene_.window.get(), QStringLiteral("!"));
        QCOMPARE(text("first"), QStringLiteral("Hello there,\nfriend!"));

        // Without a selection it goes in at the cursor.
        QVERIFY(QMetaObject::invokeMethod(editor, "select", Q_ARG(int, 0), Q_ARG(int, 0)));
        ComposerInsertion::shared().insert(QStringLiteral("Oh. "), QStringLiteral("LANE-1"));
        QmlScene::type(scene_.window.get(), QStringLiteral("x"));
        QCOMPARE(text("first"), QStringLiteral("Oh. xHello there,\nfriend!"));
    }

    void noVisibleComposer_data() {
        QTest::addColumn<QString>("lane");
        QTest::addColumn<QString>("composer");  // the composer made unusable first; empty: none
        QTest::addColumn<QString>("how");
        QTest::newRow("no composer ever") << "LANE-9" << "" << "";
        QTest::newRow("hidden composer") << "LANE-2" << "hiddenComposer" << "hide";
        QTest::newRow("composer out of its window") << "LANE-2" << "hiddenComposer" << "unparent";
        QTest::newRow("closed chat") << "LANE-2" << "hiddenComposer" << "destroy";
    }

    // Without a live composer on screen for the lane, an error toast says so and no editor
    // anywhere changes.
    void noVisibleComposer() {
        QFETCH(QString, lane);
        QFETCH(QString, composer);
        QFETCH(QString, how);
        QmlScene own;
        QVERIFY2(own.load(kScene), qPrintable(own.error));
        QQuickItem* target = own.find(composer.isEmpty() ? QStringLiteral("first") : composer);
        QTRY_VERIFY(ComposerInsertion::shared().textView(QStringLiteral("LANE-2")) ==
                    own.find(QStringLiteral("hiddenComposer"))->property("textArea").value<QQuickItem*>());
        if (how == QLatin1String("hide"))
            target->setVisible(false);
        else if (how == QLatin1String("unparent"))
            target->setParentItem(nullptr);
        else if (how == QLatin1String("destroy"))
            delete target;

        const QString before = text("first");
        const QList<ToastCenter::Toast> toasts =
            toastsDuring([&] { ComposerInsertion::shared().insert(QStringLiteral("Inserted"), lane); });
        QCOMPARE(toasts.size(), 1);
        QCOMPARE(toasts[0].title, QStringLiteral("Open the chat first"));
        QCOMPARE(toasts[0].body, QStringLiteral("Its composer must be visible to insert a prompt"));
        QCOMPARE(toasts[0].kind, ToastCenter::Toast::Kind::error);
        QCOMPARE(toasts[0].laneId, std::nullopt);
        QVERIFY(!toasts[0].id.isNull());
        QCOMPARE(text("first"), before);
        for (const QString& name : {QStringLiteral("first"), QStringLiteral("earlier")})
            QVERIFY(!own.find(name)
                         ->property("textArea")
                         .value<QQuickItem*>()
                         ->property("text")
                         .toString()
                         .contains(QStringLiteral("Inserted")));
        if (how == QLatin1String("hide") || how == QLatin1String("unparent"))
            QCOMPARE(target->property("textArea").value<QQuickItem*>()->property("text").toString(), QString());
        if (how == QLatin1String("unparent")) delete target;
    }

    // Of two composers registered for one lane, the later one receives the text.
    void theLaterComposerOfALaneReceives() {
        scene_.find(QStringLiteral("laterLoader"))->setProperty("active", true);
        QTRY_VERIFY(area("later") && ComposerInsertion::shared().textView(QStringLiteral("LANE-3")) == area("later"));
        ComposerInsertion::shared().insert(QStringLiteral("For the later one"), QStringLiteral("LANE-3"));
        QCOMPARE(text("later"), QStringLiteral("For the later one"));
        QVERIFY(area("later")->hasActiveFocus());
        QCOMPARE(text("earlier"), QString());
    }
};

ORMIVA_TEST_MAIN(ComposerInsertionTest)
#include "composer_insertion_test.moc"
