#include <QClipboard>
#include <QQuickTextDocument>
#include <QTextDocument>
#include <QtTest>

#include <functional>
#include <utility>

#include "bridge/CoreProxies.h"
#include "chatpane/TranscriptRows.h"
#include "chatstate/ThreadState.h"
#include "sessionrecords/FleetSession.h"
#include "support/LaneStoreFixture.h"
#include "support/TestRegistry.h"
#include "support/TranscriptCoreFixture.h"
#include "support/TranscriptScene.h"
#include "support/TranscriptScripts.h"
#include "transcript/MessageRows.h"
#include "transcript/TranscriptBuilder.h"

using namespace TranscriptScripts;

namespace {

const QByteArray kScene = R"qml(
import QtQuick
import Ormiva

Window {
    id: window
    width: 720
    height: 640
    color: Theme.surface0
    required property ThreadState chat

    TranscriptView {
        objectName: "transcript"
        anchors.fill: parent
        chat: window.chat
    }
}
)qml";

// Half of the big transcript's items are answers, half tool calls.
constexpr int kSteps = 5000;

// The engine of the streaming chat: each phase waits for the test to allow it.
QJsonArray streamingTurn() {
    QJsonArray lines{greeting(),
                     awaitLines(2),
                     toolUse(QStringLiteral("toolu_A"), QStringLiteral("Bash"),
                             {{QStringLiteral("command"), QStringLiteral("make check")}}),
                     awaitFile(QStringLiteral("go1")),
                     toolResult(QStringLiteral("toolu_A"), QStringLiteral("all good")),
                     answer(QStringLiteral("Checked A.")),
                     awaitFile(QStringLiteral("go2"))};
    for (int n = 0; n < 100; ++n) lines.append(answer(QStringLiteral(" w%1").arg(n)));
    lines.append(toolUse(QStringLiteral("toolu_B"), QStringLiteral("Read"),
                         {{QStringLiteral("file_path"), QStringLiteral("/src/b.txt")}}));
    lines.append(toolResult(QStringLiteral("toolu_B"), QStringLiteral("bee")));
    lines.append(answer(QStringLiteral("After B.")));
    lines.append(awaitFile(QStringLiteral("go3")));
    for (int n = 0; n < 60; ++n) lines.append(answer(QStringLiteral("\n\nMore %1.").arg(n)));
    lines.append(toolUse(QStringLiteral("toolu_C"), QStringLiteral("Read"),
                         {{QStringLiteral("file_path"), QStringLiteral("/src/c.txt")}}));
    lines.append(toolResult(QStringLiteral("toolu_C"), QStringLiteral("sea")));
    lines.append(answer(QStringLiteral("Read C.")));
    lines.append(awaitFile(QStringLiteral("go4")));
    for (int n = 0; n < 40; ++n) lines.append(answer(QStringLiteral("\n\nLast %1.").arg(n)));
    lines.append(answer(QStringLiteral(" The end.")));
    lines.append(awaitFile(QStringLiteral("go5")));
    lines.append(turnEnd());
    lines.append(awaitEnd());
    return lines;
}

// Every kind of row: a long brief, reasoning, a formatted answer, a group of tool calls
// (a read, a failing command with a long output, an edit), a status request, and a second
// message the engine never answers.
QJsonArray everyKind() {
    QStringList output;
    for (int n = 1; n <= 40; ++n) output.append(QStringLiteral("test %1 … ok").arg(n));
    output.append(QStringLiteral("error: test 41 failed"));
    output.append(QStringLiteral("exit 1"));
    return {greeting(),
            awaitLines(2),
            thinking(QStringLiteral(
                "The build fails on CI; the log first.\nThen the tests, one by one, until the failing one shows.")),
            toolUse(QStringLiteral("toolu_0"), QStringLiteral("mcp__ormiva__bug_board__find_issue"),
                    {{QStringLiteral("query"), QStringLiteral("CI build")}}),
            toolResult(QStringLiteral("toolu_0"), QStringLiteral("ENG-12: CI build fails")),
            answer(QStringLiteral("## Plan\n\n- read the log\n- run the tests\n\n```sh\nmake test\n```\n")),
            toolUse(QStringLiteral("toolu_1"), QStringLiteral("Read"),
                    {{QStringLiteral("file_path"), QStringLiteral("/src/app/main.cpp")}}),
            toolResult(QStringLiteral("toolu_1"), QStringLiteral("int main() {}")),
            toolUse(QStringLiteral("toolu_2"), QStringLiteral("Bash"),
                    {{QStringLiteral("command"), QStringLiteral("cd build && make test")}}),
            toolResult(QStringLiteral("toolu_2"), output.join(QLatin1Char('\n')), true),
            toolUse(QStringLiteral("toolu_3"), QStringLiteral("Edit"),
                    {{QStringLiteral("file_path"), QStringLiteral("/src/app/main.cpp")},
                     {QStringLiteral("old_string"), QStringLiteral("int main() {}")},
                     {QStringLiteral("new_string"), QStringLiteral("int main() {\n    return 0;\n}\n")}}),
            toolResult(QStringLiteral("toolu_3"), QStringLiteral("ok")),
            answer(QStringLiteral("Fixed.\n\n```qv-delegation-status\n{\"title\": \"Release notes\"}\n```\n")),
            turnEnd(),
            awaitLines(3),
            exitWith(1)};
}

// Id, kind and text of each row, from the view's model and from a fresh build of the chat.
QStringList rowShapes(const QAbstractItemModel& rows) {
    QStringList shapes;
    for (int row = 0; row < rows.rowCount(); ++row) {
        const QModelIndex at = rows.index(row, 0);
        shapes.append(at.data(TranscriptRows::RowIdRole).toString() + QLatin1Char(' ') +
                      at.data(TranscriptRows::KindRole).toString() + QLatin1Char(' ') +
                      at.data(TranscriptRows::TextRole).toString());
    }
    return shapes;
}

QStringList rowShapes(const ThreadState& chat) {
    static const QStringList kinds{"user", "assistant", "note", "switches", "thought", "group"};
    QStringList shapes;
    for (const TranscriptBuilder::Row& row : TranscriptBuilder::rows(chat))
        shapes.append(row.id + QLatin1Char(' ') + kinds[int(row.kind)] + QLatin1Char(' ') + row.text);
    return shapes;
}

// A tool result line whose output holds `bytes` as they are, valid UTF-8 or not.
QJsonObject rawToolResult(const QString& id, const QByteArray& bytes) {
    QByteArray line = toolResult(id, QStringLiteral("@BYTES@")).value(QStringLiteral("out")).toString().toUtf8();
    line.replace("@BYTES@", bytes);
    return {{QStringLiteral("out_hex"), QString::fromLatin1((line + '\n').toHex())}};
}

// The text views a user reads inside `root`, in drawing order.
QList<QQuickItem*> textViews(QQuickItem* root) {
    QList<QQuickItem*> found;
    for (QQuickItem* child : root->childItems()) {
        if (child->isVisible() && child->inherits("QQuickTextEdit")) found.append(child);
        found += textViews(child);
    }
    return found;
}

QTextDocument* documentOf(QQuickItem* textView) {
    return textView->property("textDocument").value<QQuickTextDocument*>()->textDocument();
}

// The tool rows built in a group's view, by call id.
QMap<QString, QQuickItem*> toolRows(const TranscriptScene& scene, const QString& group) {
    QMap<QString, QQuickItem*> rows;
    for (QQuickItem* header :
         scene.row(group) ? QmlScene::findItems(scene.row(group), "toolRowHeader") : QList<QQuickItem*>()) {
        QQuickItem* row = header->parentItem();
        rows.insert(row->property("call").toMap().value("id").toString(), row);
    }
    return rows;
}

// Reads a transcript at each frame, after the pass that lays the frame out and before it is
// drawn: the frames that showed the list short of its end, and how many showed it grown.
class FrameWatch {
public:
    FrameWatch(const TranscriptScene& scene, std::function<void()> eachFrame) : list_(scene.list()), lastEnd_(end()) {
        QObject::connect(scene.window.get(), &QQuickWindow::afterAnimating, list_,
                         [this, &scene, eachFrame = std::move(eachFrame)] {
                             ++frames_;
                             eachFrame();
                             const qreal now = end();
                             if (now > lastEnd_ + 0.5 && now > 0) ++grown;
                             lastEnd_ = now;
                             if (!scene.atEnd())
                                 behind.append(QStringLiteral("frame %1: %2 above the end")
                                                   .arg(frames_)
                                                   .arg(now - list_->property("contentY").toReal()));
                         });
    }

    int grown = 0;
    QStringList behind;

private:
    qreal end() const {
        return list_->property("originY").toReal() + list_->property("contentHeight").toReal() +
               list_->property("bottomMargin").toReal() - list_->height();
    }

    QQuickItem* list_;
    int frames_ = 0;
    qreal lastEnd_;
};

}  // namespace

// Transcripts drawn from chats on a real core, whose Claude engine is the scripted fixture.
class TranscriptViewTest : public QObject {
    Q_OBJECT

    TranscriptCoreFixture core_;

    static void allow(const ThreadState& chat, const QString& step) {
        QFile file(QDir(chat.config().cwd).filePath(step));
        QVERIFY(file.open(QIODevice::WriteOnly));
    }

    static bool running(const ThreadState& chat) { return chat.status().kind == ThreadState::Status::running; }

    // A script whose turn ends after its lines and whose engine then waits to be closed.
    static QJsonArray endingTurn(QJsonArray script) {
        script.append(turnEnd());
        script.append(awaitEnd());
        return script;
    }

private slots:
    void initTestCase() { QVERIFY(core_.start()); }

    // A transcript of 10,000 items replayed from the store follows the answer that streams
    // into it; a tool group the user opened stays open while rows stream in.
    void aReplayedTranscriptFollowsTheStreamingAnswer() {
        QJsonArray recorded{greeting(), awaitLines(2)};
        for (const QJsonValue& line : longTurn(kSteps)) recorded.append(line);
        recorded.append(turnEnd());
        recorded.append(awaitEnd());
        auto recorder = core_.chat(recorded, QStringLiteral("LANE-BIG"));
        core_.send(*recorder, QStringLiteral("Go through every file"));
        QTRY_COMPARE_WITH_TIMEOUT(recorder->turnCount(), 1, 240000);
        QVERIFY(core_.client->closeThread(recorder->id(), std::nullopt));

        auto chat =
            std::make_shared<ThreadState>(core_.config(streamingTurn(), QStringLiteral("LANE-BIG")), core_.workspace);
        for (const ThreadEvent& event : core_.client->core()->threadHistory(QStringLiteral("LANE-BIG")))
            chat->apply(event, true);
        QCOMPARE(chat->items().size(), 2 * kSteps + 1);
        core_.client->registerThread(chat);

        TranscriptScene scene;
        QVERIFY2(scene.load(kScene, {{QStringLiteral("chat"), QVariant::fromValue<QObject*>(chat.get())}}),
                 qPrintable(scene.error));
        QTRY_VERIFY(scene.atEnd());
        QVERIFY(scene.row(QStringLiteral("g-toolu_%1").arg(kSteps - 1)));

        // A call runs: its group is open, the working row shows, the view stays at the bottom.
        core_.send(*chat, QStringLiteral("Check A"));
        const QString groupA = QStringLiteral("g-toolu_A");
        QTRY_VERIFY_WITH_TIMEOUT(scene.shownInRow(groupA, QStringLiteral("groupRows")), 30000);
        QVERIFY(running(*chat));
        QTRY_VERIFY(scene.find(QStringLiteral("workingRow"))->isVisible());
        QTRY_VERIFY(scene.atEnd());
        QVERIFY(scene.follows());
        QTRY_VERIFY(scene.shownInRow(groupA, QStringLiteral("runningSpinner")));
        scene.screenshot(QStringLiteral("transcript-streaming"));

        // Its call finished: the group closes by itself; the user opens it.
        allow(*chat, QStringLiteral("go1"));
        QTRY_VERIFY_WITH_TIMEOUT(!scene.shownInRow(groupA, QStringLiteral("groupRows")), 30000);
        QTRY_VERIFY(scene.atEnd());
        scene.click(scene.inRow(groupA, QStringLiteral("toolGroupHeader")));
        QTRY_VERIFY(scene.shownInRow(groupA, QStringLiteral("groupRows")));

        // New rows stream in below; the view follows and the group stays as the user left it.
        allow(*chat, QStringLiteral("go2"));
        QTRY_VERIFY_WITH_TIMEOUT(chat->lastAssistantText().endsWith(QStringLiteral("After B.")), 30000);
        QTRY_VERIFY(scene.row(QStringLiteral("g-toolu_B")));
        QTRY_VERIFY(scene.atEnd());
        QVERIFY(scene.follows());
        QVERIFY(scene.shownInRow(groupA, QStringLiteral("groupRows")));
        QVERIFY(scene.transcript()->property("expandedGroups").toMap().contains(groupA));

        // The user turns the wheel up until the opened group is in view: following stops, and
        // rows streaming in below leave the rows the user reads where they are.
        QQuickItem* list = scene.list();
        const auto groupTop = [&]() -> std::optional<qreal> {
            const QQuickItem* row = scene.row(groupA);
            if (!row || !row->isVisible()) return std::nullopt;
            const qreal top = row->mapToItem(list, QPointF(0, 0)).y();
            return top >= 0 && top + row->height() <= list->height() ? std::optional(top) : std::nullopt;
        };
        for (int turn = 0; turn == 0 || (turn < 200 && !groupTop()); ++turn) {
            scene.wheel(list, 1);
            QTRY_VERIFY(!list->property("moving").toBool());
        }
        QVERIFY(groupTop());
        QVERIFY(!scene.follows());
        QVERIFY(!scene.atEnd());
        const qreal readingAt = *groupTop();
        allow(*chat, QStringLiteral("go3"));
        QTRY_VERIFY_WITH_TIMEOUT(chat->lastAssistantText().endsWith(QStringLiteral("Read C.")), 30000);
        QTRY_VERIFY(scene.follower()->property("hasNewContent").toBool());
        scene.window->grabWindow();  // the list lays out its new rows
        QVERIFY(!scene.follows());
        QVERIFY(!scene.atEnd());
        QCOMPARE(groupTop(), std::optional(readingAt));
        QVERIFY(scene.shownInRow(groupA, QStringLiteral("groupRows")));

        // Back at the bottom, following starts again and keeps up with the rest of the answer.
        for (int turn = 0; turn < 200 && !scene.atEnd(); ++turn) {
            scene.wheel(list, -3);
            QTRY_VERIFY(!list->property("moving").toBool());
        }
        QTRY_VERIFY(scene.follows());
        QVERIFY(!scene.follower()->property("hasNewContent").toBool());
        allow(*chat, QStringLiteral("go4"));
        QTRY_VERIFY_WITH_TIMEOUT(chat->lastAssistantText().endsWith(QStringLiteral("The end.")), 30000);
        QTRY_VERIFY(scene.atEnd());
        QVERIFY(scene.follows());
        QVERIFY(scene.transcript()->property("expandedGroups").toMap().contains(groupA));
        // The rows kept up to date are the rows a fresh build makes.
        QCOMPARE(rowShapes(*scene.transcript()->property("rows").value<QAbstractItemModel*>()), rowShapes(*chat));
        allow(*chat, QStringLiteral("go5"));
        QTRY_VERIFY_WITH_TIMEOUT(!running(*chat), 30000);
        QTRY_VERIFY(!scene.find(QStringLiteral("workingRow"))->isVisible());
        QTRY_VERIFY(scene.atEnd());
        // Scrolled far out of view, the group is still recorded as opened.
        QVERIFY(scene.transcript()->property("expandedGroups").toMap().contains(groupA));
        QVERIFY(core_.client->closeThread(chat->id(), QStringLiteral("LANE-BIG")));
    }

    // Each kind of row as the user meets it, in the dark and the light appearance.
    void everyRowKindInDarkAndLight() {
        auto chat = core_.chat(everyKind());
        QString brief = QStringLiteral("# Fix the CI build\n\n## Workspace\n\n");
        for (int n = 1; n <= 12; ++n) brief += QStringLiteral("- step %1 of the brief\n").arg(n);
        core_.send(*chat, brief);
        QTRY_COMPARE_WITH_TIMEOUT(chat->turnCount(), 1, 30000);
        QTemporaryDir switches;
        chat->recordSwitch(Engine(Engine::codex), {QStringLiteral("context"), 1},
                           switches.filePath(QStringLiteral("switches.json")));
        chat->appendItem(ThreadState::Item::make(ThreadState::Item::note, QStringLiteral("note-1"),
                                                 QStringLiteral("Stopped after the first failure")));
        Agent ada;
        ada.name = QStringLiteral("Ada");
        chat->appendItem(
            ThreadState::Item::make(ThreadState::Item::note, QStringLiteral("ask-1"), QStringLiteral("Ada answered")));
        chat->setAskNotes(
            {{QStringLiteral("ask-1"),
              {ada, AskNote::State::answered,
               QStringLiteral("The flaky test is **test 41**; it needs a clean build folder. ").repeated(40),
               std::nullopt}}});
        core_.send(*chat, QStringLiteral("And the docs?"));
        QTRY_VERIFY_WITH_TIMEOUT(chat->delivery().values().contains(ThreadState::Delivery::failed), 30000);
        const QString failedId = chat->items().last().id;
        const QString briefId = chat->items().first().id;

        TranscriptScene scene;
        QVERIFY2(scene.load(kScene, {{QStringLiteral("chat"), QVariant::fromValue<QObject*>(chat.get())}}),
                 qPrintable(scene.error));
        scene.transcript()->setProperty("connectors",
                                        QVariantMap{{QStringLiteral("bug_board"), QStringLiteral("Bug Board")}});
        scene.window->resize(720, 2400);
        QTRY_VERIFY(scene.row(failedId));

        // A connector's tool reads with the connector's name.
        const QString connectorGroup = QStringLiteral("g-toolu_0");
        QTRY_VERIFY(scene.row(connectorGroup));
        scene.click(scene.inRow(connectorGroup, QStringLiteral("toolGroupHeader")));
        QTRY_VERIFY(scene.shownInRow(connectorGroup, QStringLiteral("toolLabel")));
        QQuickItem* connectorLabel = scene.shownIn(connectorGroup, QStringLiteral("toolLabel"));
        QCOMPARE(connectorLabel->property("text").toString(), QStringLiteral("Bug Board \u00B7 Find issue"));
        QVERIFY(!connectorLabel->property("truncated").toBool());

        // The question to a named agent: its heading and its answer folded behind "Show more".
        QTRY_VERIFY(scene.shownInRow(QStringLiteral("ask-1"), QStringLiteral("askNote")));
        QCOMPARE(scene.inRow(QStringLiteral("ask-1"), QStringLiteral("askName"))->property("text").toString(),
                 QStringLiteral("Ada answered"));
        QQuickItem* askMore = scene.inRow(QStringLiteral("ask-1"), QStringLiteral("askShowMore"));
        QVERIFY(askMore->isVisible());
        const qreal foldedNote = scene.row(QStringLiteral("ask-1"))->height();
        scene.click(askMore);
        QTRY_COMPARE(askMore->property("text").toString(), QStringLiteral("Show less"));
        QTRY_VERIFY(scene.row(QStringLiteral("ask-1"))->height() > foldedNote);
        scene.click(askMore);
        QTRY_COMPARE(scene.row(QStringLiteral("ask-1"))->height(), foldedNote);

        // The brief is marked and folded; "Show more" opens it.
        QVERIFY(scene.shownInRow(briefId, QStringLiteral("briefCaption")));
        QQuickItem* more = scene.inRow(briefId, QStringLiteral("showMoreButton"));
        QVERIFY(more && more->isVisible());
        const qreal folded = scene.inRow(briefId, QStringLiteral("bubbleText"))->height();
        scene.click(more);
        QTRY_COMPARE(more->property("text").toString(), QStringLiteral("Show less"));
        QVERIFY(scene.inRow(briefId, QStringLiteral("bubbleText"))->height() > folded);

        // The unanswered message offers to be sent again.
        QCOMPARE(scene.inRow(failedId, QStringLiteral("deliveryText"))->property("text").toString(),
                 QStringLiteral("Turn did not complete"));
        QVERIFY(scene.shownInRow(failedId, QStringLiteral("sendAgainButton")));

        // The finished thought opens to its text.
        const QString thoughtId = chat->items().at(1).id;
        QVERIFY(scene.inRow(thoughtId, QStringLiteral("thoughtTitle"))
                    ->property("text")
                    .toString()
                    .startsWith(QStringLiteral("Thought for ")));
        scene.click(scene.inRow(thoughtId, QStringLiteral("thoughtHeader")));
        QTRY_VERIFY(scene.shownInRow(thoughtId, QStringLiteral("thoughtText")));
        // Its lines are 3 points apart beyond the font's own spacing.
        QQuickItem* thoughtText = scene.inRow(thoughtId, QStringLiteral("thoughtText"));
        QCOMPARE(thoughtText->property("lineCount").toInt(), 2);
        const QFontMetricsF thoughtFont(thoughtText->property("font").value<QFont>());
        QVERIFY2(thoughtText->property("contentHeight").toReal() >= 2 * thoughtFont.height() + 3 - 0.5,
                 qPrintable(QString::number(thoughtText->property("contentHeight").toReal())));

        // The tool group: three calls, one failed; open it, then the failed command with its output.
        const QString group = QStringLiteral("g-toolu_1");
        QCOMPARE(scene.inRow(group, QStringLiteral("groupIcon"))->property("name").toString(),
                 QStringLiteral("wrench"));
        scene.click(scene.inRow(group, QStringLiteral("toolGroupHeader")));
        QTRY_VERIFY(scene.shownInRow(group, QStringLiteral("groupRows")));
        const QList<QQuickItem*> rows = QmlScene::findItems(scene.row(group), QStringLiteral("toolRowHeader"));
        QCOMPARE(rows.size(), 3);
        scene.click(rows[1]);
        scene.click(rows[2]);
        QTRY_VERIFY(scene.shownInRow(group, QStringLiteral("foldTitle")));
        QQuickItem* fold = scene.shownIn(group, QStringLiteral("foldTitle"));
        QCOMPARE(fold->property("text").toString(), QStringLiteral("Show all (42 lines)"));
        scene.click(fold);
        QTRY_COMPARE(fold->property("text").toString(), QStringLiteral("Show less"));
        QCOMPARE(scene.shownIn(group, QStringLiteral("resultCaption"))->property("text").toString(),
                 QStringLiteral("exit 1"));
        QVERIFY(scene.shownInRow(group, QStringLiteral("failureStripe")));
        QCOMPARE(scene.shownIn(group, QStringLiteral("diffStat"))->property("text").toString(),
                 QStringLiteral("+3 \u22121"));

        // The status request reads as a line.
        const QString lastAnswer = chat->items().at(chat->items().size() - 5).id;
        // Its row may be made only once the opened group above has settled.
        const auto statusText = [&] {
            const QQuickItem* status = scene.inRow(lastAnswer, QStringLiteral("delegationStatus"));
            return status ? status->property("text").toString() : QString();
        };
        QTRY_COMPARE(statusText(), QStringLiteral("Status requested \u00B7 Release notes"));

        // Buttons fade to the new palette; the picture waits for them.
        const auto* sendAgainFill =
            scene.inRow(failedId, QStringLiteral("sendAgainButton"))->property("background").value<QQuickItem*>();
        for (const QString& appearance : {QStringLiteral("dark"), QStringLiteral("light")}) {
            QVERIFY(core_.appearance(appearance));
            QTRY_COMPARE(sendAgainFill->property("color").value<QColor>(), core_.theme->surface3());
            scene.screenshot(QStringLiteral("transcript-rows-") + appearance);
        }
        core_.client->closeThread(chat->id(), std::nullopt);
    }

    // While it follows, every frame that shows new content shows the transcript at its end, not
    // one frame before the list moves there: lines of a streaming answer, and dozens of rows at
    // once from a busy turn (answers, each followed by a tool call in a group of its own), more
    // than the list builds below its view. Each frame is read after the pass that lays it out,
    // before it is drawn.
    void eachFrameShowsTheEnd_data() {
        QTest::addColumn<QList<QJsonArray>>("steps");
        QList<QJsonArray> streamed;
        for (int step = 0; step < 12; ++step) {
            QJsonArray lines;
            for (int line = 0; line < 4; ++line)
                lines.append(answer(QStringLiteral("\n\nStep %1, line %2 of the answer.").arg(step).arg(line)));
            streamed.append(lines);
        }
        QTest::newRow("a streaming answer") << streamed;
        const int callsPerStep = 17;
        QList<QJsonArray> busy;
        for (int step = 0; step < 8; ++step) {
            QJsonArray lines;
            for (int n = step * callsPerStep; n < (step + 1) * callsPerStep; ++n) {
                lines.append(answer(QStringLiteral("\n\nStep %1: looking at the next file.").arg(n)));
                for (const QJsonValue& line : toolCall(n)) lines.append(line);
            }
            busy.append(lines);
        }
        QTest::newRow("a busy turn of tool calls") << busy;
    }

    void eachFrameShowsTheEnd() {
        QFETCH(QList<QJsonArray>, steps);
        // Each step waits for the test, so that each lands in a frame of its own; its last line
        // tells that it arrived.
        const auto stepEnd = [](int step) { return QStringLiteral("End of step %1.").arg(step); };
        QJsonArray script{greeting(), awaitLines(2)};
        for (int step = 0; step < steps.size(); ++step) {
            script.append(awaitFile(QStringLiteral("go%1").arg(step)));
            for (const QJsonValue& line : steps[step]) script.append(line);
            script.append(answer(QStringLiteral("\n\n") + stepEnd(step)));
        }
        auto chat = core_.chat(endingTurn(script));
        TranscriptScene scene;
        QVERIFY2(scene.load(kScene, {{QStringLiteral("chat"), QVariant::fromValue<QObject*>(chat.get())}}),
                 qPrintable(scene.error));
        const auto content = [&] { return std::pair(chat->items().size(), chat->lastAssistantText().size()); };
        std::pair<qsizetype, qsizetype> shown;
        FrameWatch watch(scene, [&] { shown = content(); });

        core_.send(*chat, QStringLiteral("Write it out"));
        for (int step = 0; step < steps.size(); ++step) {
            allow(*chat, QStringLiteral("go%1").arg(step));
            QTRY_VERIFY_WITH_TIMEOUT(chat->lastAssistantText().endsWith(stepEnd(step)), 30000);
            QTRY_VERIFY(shown == content());
        }
        QTRY_VERIFY_WITH_TIMEOUT(!running(*chat), 30000);
        QTRY_VERIFY(scene.atEnd());
        QVERIFY(scene.follows());
        QVERIFY2(watch.grown >= steps.size() / 2,
                 qPrintable(QStringLiteral("%1 frames showed the transcript growing").arg(watch.grown)));
        QVERIFY2(watch.behind.isEmpty(), qPrintable(watch.behind.join(QStringLiteral(", "))));
        core_.client->closeThread(chat->id(), std::nullopt);
    }

    // Each step of a busy turn thinks, answers and runs a tool. The thought being written
    // shimmers; once it ends, its row and the answers around it hold no shimmer and no view for
    // text after a delegation block they do not have: a long turn adds thousands of such rows,
    // and each one's hidden parts made it cost more to build than what it shows.
    void finishedRowsBuildOnlyWhatTheyShow() {
        const int steps = 6;
        QJsonArray script{greeting(), awaitLines(2)};
        for (int step = 0; step < steps; ++step) {
            script.append(thinking(QStringLiteral("Weighing step %1.").arg(step)));
            script.append(awaitFile(QStringLiteral("go%1").arg(step)));
            script.append(answer(QStringLiteral("Step %1: the next file.").arg(step)));
            for (const QJsonValue& line : toolCall(step)) script.append(line);
        }
        auto chat = core_.chat(endingTurn(script));
        TranscriptScene scene;
        QVERIFY2(scene.load(kScene, {{QStringLiteral("chat"), QVariant::fromValue<QObject*>(chat.get())}}),
                 qPrintable(scene.error));
        const auto ids = [&](ThreadState::Item::Kind kind) {
            QStringList found;
            for (const ThreadState::Item& item : chat->items())
                if (item.kind == kind) found.append(item.id);
            return found;
        };

        core_.send(*chat, QStringLiteral("Go through the files"));
        for (int step = 0; step < steps; ++step) {
            // The engine waits after each thought, which is then the live end of the transcript.
            QTRY_COMPARE_WITH_TIMEOUT(ids(ThreadState::Item::thought).size(), step + 1, 30000);
            const QString thought = ids(ThreadState::Item::thought).last();
            QCOMPARE(chat->items().last().id, thought);
            QTRY_VERIFY(scene.shownInRow(thought, QStringLiteral("shimmerBand")));
            if (step == 0) scene.screenshot(QStringLiteral("transcript-thought-shimmers"));
            allow(*chat, QStringLiteral("go%1").arg(step));
        }
        QTRY_VERIFY_WITH_TIMEOUT(!running(*chat), 30000);
        QTRY_VERIFY(scene.atEnd());
        scene.screenshot(QStringLiteral("transcript-busy-turn-ended"));

        int built = 0;
        for (const QString& thought : ids(ThreadState::Item::thought)) {
            if (!scene.row(thought)) continue;
            ++built;
            const QQuickItem* title = scene.shownIn(thought, QStringLiteral("thoughtTitle"));
            QVERIFY(title && !title->property("text").toString().isEmpty());
            QVERIFY2(!scene.inRow(thought, QStringLiteral("shimmerBand")), qPrintable(thought));
        }
        for (const QString& answerId : ids(ThreadState::Item::assistant)) {
            if (!scene.row(answerId)) continue;
            ++built;
            QVERIFY(scene.shownInRow(answerId, QStringLiteral("answerBefore")));
            QVERIFY2(!scene.inRow(answerId, QStringLiteral("answerAfter")), qPrintable(answerId));
        }
        QVERIFY2(built >= 4, qPrintable(QString::number(built)));
        core_.client->closeThread(chat->id(), std::nullopt);
    }

    // An answer of 50,000 short lines in one paragraph (3.3 MB) streamed in 250 deltas, one
    // frame each: after every delta but the first, which its row is made from, only the chat
    // holds the answer's text, so the next delta adds to it in place instead of copying the
    // whole answer. The end of the answer is on screen as it streams, a word selected at its
    // start stays selected through the stream and the turn's end, and quote and copy take the
    // whole answer, while it streams and after.
    void aLongAnswerReachesItsViewByItsAdditions() {
        auto chat = core_.chat({greeting(), awaitLines(2), awaitEnd()});
        TranscriptScene scene;
        QVERIFY2(scene.load(kScene, {{QStringLiteral("chat"), QVariant::fromValue<QObject*>(chat.get())}}),
                 qPrintable(scene.error));
        core_.send(*chat, QStringLiteral("Write it out"));
        // The prompt's echo ends the answer before it: the answer streams after it.
        QTRY_VERIFY_WITH_TIMEOUT(!chat->items().isEmpty(), 30000);
        const QString prompt = chat->items().first().id;
        QTRY_COMPARE_WITH_TIMEOUT(chat->delivery().value(prompt), ThreadState::Delivery::sent, 30000);
        QVERIFY(running(*chat));

        QString answer;
        for (int n = 0; n < 50'000; ++n)
            answer += QStringLiteral("Line %1 of the answer, where the parser keeps reading the text.\n")
                          .arg(n, 5, 10, QLatin1Char('0'));
        const qsizetype delta = (answer.size() + 249) / 250;
        const auto parts = [&] {
            QList<QQuickItem*> found = textViews(scene.row(chat->items().last().id));
            std::sort(found.begin(), found.end(), [](QQuickItem* a, QQuickItem* b) {
                return a->mapToScene({0, 0}).y() < b->mapToScene({0, 0}).y();
            });
            return found;
        };
        const auto endShown = [&](qsizetype end) {
            const QList<QQuickItem*> shown = parts();
            const QRectF place = shown.last()->mapRectToScene(shown.last()->boundingRect());
            const QString lastLine = answer.first(end).trimmed().split(u'\n').last();
            return place.top() < scene.list()->height() && documentOf(shown.last())->toPlainText().endsWith(lastLine);
        };
        QStringList shared;
        QQuickItem* first = nullptr;
        QString selected;
        for (qsizetype at = 0; at < answer.size(); at += delta) {
            chat->apply(QList<ThreadEvent>{ThreadEvent::messageDelta{answer.mid(at, delta)}});
            scene.window->grabWindow();
            if (at > 0 && !chat->items().last().text.isDetached()) shared << QString::number(at / delta);
            const qsizetype end = std::min(answer.size(), at + delta);
            if (!first) {
                first = parts().value(0);
                QVERIFY(first);
                const QRectF place = first->mapRectToScene(first->boundingRect());
                QTest::mouseDClick(scene.window.get(), Qt::LeftButton, {},
                                   QPointF(place.left() + 40, std::max(0.0, place.top()) + 40).toPoint());
                selected = first->property("selectedText").toString();
                QVERIFY(!selected.isEmpty());
            } else if (at / delta == 125) {
                QVERIFY(endShown(end));
                scene.click(scene.inRow(chat->items().last().id, QStringLiteral("quoteButton")));
                QCOMPARE(chat->draft(), MessageRows::quoteAddition(QString(), answer.first(end)));
                chat->setDraft(QString());
            }
        }
        QVERIFY2(shared.isEmpty(), qPrintable(QStringLiteral("shared after deltas ") + shared.join(u' ')));
        QCOMPARE(chat->items().last().text, answer);
        QTRY_VERIFY(endShown(answer.size()));
        QCOMPARE(first->property("selectedText").toString(), selected);

        chat->apply(QList<ThreadEvent>{ThreadEvent::turnCompleted{StopReason::endTurn, {}}});
        scene.window->grabWindow();
        QTRY_VERIFY(endShown(answer.size()));
        QCOMPARE(first->property("selectedText").toString(), selected);
        scene.click(scene.inRow(chat->items().last().id, QStringLiteral("copyAnswerButton")));
        QCOMPARE(QGuiApplication::clipboard()->text(), answer);
        core_.client->closeThread(chat->id(), std::nullopt);
    }

    // Once clicked, the transcript scrolls by its keys: Page Up and Home read history (following
    // stops), Page Down moves back, End follows again; its scroll bar shows where the view is,
    // and dragging it up reads history too.
    void keysAndScrollBar() {
        auto chat = std::make_shared<ThreadState>(core_.config({}), core_.workspace);
        chat->apply(ThreadEvent{ThreadEvent::userMessage{QStringLiteral("Tell me a long story")}}, true);
        for (int n = 0; n < 200; ++n) {
            chat->apply(ThreadEvent{ThreadEvent::messageDelta{QStringLiteral("Chapter %1 of the story.").arg(n)}},
                        true);
            chat->apply(
                ThreadEvent{ThreadEvent::toolCallStarted{ToolCall{QStringLiteral("toolu_%1").arg(n), ToolCallKind::read,
                                                                  QStringLiteral("/story/%1.md").arg(n)}}},
                true);
        }
        TranscriptScene scene;
        QVERIFY2(scene.load(kScene, {{QStringLiteral("chat"), QVariant::fromValue<QObject*>(chat.get())}}),
                 qPrintable(scene.error));
        QQuickItem* list = scene.list();
        QTRY_VERIFY(scene.atEnd());
        QQuickItem* bar = scene.find(QStringLiteral("transcriptScrollBar"));
        QVERIFY(bar && bar->isVisible());
        QVERIFY(bar->property("size").toReal() < 0.2);
        QTRY_VERIFY(bar->property("position").toReal() + bar->property("size").toReal() > 0.99);

        // A click beside the rows gives the transcript the keyboard.
        QTest::mouseClick(scene.window.get(), Qt::LeftButton, {},
                          list->mapToScene(QPointF(6, list->height() / 2)).toPoint());
        QTRY_VERIFY(list->hasActiveFocus());
        const qreal end = list->property("contentY").toReal();
        QTest::keyClick(scene.window.get(), Qt::Key_PageUp);
        QVERIFY(!scene.follows());
        QTRY_VERIFY(list->property("contentY").toReal() < end - list->height() / 2);
        QVERIFY(!scene.atEnd());
        scene.screenshot(QStringLiteral("transcript-scrolled-by-page"));
        QTest::keyClick(scene.window.get(), Qt::Key_Home);
        QTRY_VERIFY(list->property("atYBeginning").toBool());
        QVERIFY(!scene.follows());
        const qreal top = list->property("contentY").toReal();
        QTest::keyClick(scene.window.get(), Qt::Key_PageDown);
        QTRY_VERIFY(list->property("contentY").toReal() > top + list->height() / 2);
        QVERIFY(!scene.follows());
        QTest::keyClick(scene.window.get(), Qt::Key_End);
        QTRY_VERIFY(scene.atEnd());
        QVERIFY(scene.follows());

        // Rows streaming in keep the end in view; dragging the bar up stops that.
        chat->apply(ThreadEvent{ThreadEvent::messageDelta{QStringLiteral("The end.")}}, true);
        QTRY_VERIFY(scene.atEnd());
        const QPoint handle = bar->mapToScene(QPointF(bar->width() / 2, bar->height() - 20)).toPoint();
        QTest::mousePress(scene.window.get(), Qt::LeftButton, {}, handle);
        for (int step = 1; step <= 10; ++step) QTest::mouseMove(scene.window.get(), handle - QPoint(0, step * 20));
        QTest::mouseRelease(scene.window.get(), Qt::LeftButton, {}, handle - QPoint(0, 200));
        QTRY_VERIFY(!scene.atEnd());
        QVERIFY(!scene.follows());
        chat->apply(ThreadEvent{ThreadEvent::messageDelta{QStringLiteral(" Really.")}}, true);
        scene.window->grabWindow();
        QVERIFY(!scene.atEnd());
    }

    // Outputs that are hard to draw, each from a command the engine ran, opened by the user:
    // each shows, folded to what can be drawn at once (1,500 characters at most),
    // as monospaced text with the terminal's escapes gone, and unfolds on request.
    void hostileOutputsOpen_data() {
        QTest::addColumn<QJsonObject>("result");
        QTest::addColumn<QString>("holds");
        QTest::addColumn<QString>("fold");

        const QString id = QStringLiteral("toolu_h");
        QTest::newRow("16 KB of nested arrays")
            << toolResult(id, QString(8000, u'[') + QString(8000, u']')) << "[[[[" << "Show all (1 line)";
        QTest::newRow("a megabyte on one line") << toolResult(id, QStringLiteral("step ok; ").repeated(120000))
                                                << "step ok; step ok;" << "Show all (2 lines)";
        QByteArray invalid;
        for (int n = 0; n < 40; ++n) invalid += "row " + QByteArray::number(n) + " \xC3\x28 bad \xFF\xFE tail\\n";
        QTest::newRow("invalid UTF-8") << rawToolResult(id, invalid) << QStringLiteral("row 39 \uFFFD( bad")
                                       << "Show all (40 lines)";
        QString coloured;
        for (int n = 0; n < 30; ++n)
            coloured += QStringLiteral("\x1b[1m\x1b[31mFAILED\x1b[0m tests/test_parser.py::test_%1\n"
                                       ">       assert parse(%1) == %1\n")
                            .arg(n);
        QTest::newRow("ANSI escapes, quoted lines")
            << toolResult(id, coloured) << "FAILED tests/test_parser.py::test_29" << "Show all (60 lines)";
    }

    void hostileOutputsOpen() {
        QFETCH(QJsonObject, result);
        QFETCH(QString, holds);
        QFETCH(QString, fold);
        auto chat = core_.chat({greeting(), awaitLines(2),
                                toolUse(QStringLiteral("toolu_h"), QStringLiteral("Bash"),
                                        {{QStringLiteral("command"), QStringLiteral("pytest -q")}}),
                                result, answer(QStringLiteral("Done.")), turnEnd(), awaitEnd()});
        core_.send(*chat, QStringLiteral("Run the tests"));
        QTRY_COMPARE_WITH_TIMEOUT(chat->turnCount(), 1, 30000);

        TranscriptScene scene;
        QVERIFY2(scene.load(kScene, {{QStringLiteral("chat"), QVariant::fromValue<QObject*>(chat.get())}}),
                 qPrintable(scene.error));
        const QString group = QStringLiteral("g-toolu_h");
        QTRY_VERIFY(scene.row(group));
        scene.click(scene.inRow(group, QStringLiteral("toolGroupHeader")));
        QTRY_VERIFY(scene.shownInRow(group, QStringLiteral("toolRowHeader")));
        scene.click(scene.shownIn(group, QStringLiteral("toolRowHeader")));
        // Drawn as text, never as Markdown.
        QTRY_VERIFY(scene.shownInRow(group, QStringLiteral("resultText")));

        const QString shown = scene.shownIn(group, QStringLiteral("resultText"))->property("text").toString();
        // About twelve wrapped lines: what a folded output shows, laid out within a frame.
        QVERIFY2(shown.size() <= 1501, qPrintable(QString::number(shown.size())));
        QVERIFY(!shown.contains(QChar(0x1B)));
        QVERIFY2(shown.contains(holds), qPrintable(shown.right(200)));
        QQuickItem* foldTitle = scene.shownIn(group, QStringLiteral("foldTitle"));
        QVERIFY(foldTitle);
        QCOMPARE(foldTitle->property("text").toString(), fold);
        scene.screenshot(QStringLiteral("transcript-hostile-") +
                         QString::fromLatin1(QTest::currentDataTag()).replace(' ', '-'));

        // Unfolded on request: the whole output as it arrived, escapes aside. The user reads it
        // from the top of the transcript (Home), so the view stays where the output unfolds
        // instead of following the end of the grown transcript.
        QQuickItem* list = scene.list();
        QTest::mouseClick(scene.window.get(), Qt::LeftButton, {},
                          list->mapToScene(QPointF(6, list->height() / 2)).toPoint());
        QTRY_VERIFY(list->hasActiveFocus());
        QTest::keyClick(scene.window.get(), Qt::Key_Home);
        QVERIFY(!scene.follows());
        QTRY_VERIFY(foldTitle->mapToScene(QPointF(0, foldTitle->height())).y() <= scene.window->height());
        scene.click(foldTitle);
        QTRY_COMPARE(foldTitle->property("text").toString(), QStringLiteral("Show less"));
        const auto unfolded = [&] {
            QQuickItem* text = scene.shownIn(group, QStringLiteral("resultText"));
            return text && text->property("text").toString().size() >= shown.size();
        };
        QTRY_VERIFY(unfolded());
        core_.client->closeThread(chat->id(), std::nullopt);
    }

    // An opened group of 30 file reads of 16 KB, taller than the window, builds only the rows
    // in view, in the passes after the one that shows them, each in the place it held; the
    // others come as the user scrolls to them and go again when scrolled away, except a row the
    // user opened (every opened group built all its rows at once and kept them).
    void aGroupBuildsOnlyTheRowsShown() {
        auto chat = std::make_shared<ThreadState>(core_.config({}), core_.workspace);
        chat->apply(ThreadEvent{ThreadEvent::userMessage{QStringLiteral("Read the sources")}}, true);
        QString file;
        for (int n = 0; file.size() < 16 * 1024; ++n) file += QStringLiteral("int value_%1 = compute(%1);\n").arg(n);
        for (int n = 0; n < 30; ++n) {
            ToolCall read{QStringLiteral("toolu_r%1").arg(n), ToolCallKind::read, QStringLiteral("/src/f%1.c").arg(n)};
            chat->apply(ThreadEvent{ThreadEvent::toolCallStarted{read}}, true);
            read.status = ToolCallStatus::completed;
            read.output = file;
            chat->apply(ThreadEvent{ThreadEvent::toolCallUpdated{read}}, true);
        }
        TranscriptScene scene;
        QVERIFY2(scene.load(kScene, {{QStringLiteral("chat"), QVariant::fromValue<QObject*>(chat.get())}}),
                 qPrintable(scene.error));
        const QString group = QStringLiteral("g-toolu_r0");
        const auto built = [&] { return toolRows(scene, group); };
        QTRY_VERIFY(scene.row(group));
        scene.click(scene.inRow(group, QStringLiteral("toolGroupHeader")));
        QTRY_VERIFY(scene.atEnd());
        const qreal opened = scene.row(group)->height();
        QTRY_VERIFY(built().contains(QStringLiteral("toolu_r29")));
        QVERIFY(built().contains(QStringLiteral("toolu_r20")));
        QVERIFY2(built().size() < 30, qPrintable(QString::number(built().size())));
        QVERIFY(!built().contains(QStringLiteral("toolu_r0")));
        QCOMPARE(scene.row(group)->height(), opened);
        scene.screenshot(QStringLiteral("transcript-group-rows-shown"));

        // The last row opened stays while the view reads the top, where the first rows come.
        scene.click(built().value(QStringLiteral("toolu_r29")));
        QTRY_VERIFY(scene.shownInRow(group, QStringLiteral("resultText")));
        QQuickItem* last = built().value(QStringLiteral("toolu_r29"));
        QQuickItem* list = scene.list();
        QTest::mouseClick(scene.window.get(), Qt::LeftButton, {},
                          list->mapToScene(QPointF(6, list->height() / 2)).toPoint());
        QTRY_VERIFY(list->hasActiveFocus());
        QTest::keyClick(scene.window.get(), Qt::Key_Home);
        QTRY_VERIFY(built().contains(QStringLiteral("toolu_r0")));
        QTRY_VERIFY(!built().contains(QStringLiteral("toolu_r20")));
        QVERIFY2(built().size() < 30, qPrintable(QString::number(built().size())));
        QCOMPARE(built().value(QStringLiteral("toolu_r29")), last);
        QTest::keyClick(scene.window.get(), Qt::Key_End);
        QTRY_VERIFY(scene.atEnd());
        QCOMPARE(built().value(QStringLiteral("toolu_r29")), last);
        QVERIFY(scene.shownInRow(group, QStringLiteral("resultText")));
    }

    // In an opened group of file reads, a call that starts and then finishes adds and changes
    // only its own row: the other rows stay the same items and their calls are not handed to
    // them again (a group of 30 reads redrew every row when one more call finished).
    void aCallChangesOnlyItsRow() {
        const int reads = 8;
        QJsonArray script{greeting(), awaitLines(2)};
        for (int n = 0; n < reads; ++n) {
            const QString id = QStringLiteral("toolu_r%1").arg(n);
            script.append(toolUse(id, QStringLiteral("Read"),
                                  {{QStringLiteral("file_path"), QStringLiteral("/src/f%1.c").arg(n)}}));
            script.append(toolResult(id, QStringLiteral("int f%1;\n").arg(n).repeated(200)));
        }
        script.append(awaitFile(QStringLiteral("go1")));
        script.append(toolUse(QStringLiteral("toolu_last"), QStringLiteral("Read"),
                              {{QStringLiteral("file_path"), QStringLiteral("/src/last.c")}}));
        script.append(awaitFile(QStringLiteral("go2")));
        script.append(toolUse(QStringLiteral("toolu_next"), QStringLiteral("Read"),
                              {{QStringLiteral("file_path"), QStringLiteral("/src/next.c")}}));
        script.append(toolResult(QStringLiteral("toolu_last"), QStringLiteral("int last;")));
        script.append(awaitFile(QStringLiteral("go3")));
        script.append(toolResult(QStringLiteral("toolu_next"), QStringLiteral("int next;")));
        script.append(answer(QStringLiteral("Read them all.")));
        auto chat = core_.chat(endingTurn(script));
        core_.send(*chat, QStringLiteral("Read the sources"));

        TranscriptScene scene;
        QVERIFY2(scene.load(kScene, {{QStringLiteral("chat"), QVariant::fromValue<QObject*>(chat.get())}}),
                 qPrintable(scene.error));
        const QString group = QStringLiteral("g-toolu_r0");
        const auto shownRows = [&] { return toolRows(scene, group); };
        const auto statusOf = [&](const QString& id) {
            QQuickItem* row = shownRows().value(id);
            return row ? row->property("call").toMap().value("status").toString() : QString();
        };
        QTRY_VERIFY_WITH_TIMEOUT(scene.row(group), 30000);
        scene.click(scene.inRow(group, QStringLiteral("toolGroupHeader")));
        QTRY_COMPARE(shownRows().size(), reads);
        QTRY_COMPARE(statusOf(QStringLiteral("toolu_r%1").arg(reads - 1)), QStringLiteral("completed"));

        const QMap<QString, QQuickItem*> before = shownRows();
        std::vector<std::unique_ptr<QSignalSpy>> handedAgain;
        for (QQuickItem* row : before) handedAgain.push_back(std::make_unique<QSignalSpy>(row, SIGNAL(callChanged())));
        const auto unchanged = [&] {
            const QMap<QString, QQuickItem*> now = shownRows();
            for (auto row = before.cbegin(); row != before.cend(); ++row)
                if (now.value(row.key()) != row.value()) return false;
            return std::all_of(handedAgain.begin(), handedAgain.end(), [](const auto& spy) { return spy->isEmpty(); });
        };

        allow(*chat, QStringLiteral("go1"));
        QTRY_COMPARE_WITH_TIMEOUT(statusOf(QStringLiteral("toolu_last")), QStringLiteral("running"), 30000);
        QVERIFY(unchanged());
        QQuickItem* last = shownRows().value(QStringLiteral("toolu_last"));

        // Another call keeps the group running (a group closes by itself once its last running
        // call finishes), so the finished call's row is still shown.
        allow(*chat, QStringLiteral("go2"));
        QTRY_COMPARE_WITH_TIMEOUT(statusOf(QStringLiteral("toolu_last")), QStringLiteral("completed"), 30000);
        QTRY_COMPARE(statusOf(QStringLiteral("toolu_next")), QStringLiteral("running"));
        QCOMPARE(shownRows().value(QStringLiteral("toolu_last")), last);
        QVERIFY(unchanged());
        QCOMPARE(shownRows().size(), reads + 2);
        scene.screenshot(QStringLiteral("transcript-group-one-call-changed"));

        allow(*chat, QStringLiteral("go3"));
        QTRY_VERIFY_WITH_TIMEOUT(!running(*chat), 30000);
        QTRY_VERIFY(shownRows().isEmpty());
        QVERIFY(scene.inRow(group, QStringLiteral("toolGroupHeader")));
        core_.client->closeThread(chat->id(), std::nullopt);
    }

    // A fleet seat's first message shows the task first and whole; the coordination text is
    // folded under it and keeps its lines when opened.
    void aFleetSeatsFirstMessageShowsTheTaskFirst() {
        FleetSession fleet;
        fleet.baseBranch = QStringLiteral("main");
        fleet.seats = {{"L1", "claude", "qv/fix-1", "/w/1", false},
                       {"L2", "codex", "qv/fix-2", "/w/2", false},
                       {"L3", "claude", "qv/fix-3", "/w/3", false}};
        const QString task = QStringLiteral("Keep the typed e-mail in the login form after a failed attempt.");
        const QString coordination = fleet.preamble(fleet.seats[0]);
        auto chat = core_.chat({greeting(), awaitLines(2), answer(QStringLiteral("On it.")), turnEnd(), awaitEnd()});
        core_.send(*chat, MessageRows::fleetSeatPrompt(coordination, task));
        QTRY_COMPARE_WITH_TIMEOUT(chat->turnCount(), 1, 30000);
        const QString messageId = chat->items().first().id;

        TranscriptScene scene;
        QVERIFY2(scene.load(kScene, {{QStringLiteral("chat"), QVariant::fromValue<QObject*>(chat.get())}}),
                 qPrintable(scene.error));
        QTRY_VERIFY(scene.shownInRow(messageId, QStringLiteral("bubbleText")));
        QQuickItem* shown = scene.inRow(messageId, QStringLiteral("bubbleText"))->childItems().first();
        QCOMPARE(shown->property("text").toString(), task);
        QVERIFY(!scene.shownInRow(messageId, QStringLiteral("showMoreButton")));
        QVERIFY(!scene.shownInRow(messageId, QStringLiteral("fleetCoordination")));
        QQuickItem* button = scene.inRow(messageId, QStringLiteral("fleetCoordinationButton"));
        QVERIFY(button && button->isVisible());
        scene.click(button);
        QTRY_VERIFY(scene.shownInRow(messageId, QStringLiteral("fleetCoordination")));
        QQuickItem* lines = scene.inRow(messageId, QStringLiteral("fleetCoordination"));
        QCOMPARE(lines->property("text").toString(), coordination);
        QVERIFY(lines->property("lineCount").toInt() >= int(coordination.count(QLatin1Char('\n'))) + 1);
        scene.screenshot(QStringLiteral("transcript-fleet-seat-message"));
        QCOMPARE(button->property("text").toString(), QStringLiteral("Hide fleet coordination"));
        core_.client->closeThread(chat->id(), std::nullopt);
    }

    // A short question stays on one line in a bubble as wide as its text; a long request
    // fills the bubble's bound of 560 points and wraps inside it.
    void userBubblesFitTheirText() {
        const QString question = QStringLiteral("Why does the login form forget the e-mail?");
        const QString request = QStringLiteral(
            "Keep the typed e-mail in the login form after a failed attempt, clear only the password, and add a "
            "test that types a wrong password twice and then checks what the form still holds.");
        auto chat = core_.chat({greeting(), awaitLines(2), answer(QStringLiteral("Looking.")), turnEnd(), awaitLines(3),
                                answer(QStringLiteral("On it.")), turnEnd(), awaitEnd()});
        core_.send(*chat, question);
        QTRY_COMPARE_WITH_TIMEOUT(chat->turnCount(), 1, 30000);
        core_.send(*chat, request);
        QTRY_COMPARE_WITH_TIMEOUT(chat->turnCount(), 2, 30000);
        QStringList userIds;
        for (const ThreadState::Item& item : chat->items())
            if (item.kind == ThreadState::Item::user) userIds.append(item.id);
        QCOMPARE(userIds.size(), 2);

        TranscriptScene scene;
        QVERIFY2(scene.load(kScene, {{QStringLiteral("chat"), QVariant::fromValue<QObject*>(chat.get())}}),
                 qPrintable(scene.error));
        const QSizeF column = scene.list()->size();
        struct Shown {
            QQuickItem* bubble;
            QQuickItem* text;
        };
        const auto shown = [&](const QString& rowId) -> std::optional<Shown> {
            QQuickItem* bubble = scene.shownIn(rowId, QStringLiteral("userBubble"));
            const QList<QQuickItem*> texts = bubble ? textViews(bubble) : QList<QQuickItem*>();
            if (texts.size() != 1 || texts.first()->property("lineCount").toInt() < 1) return std::nullopt;
            return Shown{bubble, texts.first()};
        };
        QTRY_VERIFY(shown(userIds[0]) && shown(userIds[1]));

        const Shown brief = *shown(userIds[0]);
        QCOMPARE(brief.text->property("lineCount").toInt(), 1);
        QVERIFY(brief.text->property("contentWidth").toReal() <= brief.text->width());
        QVERIFY2(brief.bubble->width() < 560, qPrintable(QString::number(brief.bubble->width())));
        const Shown long_ = *shown(userIds[1]);
        QVERIFY(long_.text->property("lineCount").toInt() > 1);
        QCOMPARE(long_.bubble->width(), std::min(560.0, long_.bubble->parentItem()->width()));
        QVERIFY(long_.text->property("contentWidth").toReal() <= long_.text->width());
        // Both sit at the trailing edge of the row, inside the column.
        for (const Shown& each : {brief, long_}) {
            const QRectF frame = each.bubble->mapRectToItem(scene.list(), QRectF(QPointF(), each.bubble->size()));
            QVERIFY(frame.left() >= 0 && frame.right() <= column.width());
        }
        QCOMPARE(brief.bubble->mapToItem(scene.list(), QPointF(brief.bubble->width(), 0)).x(),
                 long_.bubble->mapToItem(scene.list(), QPointF(long_.bubble->width(), 0)).x());
        scene.screenshot(QStringLiteral("transcript-user-bubbles"));
        core_.client->closeThread(chat->id(), std::nullopt);
    }

    // The last answer's actions: copy with its feedback, quote into the draft, retry with the
    // files the message was sent with, and only while nothing else is going on.
    void theLastAnswersActions() {
        auto chat = core_.chat({greeting(), awaitLines(2), answer(QStringLiteral("First line\nSecond line")), turnEnd(),
                                awaitLines(3), answer(QStringLiteral("Again.")), turnEnd(), awaitEnd()});
        const QString file = core_.folders.back()->path() + QStringLiteral("/notes.txt");
        QFile notes(file);
        QVERIFY(notes.open(QIODevice::WriteOnly) && notes.write("notes") == 5);
        notes.close();
        chat->setAttachments({file});
        core_.send(*chat, QStringLiteral("Read my notes"));
        QTRY_COMPARE_WITH_TIMEOUT(chat->turnCount(), 1, 30000);
        QVERIFY(chat->attachments().isEmpty());
        const QString answerId = chat->items().last().id;

        TranscriptScene scene;
        QVERIFY2(scene.load(kScene, {{QStringLiteral("chat"), QVariant::fromValue<QObject*>(chat.get())}}),
                 qPrintable(scene.error));
        QTemporaryDir lanes;
        FixtureLaneStore store(lanes.path());
        scene.transcript()->setProperty("laneStore", QVariant::fromValue<QObject*>(&store));
        QTRY_VERIFY(scene.shownInRow(answerId, QStringLiteral("actionBar")));

        QQuickItem* copy = scene.inRow(answerId, QStringLiteral("copyAnswerButton"));
        scene.click(copy);
        QCOMPARE(copy->property("symbol").toString(), QStringLiteral("checkmark"));
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("First line\nSecond line"));
        scene.click(copy);
        QTRY_COMPARE_WITH_TIMEOUT(copy->property("symbol").toString(), QStringLiteral("doc.on.doc"), 10000);

        chat->setDraft(QStringLiteral("Hmm"));
        scene.click(scene.inRow(answerId, QStringLiteral("quoteButton")));
        QCOMPARE(chat->draft(), QStringLiteral("Hmm\n\n> First line\n> Second line\n\n"));

        QQuickItem* retry = scene.inRow(answerId, QStringLiteral("retryButton"));
        QTRY_VERIFY(!retry->isEnabled());
        chat->setDraft(QStringLiteral("   "));
        QTRY_VERIFY(retry->isEnabled());
        chat->setAttachments({file});
        QTRY_VERIFY(!retry->isEnabled());
        chat->setAttachments({});
        QTRY_VERIFY(retry->isEnabled());
        scene.click(retry);
        QTRY_COMPARE_WITH_TIMEOUT(chat->turnCount(), 2, 30000);
        const ThreadState::Item resent = chat->items().at(chat->items().size() - 2);
        QCOMPARE(resent.text, QStringLiteral("Read my notes"));
        QCOMPARE(chat->sentFiles().value(resent.id), QStringList{file});
        QCOMPARE(core_.folders.back()->received().count(file), 2);
        QCOMPARE(store.scheduledSaves, 1);

        // The answer before the last shows its bar only while the pointer rests on it.
        QTRY_VERIFY(scene.row(answerId));
        QTest::mouseMove(scene.window.get(), QPoint(scene.window->width() - 4, 4));
        QTRY_VERIFY(!scene.shownInRow(answerId, QStringLiteral("actionBar")));
        QTest::mouseMove(scene.window.get(), QmlScene::centre(scene.row(answerId)));
        QTRY_VERIFY(scene.shownInRow(answerId, QStringLiteral("copyAnswerButton")));
        QVERIFY(!scene.shownInRow(answerId, QStringLiteral("retryButton")));
        core_.client->closeThread(chat->id(), std::nullopt);
    }
};

ORMIVA_TEST_MAIN(TranscriptViewTest)
#include "transcript_view_test.moc"
