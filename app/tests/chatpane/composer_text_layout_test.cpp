#include <QSignalSpy>
#include <QtTest>

#include "chatpane/ComposerTextLayout.h"
#include "sessions/ComposerInsertion.h"
#include "support/QmlScene.h"
#include "support/TestRegistry.h"

namespace {

// The editor as the composer places it, 400 points wide so long lines wrap, with a
// second measuring item far away from any editor.
const QByteArray kScene = R"qml(
import QtQuick
import Ormiva

Window {
    width: 460
    height: 400
    color: Theme.surface3

    ComposerEditor {
        objectName: "composerEditor"
        x: 16; y: 16
        width: 400
        height: editorHeight
        placeholder: "Reply"
    }
    Item {
        x: 0; y: 300
        width: 460; height: 100
        ComposerTextLayout {
            objectName: "stray"
            anchors.fill: parent
            laneId: "STRAY"
        }
    }
}
)qml";

QString lines(int count) {
    QStringList text;
    for (int i = 1; i <= count; ++i) text << QStringLiteral("line %1").arg(i);
    return text.join(QLatin1Char('\n'));
}

}  // namespace

class ComposerTextLayoutTest : public QObject {
    Q_OBJECT

    QmlScene scene;
    QQuickItem* editor = nullptr;
    QQuickItem* area = nullptr;
    QQuickItem* scroll = nullptr;
    ComposerTextLayout* layout = nullptr;

    void setDraft(const QString& text) {
        editor->setProperty("text", text);
        QCoreApplication::processEvents();
    }
    qreal editorHeight() const { return layout->editorHeight(); }
    QObject* scrollBar() const { return scene.find(QStringLiteral("editorScrollBar")); }

private slots:
    void initTestCase() {
        QVERIFY2(scene.load(kScene), qPrintable(scene.error));
        editor = scene.find(QStringLiteral("composerEditor"));
        area = scene.find(QStringLiteral("editor"));
        scroll = scene.find(QStringLiteral("editorScroll"));
        layout = scene.find<ComposerTextLayout>(QStringLiteral("textLayout"));
        QVERIFY(editor && area && scroll && layout);
    }

    // Each line adds one line height until the maximum; the editor, its scrolling
    // view and the reported flag follow; past the maximum the editor scrolls with an
    // auto-hiding scroll bar and overshoot, and shrinks back when lines go.
    void growsWithItsLinesThenScrolls() {
        setDraft(QString());
        QCOMPARE(editorHeight(), ComposerTextLayout::kMinimumHeight);
        const qreal oneLine = *ComposerTextLayout::contentHeight(area) - 2;
        QVERIFY(oneLine > 10);

        qreal previous = 0;
        bool reachedMaximum = false;
        for (int count = 1; count <= 12; ++count) {
            setDraft(lines(count));
            const qreal measured = *ComposerTextLayout::contentHeight(area);
            QCOMPARE(measured, qCeil(area->property("contentHeight").toReal() + 2));
            QVERIFY2(qAbs(measured - (count * oneLine + 2)) <= 1, qPrintable(QString::number(count)));
            QCOMPARE(editorHeight(), std::clamp<qreal>(measured, 34, 140));
            QCOMPARE(layout->scrolls(), measured > 140);
            QCOMPARE(editor->height(), editorHeight());
            QCOMPARE(scroll->height(), editorHeight());
            QCOMPARE(scroll->property("interactive").toBool(), layout->scrolls());
            QCOMPARE(scrollBar()->property("policy").toInt(), layout->scrolls() ? 0 : 1);
            QCOMPARE(scroll->property("boundsBehavior").toInt(), layout->scrolls() ? 3 : 0);
            QVERIFY(editorHeight() >= previous);
            previous = editorHeight();
            reachedMaximum = reachedMaximum || layout->scrolls();
        }
        QVERIFY(reachedMaximum);
        QCOMPARE(editorHeight(), 140.0);
        QVERIFY(scroll->property("contentHeight").toReal() > 140);

        setDraft(lines(2));
        QVERIFY(!layout->scrolls());
        QCOMPARE(editorHeight(), std::max<qreal>(34, *ComposerTextLayout::contentHeight(area)));
        QCOMPARE(scroll->property("boundsBehavior").toInt(), 0);
    }

    // A long line wraps at the editor's width and counts as the lines it makes.
    void wrappedLinesCount() {
        setDraft(QStringLiteral("word "));
        const qreal single = *ComposerTextLayout::contentHeight(area);
        setDraft(QStringLiteral("word ").repeated(60));
        QVERIFY(*ComposerTextLayout::contentHeight(area) > single + 10);
        QVERIFY(editorHeight() > ComposerTextLayout::kMinimumHeight);
    }

    // An empty last line after a final line break is a line of its own.
    void finalLineBreakCounts() {
        setDraft(lines(3));
        const qreal three = *ComposerTextLayout::contentHeight(area);
        setDraft(lines(3) + QLatin1Char('\n'));
        const qreal withBreak = *ComposerTextLayout::contentHeight(area);
        QVERIFY(withBreak > three + 10);
        QCOMPARE(editorHeight(), std::clamp<qreal>(withBreak, 34, 140));
    }

    // Content exactly at the maximum keeps still; one point more scrolls.
    void maximumIsInclusive() {
        setDraft(QStringLiteral("x"));
        const qreal text = area->property("contentHeight").toReal();
        const auto measureWithInsets = [&](qreal insets) {
            area->setProperty("topPadding", insets / 2);
            area->setProperty("bottomPadding", insets / 2);
            layout->scheduleMeasurement();
            QCoreApplication::processEvents();
        };
        measureWithInsets(140 - qCeil(text));
        QCOMPARE(*ComposerTextLayout::contentHeight(area), 140.0);
        QCOMPARE(editorHeight(), 140.0);
        QVERIFY(!layout->scrolls());
        QCOMPARE(scrollBar()->property("policy").toInt(), 1);

        measureWithInsets(141 - qCeil(text));
        QCOMPARE(*ComposerTextLayout::contentHeight(area), 141.0);
        QCOMPARE(editorHeight(), 140.0);
        QVERIFY(layout->scrolls());
        QCOMPARE(scrollBar()->property("policy").toInt(), 0);
        QCOMPARE(scroll->property("boundsBehavior").toInt(), 3);

        measureWithInsets(2);
        setDraft(QString());
        QCOMPARE(editorHeight(), 34.0);
        QVERIFY(!layout->scrolls());
    }

    // Any number of changes within one pass of the event loop measure once.
    void changesInOnePassMeasureOnce() {
        QSignalSpy measured(layout, &ComposerTextLayout::measured);
        editor->setProperty("text", QStringLiteral("a"));
        editor->setProperty("text", QStringLiteral("ab"));
        editor->setProperty("laneId", QStringLiteral("LANE-ONE"));
        editor->setProperty("text", QStringLiteral("abc"));
        layout->scheduleMeasurement();
        QCOMPARE(measured.count(), 0);
        QCoreApplication::processEvents();
        QCOMPARE(measured.count(), 1);
        QCoreApplication::processEvents();
        QCOMPARE(measured.count(), 1);
    }

    // The editor under the measuring item is registered for its lane; a measuring
    // item over no editor changes nothing and registers nothing.
    void registersTheEditorUnderIt() {
        editor->setProperty("laneId", QStringLiteral("LANE-A"));
        setDraft(QStringLiteral("hello"));
        QCOMPARE(ComposerInsertion::shared().textView(QStringLiteral("LANE-A")), area);

        auto* stray = scene.find<ComposerTextLayout>(QStringLiteral("stray"));
        QSignalSpy strayMeasured(stray, &ComposerTextLayout::measured);
        stray->setText(QStringLiteral("one\ntwo\nthree\nfour\nfive\nsix\nseven\neight\nnine"));
        QCoreApplication::processEvents();
        QCOMPARE(strayMeasured.count(), 0);
        QCOMPARE(stray->editorHeight(), ComposerTextLayout::kMinimumHeight);
        QVERIFY(!stray->scrolls());
        QCOMPARE(ComposerInsertion::shared().textView(QStringLiteral("STRAY")), nullptr);

        // Without a lane id the editor is measured but not registered.
        editor->setProperty("laneId", QString());
        setDraft(lines(3));
        QCOMPARE(ComposerInsertion::shared().textView(QString()), nullptr);
    }

    // A rebuilt composer registers its new editor under the same lane; a lane whose
    // editor is gone drops out.
    void registrationFollowsTheLiveEditor() {
        QmlScene second;
        QVERIFY2(second.load(kScene), qPrintable(second.error));
        QQuickItem* secondArea = second.find(QStringLiteral("editor"));
        second.find(QStringLiteral("composerEditor"))->setProperty("laneId", QStringLiteral("LANE-B"));
        QCoreApplication::processEvents();
        QCOMPARE(ComposerInsertion::shared().textView(QStringLiteral("LANE-B")), secondArea);

        editor->setProperty("laneId", QStringLiteral("LANE-B"));
        QCoreApplication::processEvents();
        QCOMPARE(ComposerInsertion::shared().textView(QStringLiteral("LANE-B")), area);

        second.find(QStringLiteral("composerEditor"))->setProperty("laneId", QStringLiteral("LANE-C"));
        QCoreApplication::processEvents();
        QCOMPARE(ComposerInsertion::shared().textView(QStringLiteral("LANE-C")), secondArea);
        second.window.reset();
        QCOMPARE(ComposerInsertion::shared().textView(QStringLiteral("LANE-C")), nullptr);
        QCOMPARE(ComposerInsertion::shared().textView(QStringLiteral("LANE-B")), area);
    }
};

ORMIVA_TEST_MAIN(ComposerTextLayoutTest)
#include "composer_text_layout_test.moc"
