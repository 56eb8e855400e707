/*
 * Loads a small QML window whose rows are drawn from a chat's transcript, applies events to the
 * chat and compares the drawn texts. It also checks that a changed row keeps its item and is not
 * built again.
 */
#include <QtTest>

#include "chatstate/ThreadState.h"
#include "support/QmlScene.h"
#include "support/TestRegistry.h"

namespace {

// The row reads model.text because a bare text would name the Text item's own property and bind it
// to itself.
const QByteArray kScene = R"(
import QtQuick
import QtQuick.Window
import Ormiva

Window {
    width: 400; height: 300
    required property ThreadState chat
    Column {
        Repeater {
            model: chat.transcript
            Text { objectName: "row"; text: kind + ":" + model.text + ":" + delivery }
        }
    }
}
)";

QStringList rowTexts(const QmlScene& scene) {
    QStringList texts;
    for (QQuickItem* item : QmlScene::findItems(scene.window->contentItem(), QStringLiteral("row")))
        texts.append(item->property("text").toString());
    return texts;
}

}  // namespace

// A chat's transcript drawn by a view: streamed text changes the row that shows it.
class ThreadStateQmlTest : public QObject {
    Q_OBJECT

private slots:
    void viewFollowsTheTranscriptInPlace() {
        ThreadConfig config;
        // Declared before the scene so that it is destroyed after it and outlives the bindings
        // that read it.
        ThreadState state(config, {});
        QmlScene scene;
        QVERIFY2(scene.load(kScene, {{QStringLiteral("chat"), QVariant::fromValue(&state)}}), qPrintable(scene.error));

        state.apply({ThreadEvent::userMessage{QStringLiteral("hi")}, ThreadEvent::messageDelta{QStringLiteral("Hel")}});
        QCOMPARE(rowTexts(scene), (QStringList{QStringLiteral("user:hi:sent"), QStringLiteral("assistant:Hel:")}));
        QQuickItem* answerRow = QmlScene::findItems(scene.window->contentItem(), QStringLiteral("row")).value(1);

        state.apply({ThreadEvent::messageDelta{QStringLiteral("lo")}});
        state.apply({ThreadEvent::turnCompleted{StopReason::error, {}}});
        QCOMPARE(rowTexts(scene), (QStringList{QStringLiteral("user:hi:failed"), QStringLiteral("assistant:Hello:")}));
        // Comparing pointers catches a model reset or a replaced row, which would give the same
        // text in a new item.
        QCOMPARE(QmlScene::findItems(scene.window->contentItem(), QStringLiteral("row")).value(1), answerRow);
    }
};

ORMIVA_TEST_MAIN(ThreadStateQmlTest)
#include "thread_state_qml_test.moc"
