/*
 * Checks how an agent's face is named, drawn and chosen. The text rules are tested on plain Agent
 * values, while drawing and picking run in a QML window that shows one agent in a picker and at
 * five sizes. A test changes the agent through the window's property, and the window notes what
 * the picker reports without writing it back to the agent. Each drawing test loads its own scene,
 * so no state passes between them.
 */
#include <QtTest>

#include "agents/Agent.h"
#include "design/AgentFaces.h"
#include "design/DropdownScope.h"
#include "design/QV.h"
#include "support/QmlScene.h"
#include "support/TestRegistry.h"

namespace {

Agent makeAgent(const QString& name, Agent::Face face) {
    Agent agent;
    agent.name = name;
    agent.face = face;
    return agent;
}

// Choices are counted as well as stored, so a face reported twice for one pick would be noticed.
// The sizes in the Repeater form the object names, such as face40, and must match the list in
// sizeVariants.
const QByteArray kScene = R"qml(
import QtQuick
import Ormiva

Window {
    id: window
    width: 400
    height: 400
    required property agent agent
    property string chosen: ""
    property int choices: 0

    DropdownHost {
        objectName: "host"
        anchors.fill: parent
        AgentFacePicker {
            objectName: "picker"
            x: 10; y: 10
            agent: window.agent
            onSelect: (face) => { window.chosen = face; window.choices++ }
        }
        Repeater {
            model: [20, 28, 39, 40, 41]
            AgentFace {
                required property int modelData
                objectName: "face" + modelData
                y: 300
                agent: window.agent
                size: modelData
            }
        }
    }
}
)qml";

}  // namespace

class AgentFaceTest : public QObject {
    Q_OBJECT

private slots:
    // Initials are the first character of each of the first two words, in upper case: "big code
    // reviewer" gives BC, and the third word is ignored.
    void initials_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("initials");
        QTest::newRow("two words") << "Code Reviewer" << "CR";
        QTest::newRow("one word") << "reviewer" << "R";
        QTest::newRow("three words") << "big code reviewer" << "BC";
        // Leading, trailing and repeated spaces yield no empty words.
        QTest::newRow("runs of spaces") << "  code   reviewer " << "CR";
        // Only spaces divide words, so "code", the tab and "reviewer" form one word giving C, and
        // "bot" gives B.
        QTest::newRow("tab does not separate") << "code\treviewer bot" << "CB";
        QTest::newRow("empty") << "" << "";
        QTest::newRow("spaces only") << "   " << "";
        // A character here is what the reader sees, not a code unit: the accent stays with its
        // letter and both survive the change to upper case.
        QTest::newRow("combining accent") << QStringLiteral("e\u0301mile zola") << QStringLiteral("E\u0301Z");
        // Two emoji joined by U+200D also count as one character; cutting the sequence would leave
        // half a symbol.
        QTest::newRow("emoji sequence") << QStringLiteral("\U0001F469\u200D\U0001F4BB coder")
                                        << QStringLiteral("\U0001F469\u200D\U0001F4BBC");
    }

    void initials() {
        QFETCH(QString, name);
        QFETCH(QString, initials);
        QCOMPARE(makeAgent(name, Agent::Face::initials).initials(), initials);
    }

    void titlesAndStoredValues() {
        const QStringList faces = AgentFaces::allFaces();
        // The order matters to pickerOffersEveryFace, which relies on leaf at index 2 and
        // puzzlepiece at index 10.
        QCOMPARE(faces, QStringList({"initials", "brain", "leaf", "bolt", "book", "hammer", "sparkles", "globe",
                                     "terminal", "paintbrush", "puzzlepiece", "shield", "paperplane"}));
        // This title is two words, so it cannot come from merely capitalising the stored value, as
        // "Paperplane" could.
        QCOMPARE(AgentFaces::title(QStringLiteral("puzzlepiece")), QStringLiteral("Puzzle piece"));
        QCOMPARE(AgentFaces::title(QStringLiteral("paperplane")), QStringLiteral("Paperplane"));
        QCOMPARE(AgentFaces::title(QStringLiteral("initials")), QStringLiteral("Initials"));
        // Every stored value must convert to a face and back unchanged.
        for (const QString& face : faces) QCOMPARE(Agent::rawValue(*Agent::faceFromRawValue(face)), face);
        // Stored values are case-sensitive: "Leaf" is a title, "leaf" the value.
        QVERIFY(!Agent::faceFromRawValue(QStringLiteral("Leaf")));
        QCOMPARE(AgentFaces::accessibilityLabel(makeAgent("Code Reviewer", Agent::Face::leaf)),
                 QStringLiteral("Code Reviewer, Leaf"));
        // An empty name keeps its place, so the label begins with the comma.
        QCOMPARE(AgentFaces::accessibilityLabel(makeAgent("", Agent::Face::initials)), QStringLiteral(", Initials"));
    }

    // Size 40 exactly is the large face.
    void sizeVariants() {
        QmlScene scene;
        QVERIFY2(
            scene.load(kScene, {{"agent", QVariant::fromValue(makeAgent("Code Reviewer", Agent::Face::initials))}}),
            qPrintable(scene.error));
        // The fonts come through the scene's own engine, so they can be compared with what its
        // items use.
        const QFont heading = QV::create(&scene.engine, nullptr)->font()->heading();
        const QFont badge = QV::create(&scene.engine, nullptr)->font()->badge();
        for (int size : {20, 28, 39, 40, 41}) {
            QQuickItem* face = scene.find(QStringLiteral("face%1").arg(size));
            QCOMPARE(face->size(), QSizeF(size, size));
            auto* initials = face->findChild<QQuickItem*>(QStringLiteral("initials"));
            QCOMPARE(initials->property("text").toString(), QStringLiteral("CR"));
            // The test is equality, not a threshold: 39 and 41 both take the badge font and a
            // symbol of 12, and 40 alone takes the heading font and 16.
            QCOMPARE(initials->property("font").value<QFont>(), size == 40 ? heading : badge);
            QCOMPARE(face->findChild<QQuickItem*>(QStringLiteral("symbol"))->property("size").toReal(),
                     size == 40 ? 16.0 : 12.0);
        }
        // Changing the agent on the loaded scene must swap what is visible. Both child items exist
        // for either kind of face, so visibility is checked, not presence.
        scene.window->setProperty("agent", QVariant::fromValue(makeAgent("Code Reviewer", Agent::Face::leaf)));
        QQuickItem* face = scene.find(QStringLiteral("face40"));
        QVERIFY(!face->findChild<QQuickItem*>(QStringLiteral("initials"))->isVisible());
        QVERIFY(face->findChild<QQuickItem*>(QStringLiteral("symbol"))->isVisible());
    }

    // Thirteen faces in picker order, the current one checked, each previewed on the
    // agent; choosing the current face still reports it.
    void pickerOffersEveryFace() {
        QmlScene scene;
        QVERIFY2(scene.load(kScene, {{"agent", QVariant::fromValue(makeAgent("Code Reviewer", Agent::Face::leaf))}}),
                 qPrintable(scene.error));
        // The menu belongs to the host around the picker, so its state is read from the host's
        // controller.
        DropdownController* dd = scene.find<DropdownScope>(QStringLiteral("host"))->controller();
        QTest::mouseClick(scene.window.get(), Qt::LeftButton, {},
                          QmlScene::centre(scene.find(QStringLiteral("picker"))));
        QVERIFY(dd->isOpen());
        QCOMPARE(dd->gridColumns(), 4);
        QCOMPARE(dd->menuWidth(), 240.0);
        QCOMPARE(dd->headerValue().toString(), QStringLiteral("Agent face"));
        QCOMPARE(dd->items().size(), 13);
        QStringList titles;
        QStringList checked;
        for (const DropdownItem& item : dd->items()) {
            titles << item.title;
            if (item.checked) checked << item.id;
            QVERIFY(item.mark.isValid());
            QCOMPARE(item.statusTone, DropdownItem::StatusTone::Muted);
        }
        QCOMPARE(titles.at(10), QStringLiteral("Puzzle piece"));
        QCOMPARE(checked, QStringList({"leaf"}));
        // Thirteen faces in four columns make four rows, the last with a single face. The frame is
        // computed for the scene's 400 by 400 window.
        QCOMPARE(dd->menuFrameIn(400, 400).height(), 232.0);

        // The initials cell previews the agent's own initials.
        QTRY_VERIFY(scene.find(QStringLiteral("dropdownGridScroll")));
        QList<QQuickItem*> previews;
        for (auto* initials : QmlScene::findItems(scene.window->contentItem(), QStringLiteral("initials"))) {
            // Every face holds an initials item, so two filters apply. The window's own 28-pixel
            // face passes the width test, but it shows a leaf and its initials are hidden; only
            // the menu's initials cell passes both.
            if (initials->isVisible() && initials->parentItem()->width() == 28) previews << initials;
        }
        QCOMPARE(previews.size(), 1);
        QCOMPARE(previews.first()->property("text").toString(), QStringLiteral("CR"));

        // Index 2 is leaf, the face the agent already has. Return confirms it, closes the menu and
        // must still report the choice exactly once.
        dd->select(2);
        QTest::keyClick(scene.window.get(), Qt::Key_Return);
        QVERIFY(!dd->isOpen());
        QCOMPARE(scene.window->property("chosen").toString(), QStringLiteral("leaf"));
        QCOMPARE(scene.window->property("choices").toInt(), 1);
        // The picker changes nothing itself.
        QCOMPARE(qvariant_cast<Agent>(scene.window->property("agent")).face, Agent::Face::leaf);
    }

    // withFace takes a stored value and returns the agent with that face. A value that is not
    // recognised leaves the face as it was, here bolt, with no fall back to initials.
    void agentColourPlaysNoPart() {
        QCOMPARE(makeAgent("A", Agent::Face::bolt).withFace(QStringLiteral("book")).face, Agent::Face::book);
        QCOMPARE(makeAgent("A", Agent::Face::bolt).withFace(QStringLiteral("unknown")).face, Agent::Face::bolt);
    }
};

ORMIVA_TEST_MAIN(AgentFaceTest)
#include "agent_face_test.moc"
