#include <QtTest>

#include "settings/SettingsScene.h"
#include "support/TestRegistry.h"

// The settings form kit in a real scene: a group of rows whose Segmented writes a value the test
// holds, the path rule of a row's detail, and the explanation that folds and unfolds.
namespace {

const QByteArray kBody = R"(
 Column {
  id: form
  x: 16; y: 16; width: 460; spacing: 24
  property string choice: root.initial
  SettingsHeading { width: parent.width; title: "Kit"; subtitle: "Every building block of a form" }
  SettingsGroup {
   objectName: "group"
   width: parent.width
   title: "Choices"
   SettingsRow {
    objectName: "choiceRow"
    title: "Choice"; detail: "One of three"
    Segmented {
     objectName: "segmented"
     options: [["a", "Alpha"], ["b", "Beta"], ["c", "Gamma"]]
     selection: form.choice
     onChosen: value => { root.writes = root.writes.concat([value]); form.choice = value }
    }
   }
   SettingsRow {
    objectName: "pathRow"
    title: "Claude Code"
    detail: "/opt/a/very/long/path/to/the/tools/of/this/user/and/some/more/folders/bin/claude-code-binary"
    engine: "claudeCode"; engineSymbol: "brand:claude"
   }
   SettingsRow {
    objectName: "slashRow"
    title: "Not a path"
    detail: "/opt/a/very/long/path/to/the/tools/of/this/user/and/some/more/folders/bin/claude-code-binary"
   }
  }
  SettingsGroup {
   width: parent.width
   title: "Explanations"
   SettingsExplanation { objectName: "plain"; width: parent.width; detail: "A plain explanation that is far too long to fit on one line of this narrow column, so its end is cut." }
   SettingsExplanation { objectName: "folded"; width: parent.width; summary: "Short summary"; detail: "The whole detail, which wraps onto as many lines as it needs and is never cut, however long it grows in this narrow column." }
  }
 }
)";

}  // namespace

class SettingsKitTest : public QObject {
    Q_OBJECT

    std::unique_ptr<SettingsScene> load(const QString& initial) {
        auto scene = std::make_unique<SettingsScene>();
        if (!scene->load(kBody, 500, 640,
                         {{QStringLiteral("initial"), initial}, {QStringLiteral("writes"), QVariantList()}}))
            return nullptr;
        return scene;
    }
    static QStringList selectedSegments(SettingsScene& scene) {
        QStringList selected;
        for (const QString& value : {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")})
            if (scene.find(QStringLiteral("segment-") + value)->property("isSelected").toBool()) selected << value;
        return selected;
    }

private slots:
    // What the Segmented shows for the bound value, and what a click writes.
    void segmentedSelection_data() {
        QTest::addColumn<QString>("initial");
        QTest::addColumn<QStringList>("selected");
        QTest::addColumn<QString>("clicked");
        QTest::newRow("a value of its options") << "b" << QStringList{"b"} << "c";
        QTest::newRow("the chosen one again") << "b" << QStringList{"b"} << "b";
        QTest::newRow("a value outside its options") << "zeta" << QStringList{} << "a";
        QTest::newRow("empty") << "" << QStringList{} << "c";
    }
    void segmentedSelection() {
        QFETCH(QString, initial);
        QFETCH(QStringList, selected);
        QFETCH(QString, clicked);
        auto scene = load(initial);
        QVERIFY(scene);
        QCOMPARE(selectedSegments(*scene), selected);
        QVERIFY(scene->click(QStringLiteral("segment-") + clicked));
        QCOMPARE(scene->scene.window->property("writes").toList(), QVariantList{clicked});
        QCOMPARE(selectedSegments(*scene), QStringList{clicked});
    }

    // A path under an engine is set in the code font and cut in the middle; the same text without
    // an engine is an ordinary detail, cut at the end. Both show their whole text on hover.
    void rowPathRule() {
        auto scene = load(QStringLiteral("a"));
        QVERIFY(scene);
        QVERIFY(scene->settle());
        QQuickItem* path = scene->within(scene->find(QStringLiteral("pathRow")), QStringLiteral("rowDetail"));
        QQuickItem* slash = scene->within(scene->find(QStringLiteral("slashRow")), QStringLiteral("rowDetail"));
        QVERIFY(path && slash);
        QCOMPARE(path->property("elide").toInt(), int(Qt::ElideMiddle));
        QCOMPARE(slash->property("elide").toInt(), int(Qt::ElideRight));
        QVERIFY(path->property("font").value<QFont>().fixedPitch() ||
                QFontInfo(path->property("font").value<QFont>()).fixedPitch());
        QVERIFY(!QFontInfo(slash->property("font").value<QFont>()).fixedPitch());
        // Both are cut: the row is narrower than the path.
        QVERIFY(path->property("truncated").toBool());
        QVERIFY(slash->property("truncated").toBool());
        const QString shownPath = path->property("text").toString();
        QVERIFY(shownPath.endsWith(QLatin1String("claude-code-binary")));
        QVERIFY(shownPath.startsWith(QLatin1String("/opt")));
        // The control keeps its size inside a narrow row.
        QQuickItem* segmented = scene->find(QStringLiteral("segmented"));
        QCOMPARE(segmented->width(), segmented->implicitWidth());
        scene->screenshots(QStringLiteral("kit"));
    }

    // An explanation with a summary unfolds its whole detail and folds it again; one without a
    // summary shows the detail on one line and no button.
    void explanationFolds() {
        auto scene = load(QStringLiteral("a"));
        QVERIFY(scene);
        QQuickItem* folded = scene->find(QStringLiteral("folded"));
        QQuickItem* plain = scene->find(QStringLiteral("plain"));
        QCOMPARE(SettingsScene::text(scene->within(folded, QStringLiteral("explanationLine"))),
                 QStringLiteral("Short summary"));
        QQuickItem* toggle = scene->within(folded, QStringLiteral("explanationToggle"));
        QCOMPARE(SettingsScene::text(toggle), QStringLiteral("Show details"));
        QVERIFY(!scene->within(folded, QStringLiteral("explanationDetail")));
        QVERIFY(!scene->within(plain, QStringLiteral("explanationToggle")));
        QQuickItem* plainLine = scene->within(plain, QStringLiteral("explanationLine"));
        QVERIFY(plainLine->property("truncated").toBool());

        QVERIFY(scene->click(toggle));
        QCOMPARE(SettingsScene::text(toggle), QStringLiteral("Hide details"));
        QQuickItem* detail = scene->within(folded, QStringLiteral("explanationDetail"));
        QVERIFY(detail);
        QVERIFY(detail->property("lineCount").toInt() > 1);
        QVERIFY(!detail->property("truncated").toBool());
        scene->screenshots(QStringLiteral("kit-unfolded"));

        QVERIFY(scene->click(toggle));
        QCOMPARE(SettingsScene::text(toggle), QStringLiteral("Show details"));
        QVERIFY(!scene->within(folded, QStringLiteral("explanationDetail")));
    }
};

ORMIVA_TEST_MAIN(SettingsKitTest)

#include "settings_kit_test.moc"
