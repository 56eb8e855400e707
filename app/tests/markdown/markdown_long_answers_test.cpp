#include <QDir>
#include <QQuickItem>
#include <QQuickView>
#include <QtTest>

#include "design/QV.h"
#include "design/Theme.h"
#include "foundation/AppSettings.h"
#include "markdown/GrowingText.h"
#include "markdown/MarkdownPrefixCache.h"
#include "support/DrawnText.h"
#include "support/LongAnswers.h"
#include "support/ScratchHome.h"
#include "support/TestRegistry.h"
#include "support/WheelScroll.h"
#include "test_paths.h"

// Long answers of every shape in a markdown view as the transcript shows them: streamed in by
// their additions into a view that follows their end, then read by a user scrolling through.
class MarkdownLongAnswersTest : public QObject {
    Q_OBJECT

    ScratchHome home_;
    std::unique_ptr<AppSettings> settings_;
    std::unique_ptr<Theme> theme_;
    std::unique_ptr<QV> tokens_;

    struct Scene {
        std::unique_ptr<QQuickView> view;
        QQuickItem* transcript = nullptr;
        QQuickItem* markdown = nullptr;
        // The window's area, in which a user sees the answer.
        QRectF window() const { return QRectF(0, 0, view->width(), view->height()); }
    };

    // A window-high scrolling view around a markdown view, following its end while it grows as the
    // transcript follows an answer being written, until the user scrolls.
    static Scene show(int height) {
        Scene scene{std::make_unique<QQuickView>()};
        scene.view->engine()->addImportPath(u"qrc:/"_qs);
        scene.view->setResizeMode(QQuickView::SizeRootObjectToView);
        scene.view->resize(640, height);
        scene.view->setSource(QUrl(u"data:text/plain,"_qs + QString::fromUtf8(QUrl::toPercentEncoding(uR"(
import QtQuick
import Ormiva
Rectangle {
    color: Theme.surface0
    Flickable {
        id: transcript
        objectName: "transcript"
        anchors.fill: parent
        contentHeight: markdown.height + 32
        clip: true
        property bool following: true
        onContentHeightChanged: if (following) contentY = Math.max(0, contentHeight - height)
        onMovementStarted: following = false
        MarkdownView { id: markdown; objectName: "markdown"; x: 16; y: 16; width: transcript.width - 32 }
    }
}
)"_qs))));
        if (scene.view->status() != QQuickView::Ready) {
            for (const QQmlError& error : scene.view->errors()) qWarning() << error.toString();
            return scene;
        }
        scene.view->show();
        if (!QTest::qWaitForWindowExposed(scene.view.get())) return scene;
        scene.transcript = scene.view->rootObject()->findChild<QQuickItem*>(u"transcript"_qs);
        scene.markdown = scene.view->rootObject()->findChild<QQuickItem*>(u"markdown"_qs);
        return scene;
    }

    // Streams `answer` into the scene's view in `deltas` additions, drawing a frame after each, as
    // a chat hands an answer being written to its view.
    static void stream(Scene& scene, GrowingText& growing, QString& shown, const QString& answer, int deltas) {
        scene.markdown->setProperty("growing", QVariant::fromValue(&growing));
        const qsizetype delta = answer.size() / deltas + 1;
        for (qsizetype at = 0; at < answer.size(); at += delta) {
            const qsizetype from = shown.size();
            shown += QStringView(answer).sliced(at, std::min(delta, answer.size() - at));
            growing.grew(from);
            scene.view->grabWindow();
        }
    }

    // Every text item made below `root`, shown or not.
    static QList<QQuickItem*> textItems(QQuickItem* root) {
        QList<QQuickItem*> found;
        QList<QQuickItem*> pending{root};
        while (!pending.isEmpty()) {
            QQuickItem* item = pending.takeLast();
            pending += item->childItems();
            if (DrawnText::drawsText(item)) found << item;
        }
        return found;
    }

    // Moves the view by `pixels` with a touchpad gesture, as a user reads on (or back), and draws
    // the frame that shows it; false once it does not move.
    static bool read(Scene& scene, qreal pixels) {
        const qreal before = scene.transcript->property("contentY").toReal();
        swipe(scene.view.get(), scene.window().center(), pixels);
        scene.view->grabWindow();
        return scene.transcript->property("contentY").toReal() != before;
    }

    void screenshot(Scene& scene, const QString& name) {
        QVERIFY(
            scene.view->grabWindow().save(QString::fromStdString(ORMIVA_TEST_OUTPUT_DIR) + u'/' + name + u".png"_qs));
    }

private slots:
    void initTestCase() {
        settings_ = std::make_unique<AppSettings>(home_.filePath(u"data"_qs));
        theme_ = std::make_unique<Theme>(settings_.get(), nullptr);
        tokens_ = std::make_unique<QV>(nullptr);
        QDir().mkpath(QString::fromStdString(ORMIVA_TEST_OUTPUT_DIR));
    }

    // An answer of each shape, at the size that froze the window, streamed to its end: its last
    // line is drawn in the window, and only the parts near the window are laid out, each of
    // bounded size, however long the answer.
    void everyShapeStreamsToItsLastLine_data() {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QString>("last");
        QTest::newRow("prose") << LongAnswers::prose(50'000) << u"Line 50000 of the answer"_qs;
        QTest::newRow("table") << LongAnswers::table(50'000) << u"item 50000"_qs;
        QTest::newRow("smalltable") << LongAnswers::table(2'000) << u"item 2000"_qs;
        QTest::newRow("quote") << LongAnswers::quote(50'000) << u"Line 50000 of the quoted answer"_qs;
        QTest::newRow("numbers") << LongAnswers::numbers(3'000'000) << u"999999 endofline"_qs;
        QTest::newRow("base64") << LongAnswers::base64(3'000'000) << u"ZZendofline"_qs;
        QTest::newRow("list") << LongAnswers::nestedList(50'000) << u"item 50000 at depth 4"_qs;
        QTest::newRow("code") << LongAnswers::proseThenCode(50'000) << u"result_25000 = f(value_25000"_qs;
    }

    void everyShapeStreamsToItsLastLine() {
        QFETCH(QString, answer);
        QFETCH(QString, last);
        Scene scene = show(480);
        QVERIFY(scene.markdown);
        QString shown;
        GrowingText growing([&shown] { return shown; });
        stream(scene, growing, shown, answer, 250);
        const bool drawn =
            QTest::qWaitFor([&] { return DrawnText::drawnIn(scene.view->contentItem(), last, scene.window()); });
        screenshot(scene, u"markdown_end_"_qs + QString::fromLatin1(QTest::currentDataTag()));
        QVERIFY(drawn);

        const QList<QQuickItem*> made = textItems(scene.markdown);
        QVERIFY2(made.size() <= 1500, qPrintable(QString::number(made.size())));
        for (QQuickItem* item : made) {
            const qsizetype size = DrawnText::textOf(item).size();
            QVERIFY2(size <= MarkdownPrefixCache::defaultParagraphPart + 600, qPrintable(QString::number(size)));
        }
    }

    // Lists nested 0 to 10 deep, numbered and bulleted in turn, with text and code going on inside
    // their items, in a view too short for them: read down to the end and back up to the top,
    // every item is drawn whenever it lies in the window, with the marker of its place in its own
    // list and further right the deeper it lies.
    void nestedListsDrawEveryItem_data() {
        QTest::addColumn<int>("depth");
        for (int depth = 0; depth <= 10; ++depth) QTest::addRow("depth %d", depth) << depth;
    }

    void nestedListsDrawEveryItem() {
        QFETCH(int, depth);
        struct Item {
            QString text;
            int depth;
            QString marker;
        };
        QList<Item> expected;
        QString answer = u"Before the lists.\n\n"_qs;
        for (int round = 0; round < 3; ++round) {
            for (int d = 0; d <= depth; ++d) {
                const QString indent(2 * d, u' ');
                const bool ordered = (d + round) % 2 == 0;
                const QString text = u"d%1 r%2 item"_qs.arg(d).arg(round);
                answer += indent + (ordered ? u"1. "_qs : u"- "_qs) + text + u'\n';
                // Each list is numbered or bulleted as its first item is; numbers count by place.
                const QString marker = d == 0 ? QString::number(round + 1) + u'.' : ordered ? u"1."_qs : u"\u2022"_qs;
                expected.append({text, d, marker});
                if (d == depth) {
                    answer += indent + u"  more words inside d%1 r%2\n"_qs.arg(d).arg(round);
                    answer +=
                        indent + u"  ```\n"_qs + indent + u"  let code = %1\n"_qs.arg(round) + indent + u"  ```\n"_qs;
                }
            }
        }
        answer += u"\nAfter the lists.\n"_qs;
        Scene scene = show(260);
        QVERIFY(scene.markdown);
        QString shown;
        GrowingText growing([&shown] { return shown; });
        stream(scene, growing, shown, answer, 20);

        QSet<QString> seen;
        bool goesOn = false;
        const auto check = [&] {
            // Each drawn list item by its first words: where its text lies in the window, and its marker.
            struct Drawn {
                QRectF place;
                QString marker;
            };
            QHash<QString, Drawn> byText;
            for (QQuickItem* list : DrawnText::shownTextItems(scene.markdown)) {
                if (!list->inherits("MarkdownListItems")) continue;
                for (int i = 0; i < list->property("count").toInt(); ++i) {
                    QString text;
                    QString marker;
                    QRectF place;
                    QMetaObject::invokeMethod(list, "itemText", Q_RETURN_ARG(QString, text), Q_ARG(int, i));
                    QMetaObject::invokeMethod(list, "marker", Q_RETURN_ARG(QString, marker), Q_ARG(int, i));
                    QMetaObject::invokeMethod(list, "itemRect", Q_RETURN_ARG(QRectF, place), Q_ARG(int, i));
                    byText.insert(text.section(u' ', 0, 2), {list->mapRectToScene(place), marker});
                    goesOn = goesOn || (text.contains(u"more words inside"_qs) && text.contains(u"let code ="_qs));
                }
            }
            qreal previousX = -1;
            int previousDepth = -1;
            for (const Item& item : std::as_const(expected)) {
                if (!byText.contains(item.text)) continue;
                const auto [place, marker] = byText.value(item.text);
                if (!place.intersects(scene.window())) continue;
                seen.insert(item.text);
                QCOMPARE(marker, item.marker);
                if (previousDepth >= 0 && item.depth > previousDepth) QVERIFY(place.x() > previousX);
                previousX = place.x();
                previousDepth = item.depth;
            }
        };
        // From the end the view followed up to the top, down to the end and up again: on each way
        // every item is drawn as it passes through the window.
        for (const qreal direction : {-1.0, 1.0, -1.0}) {
            seen.clear();
            do {
                check();
                if (QTest::currentTestFailed()) return;
            } while (read(scene, direction * 120));
            check();
            QCOMPARE(seen.size(), expected.size());
        }
        QVERIFY(goesOn);
        screenshot(scene, u"markdown_nested_list_depth_%1"_qs.arg(depth));
    }

    // The 50,000-line nested list, streamed as a chat writes it, then read back up: each list part
    // in the window draws every one of its items inside the part, holds the height it was estimated
    // to take, and makes no text editor for its items (a part holds many, and a long list streams
    // in by whole parts: an editor each held the window 322 ms at a time).
    void aLongListDrawsItsItemsWithoutAnEditorEach() {
        Scene scene = show(480);
        QVERIFY(scene.markdown);
        QString shown;
        GrowingText growing([&shown] { return shown; });
        stream(scene, growing, shown, LongAnswers::nestedList(50'000), 250);
        int parts = 0;
        for (int screen = 0; screen < 12; ++screen) {
            for (QQuickItem* block : scene.markdown->childItems()) {
                const QRectF place = block->mapRectToScene(block->boundingRect());
                if (block->property("kind").toString() != u"bullets" || !block->isVisible() ||
                    block->property("deferred").toBool() || !place.intersects(scene.window()))
                    continue;
                ++parts;
                QList<QQuickItem*> below{block};
                for (qsizetype i = 0; i < below.size(); ++i) {
                    QVERIFY2(!below[i]->inherits("QQuickTextEdit"), qPrintable(DrawnText::textOf(below[i])));
                    below += below[i]->childItems();
                }
                const QVariantList items = block->property("items").toList();
                QVERIFY(!items.isEmpty());
                for (const QVariant& item : items) {
                    const QString words = item.toMap().value(u"text"_qs).toString();
                    QVERIFY2(DrawnText::drawnIn(block, words, place), qPrintable(words));
                }
                QVariant estimate;
                QMetaObject::invokeMethod(scene.markdown, "estimate", Q_RETURN_ARG(QVariant, estimate),
                                          Q_ARG(QVariant, QVariant::fromValue(block)));
                QVERIFY2(
                    qAbs(block->property("contentHeight").toReal() - estimate.toReal()) < 0.5,
                    qPrintable(
                        u"%1 against %2"_qs.arg(block->property("contentHeight").toReal()).arg(estimate.toReal())));
            }
            read(scene, -300);
        }
        QVERIFY2(parts > 12, qPrintable(QString::number(parts)));
        screenshot(scene, u"markdown_long_list_read_up"_qs);
    }

    // The parts of a long paragraph join without a break: a later part goes on from the last
    // word of the part before, on that part's last line, the words one space apart (none for a
    // part cut inside a word), unless its first word does not fit there.
    void partsOfALongParagraphJoin_data() {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<bool>("glued");
        QTest::newRow("short lines") << LongAnswers::prose(600) << false;
        QTest::newRow("one line of numbers") << LongAnswers::numbers(60'000) << false;
        QTest::newRow("one line of base64") << LongAnswers::base64(60'000) << true;
        QTest::newRow("a quote") << LongAnswers::quote(600) << false;
    }

    void partsOfALongParagraphJoin() {
        QFETCH(QString, answer);
        QFETCH(bool, glued);
        Scene scene = show(480);
        QVERIFY(scene.markdown);
        QString shown;
        GrowingText growing([&shown] { return shown; });
        stream(scene, growing, shown, answer, 50);
        int joins = 0;
        do {
            QList<QQuickItem*> parts = DrawnText::shownTextItems(scene.markdown);
            std::sort(parts.begin(), parts.end(), [](QQuickItem* a, QQuickItem* b) {
                return a->mapToScene({0, 0}).y() < b->mapToScene({0, 0}).y();
            });
            for (qsizetype i = 1; i < parts.size(); ++i) {
                QQuickItem* before = parts[i - 1];
                QQuickItem* after = parts[i];
                // Where the part before ends, and where this one begins.
                const qreal end = before->property("lastLineEnd").toReal();
                const QPointF lastLine = before->mapToScene({0, before->property("lastLineTop").toReal()});
                QRectF first;
                QMetaObject::invokeMethod(after, "positionToRectangle", Q_RETURN_ARG(QRectF, first), Q_ARG(int, 0));
                const QPointF begins = after->mapToScene(first.topLeft());
                if (!after->property("joinsFirstLine").toBool()) {
                    // A word that does not fit begins the next line.
                    QVERIFY(qAbs(begins.y() - lastLine.y()) > 1);
                    QVERIFY(begins.x() < before->mapToScene({end, 0}).x());
                    continue;
                }
                ++joins;
                QVERIFY2(qAbs(begins.y() - lastLine.y()) <= 0.5,
                         qPrintable(u"%1 against %2"_qs.arg(begins.y()).arg(lastLine.y())));
                const qreal gap = begins.x() - before->mapToScene({end, 0}).x();
                if (glued) {
                    QVERIFY2(qAbs(gap) <= 0.5, qPrintable(QString::number(gap)));
                } else {
                    QVERIFY2(gap > 1 && gap < 8, qPrintable(QString::number(gap)));
                }
            }
        } while (read(scene, -300));
        QVERIFY2(joins >= 3, qPrintable(QString::number(joins)));
        screenshot(scene,
                   u"markdown_joined_parts_"_qs + QString::fromLatin1(QTest::currentDataTag()).replace(u' ', u'_'));
    }
};

ORMIVA_TEST_MAIN(MarkdownLongAnswersTest)
#include "markdown_long_answers_test.moc"
