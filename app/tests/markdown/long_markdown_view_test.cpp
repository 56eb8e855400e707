#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QtTest>

#include <memory>

#include "design/Theme.h"
#include "foundation/AppSettings.h"
#include "markdown/MarkdownParts.h"
#include "support/ScratchHome.h"
#include "support/TestRegistry.h"

namespace {

constexpr qsizetype megabyte = 1000 * 1000;

QString numbered(const QString& unit, qsizetype characters) {
    QString text;
    for (int i = 0; text.size() < characters; ++i) text += unit.arg(i);
    return text;
}

}  // namespace

// A brief of a megabyte in the box of an agent's page: the list makes only the parts that fill
// the box, whatever the brief's shape, even though it is made before the page's layout gives it
// a width.
class LongMarkdownViewTest : public QObject {
    Q_OBJECT

    ScratchHome home_;
    std::unique_ptr<AppSettings> settings_;
    std::unique_ptr<Theme> theme_;

private slots:
    void initTestCase() {
        settings_ = std::make_unique<AppSettings>(home_.filePath(u"data"_qs));
        theme_ = std::make_unique<Theme>(settings_.get(), nullptr);
    }

    void onlyThePartsThatFillTheBoxAreMade_data() {
        QTest::addColumn<QString>("brief");
        const QString sentence = u"Reviews pull request %1 for tests, naming and error paths. "_qs;
        QTest::newRow("one long line") << numbered(sentence, megabyte);
        QTest::newRow("prose paragraphs") << numbered(sentence.repeated(6) + u"\n\n"_qs, megabyte);
        QTest::newRow("a list") << numbered(u"- check item %1 of the release list\n"_qs, megabyte);
        QTest::newRow("a table") << u"| step | what |\n|---|---|\n"_qs +
                                        numbered(u"| %1 | run the suite and read the log |\n"_qs, megabyte);
        QTest::newRow("code") << u"```\n"_qs + numbered(u"run_step(%1);  // one step\n"_qs, megabyte) + u"```\n"_qs;
    }

    // Every part the list makes is counted, from before the scene completes: a part made and
    // dropped again was laid out for nothing all the same.
    void onlyThePartsThatFillTheBoxAreMade() {
        QFETCH(QString, brief);
        QQmlEngine engine;
        engine.addImportPath(u"qrc:/"_qs);
        QQmlComponent component(&engine);
        // As on an agent's page: the box gets its width from a layout, after it is made.
        component.setData(R"(
import QtQuick
import QtQuick.Layouts
import Ormiva
Rectangle {
    required property string brief
    color: Theme.surface0
    ColumnLayout {
        x: 24
        y: 24
        width: parent.width - 48
        spacing: 12
        Text { text: "Brief"; font: QV.Font.heading; color: Theme.text }
        LongMarkdownView { objectName: "briefView"; Layout.fillWidth: true; text: brief }
    }
}
)",
                          QUrl(u"qrc:/tests/LongBrief.qml"_qs));
        QVERIFY2(component.isReady(), qPrintable(component.errorString()));
        QQuickWindow window;
        window.resize(640, 800);
        // Outlives the scene, whose end removes the parts.
        QSet<QQuickItem*> made;
        std::unique_ptr<QObject> root(component.beginCreate(engine.rootContext()));
        QVERIFY2(root, qPrintable(component.errorString()));
        component.setInitialProperties(root.get(), {{u"brief"_qs, brief}});
        auto* list = root->findChild<QQuickItem*>(u"briefView"_qs);
        QVERIFY(list);
        QQuickItem* content = list->property("contentItem").value<QQuickItem*>();
        connect(content, &QQuickItem::childrenChanged, content, [&made, content] {
            for (QQuickItem* part : content->childItems())
                if (part->property("text").isValid()) made.insert(part);
        });
        component.completeCreate();
        auto* scene = qobject_cast<QQuickItem*>(root.get());
        scene->setParentItem(window.contentItem());
        scene->setSize(window.size());
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QTRY_COMPARE(list->property("count").toInt(), int(MarkdownParts::split(brief).size()));

        // The parts in view now, at their laid-out heights, and at most one more.
        qsizetype shown = 0;
        for (QQuickItem* part : content->childItems())
            shown +=
                part->property("text").isValid() && part->y() < list->property("contentY").toReal() + list->height();
        QVERIFY(shown >= 1);
        QVERIFY2(made.size() <= shown + 1, qPrintable(u"%1 parts made, %2 shown"_qs.arg(made.size()).arg(shown)));
    }
};

ORMIVA_TEST_MAIN(LongMarkdownViewTest)
#include "long_markdown_view_test.moc"
