#include <QAbstractTextDocumentLayout>
#include <QClipboard>
#include <QDesktopServices>
#include <QDir>
#include <QElapsedTimer>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QPainter>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickTextDocument>
#include <QQuickView>
#include <QRandomGenerator>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <QtTest>

#include "design/QV.h"
#include "design/SystemSymbols.h"
#include "design/Theme.h"
#include "foundation/AppSettings.h"
#include "foundation/LinkPolicy.h"
#include "markdown/InlineCodeBackground.h"
#include "markdown/MarkdownBlocks.h"
#include "markdown/MarkdownPrefixCache.h"
#include "support/DrawnText.h"
#include "support/ScratchHome.h"
#include "support/TestRegistry.h"
#include "support/WheelScroll.h"
#include "test_paths.h"

namespace {

const QString answer = uR"md(# Streaming markdown

The renderer parses **blocks** first, then inline `code spans`, *emphasis* and [links](https://example.com).

## Steps

1. Parse the settled prefix once
2. Re-parse only the tail with `MarkdownBlocks::parse`
   - nested detail with `inline code`
- a bullet item

| Part | Cost | Note |
|---|---|---|
| prefix | once | `stable` blocks |
| tail | every delta | until a blank line |

```swift
// Greets someone
@MainActor func greet(_ name: String) -> Int {
    let count = 42
    print("Hello, \(name)")
    return count
}
```

> Quotes are muted, with a bar.

---
)md"_qs;

QImage grab(QQuickView& view) { return view.grabWindow(); }

// One paragraph of short lines, numbered from 0.
QString longAnswer(int lines) {
    QString text;
    for (int n = 0; n < lines; ++n) text += u"Line %1 of a long answer, one short line after another.\n"_qs.arg(n);
    return text;
}

// One paragraph of short lines with styled runs, whose laid-out height differs from the estimate.
QString styledAnswer(int lines) {
    QString text;
    for (int n = 0; n < lines; ++n) text += u"Line %1 holds **strong words**, `a code span` and *more*.\n"_qs.arg(n);
    return text;
}

QColor pixel(const QImage& image, QPointF at) { return image.pixelColor(at.toPoint()); }

// Every block of a document with its format and what its line leaves open, and
// its text in runs of one look each (the characters' own format under the
// line's colours), however the document happens to split them.
QString describe(const QTextDocument& document) {
    QStringList parts;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        const QTextBlockFormat format = block.blockFormat();
        parts << u"block(height %1/%2, %3, carry %4)"_qs.arg(format.lineHeight())
                     .arg(format.lineHeightType())
                     .arg(block.charFormat().foreground().color().name())
                     .arg(block.userState());
        const QList<QTextLayout::FormatRange> colours = block.layout()->formats();
        QString text;
        QString current;
        const auto flush = [&] {
            if (!text.isEmpty()) parts << text.toUtf8().toPercentEncoding(" ") + u' ' + current;
            text.clear();
        };
        for (auto fragment = block.begin(); !fragment.atEnd(); ++fragment) {
            const QString fragmentText = fragment.fragment().text();
            for (qsizetype k = 0; k < fragmentText.size(); ++k) {
                QTextCharFormat look = fragment.fragment().charFormat();
                const int at = fragment.fragment().position() - block.position() + int(k);
                for (const QTextLayout::FormatRange& range : colours) {
                    if (at >= range.start && at < range.start + range.length) look.merge(range.format);
                }
                const QString key = look.foreground().color().name() + u' ' + look.font().key();
                if (key != current) flush();
                current = key;
                text += fragmentText[k];
            }
        }
        flush();
    }
    return parts.join(u'\n');
}

bool near(QColor a, QColor b, int tolerance = 3) {
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

// `top`, seen through its transparency over `below`.
QColor over(QColor top, QColor below) {
    const auto mix = [&](float a, float b) { return a * top.alphaF() + b * (1 - top.alphaF()); };
    return QColor::fromRgbF(mix(top.redF(), below.redF()), mix(top.greenF(), below.greenF()),
                            mix(top.blueF(), below.blueF()));
}

// The colour of the text drawn in `area` of `image`: its pixel farthest from `background`, as the
// edges of glyphs blend into the background and their cores do not.
QColor inkIn(const QImage& image, const QRectF& area, QColor background) {
    QColor ink = background;
    int farthest = -1;
    const QRect pixels = area.toAlignedRect().intersected(image.rect());
    for (int y = pixels.top(); y <= pixels.bottom(); ++y) {
        for (int x = pixels.left(); x <= pixels.right(); ++x) {
            const QColor colour = image.pixelColor(x, y);
            const int distance = std::abs(colour.red() - background.red()) +
                                 std::abs(colour.green() - background.green()) +
                                 std::abs(colour.blue() - background.blue());
            if (distance > farthest) {
                farthest = distance;
                ink = colour;
            }
        }
    }
    return ink;
}

}  // namespace

class MarkdownViewTest : public QObject {
    Q_OBJECT

public:
    // Takes the links the desktop is asked to open.
    Q_INVOKABLE void open(const QUrl& url) { opened_ << url; }

private:
    QList<QUrl> opened_;

    ScratchHome home_;
    std::unique_ptr<AppSettings> settings_;
    std::unique_ptr<Theme> theme_;
    std::unique_ptr<QV> tokens_;

    // A view whose root holds one MarkdownView (objectName "markdown") on the window colour.
    std::unique_ptr<QQuickView> show(const QString& text, int width = 760) {
        return showScene(text, width, uR"(
import QtQuick
import Ormiva
Rectangle {
    property string markdownText
    property int viewWidth
    width: viewWidth
    height: markdown.height + 32
    color: Theme.surface0
    MarkdownView { id: markdown; objectName: "markdown"; x: 16; y: 16; width: parent.width - 32; text: parent.markdownText }
}
)"_qs);
    }

    // A window-high scrolling view (objectName "transcript") around a MarkdownView, as the transcript is.
    std::unique_ptr<QQuickView> showScrolling(const QString& text, int width = 640) {
        return showScene(text, width, uR"(
import QtQuick
import Ormiva
Rectangle {
    id: root
    property string markdownText
    property int viewWidth
    width: viewWidth
    height: 360
    color: Theme.surface0
    Flickable {
        id: transcript
        objectName: "transcript"
        anchors.fill: parent
        contentHeight: markdown.height + 32
        clip: true
        MarkdownView {
            id: markdown
            objectName: "markdown"
            x: 16
            y: 16
            width: transcript.width - 32
            text: root.markdownText
        }
    }
}
)"_qs);
    }

    // A scrolling view of `text` after its first frame, with its scrolling and its markdown view.
    struct Drawn {
        std::unique_ptr<QQuickView> view;
        QQuickItem* transcript = nullptr;
        QQuickItem* markdown = nullptr;
    };
    Drawn showDrawn(const QString& text) {
        Drawn drawn{showScrolling(text, 640)};
        if (!drawn.view) return drawn;
        grab(*drawn.view);
        drawn.transcript = find(*drawn.view, u"transcript"_qs);
        drawn.markdown = find(*drawn.view, u"markdown"_qs);
        return drawn;
    }

    std::unique_ptr<QQuickView> showScene(const QString& text, int width, const QString& scene) {
        auto view = std::make_unique<QQuickView>();
        view->engine()->addImportPath(u"qrc:/"_qs);
        view->setResizeMode(QQuickView::SizeViewToRootObject);
        view->setInitialProperties({{u"markdownText"_qs, text}, {u"viewWidth"_qs, width}});
        view->setSource(QUrl(u"data:text/plain,"_qs + QString::fromUtf8(QUrl::toPercentEncoding(scene))));
        if (view->status() != QQuickView::Ready) {
            for (const QQmlError& error : view->errors()) qWarning() << error.toString();
            return nullptr;
        }
        view->show();
        if (!QTest::qWaitForWindowExposed(view.get())) return nullptr;
        return view;
    }

    // Every item of the visual tree (delegates and loaded items are not QObject children).
    static QList<QQuickItem*> items(QQuickItem* root) {
        QList<QQuickItem*> all{root};
        for (QQuickItem* child : root->childItems()) all += items(child);
        return all;
    }

    template <class T = QQuickItem>
    static QList<T*> itemsOf(QQuickView& view) {
        QList<T*> found;
        for (QQuickItem* item : items(view.rootObject())) {
            if (T* typed = qobject_cast<T*>(item)) found << typed;
        }
        return found;
    }

    static QQuickItem* find(QQuickView& view, const QString& name) {
        for (QQuickItem* item : items(view.rootObject())) {
            if (item->objectName() == name) return item;
        }
        return nullptr;
    }

    // The lines a code block draws, from its first shown line on.
    struct ShownCode {
        int first = -1;
        QStringList lines;
    };
    // The items that draw a code block's shown lines, a run of lines each, top to bottom.
    static QList<QQuickItem*> codeTiles(QQuickView& view) {
        QList<QQuickItem*> tiles;
        for (QQuickItem* item : items(view.rootObject()))
            if (item->objectName() == u"shownCodeLines" && item->isVisible()) tiles << item;
        std::sort(tiles.begin(), tiles.end(), [](QQuickItem* a, QQuickItem* b) {
            return a->property("firstLine").toInt() < b->property("firstLine").toInt();
        });
        return tiles;
    }
    static ShownCode shownCode(QQuickView& view) {
        ShownCode shown;
        for (QQuickItem* tile : codeTiles(view)) {
            if (shown.first < 0) shown.first = tile->property("firstLine").toInt();
            shown.lines += tile->property("text").toString().split(u'\n');
        }
        return shown;
    }

    // Where `length` characters of code line `line` from `column` on are drawn, in the window.
    static QRectF codeWordsPlace(QQuickView& view, int line, int column, int length) {
        for (QQuickItem* tile : codeTiles(view)) {
            const int first = tile->property("firstLine").toInt();
            const QStringList lines = tile->property("text").toString().split(u'\n');
            if (line < first || line >= first + lines.size()) continue;
            int at = column;
            for (const QString& before : lines.first(line - first)) at += int(before.size()) + 1;
            QRectF from;
            QRectF to;
            QMetaObject::invokeMethod(tile, "positionToRectangle", Q_RETURN_ARG(QRectF, from), Q_ARG(int, at));
            QMetaObject::invokeMethod(tile, "positionToRectangle", Q_RETURN_ARG(QRectF, to), Q_ARG(int, at + length));
            return tile->mapRectToScene(from.united(to));
        }
        return {};
    }

    // The text views made, top to bottom.
    static QList<QQuickItem*> textEdits(QQuickView& view) {
        QList<QQuickItem*> edits;
        for (QQuickItem* item : items(view.rootObject()))
            if (item->inherits("QQuickTextEdit")) edits << item;
        std::sort(edits.begin(), edits.end(),
                  [](QQuickItem* a, QQuickItem* b) { return a->mapToScene({0, 0}).y() < b->mapToScene({0, 0}).y(); });
        return edits;
    }

    // The index of the block of `column` that holds `item`.
    static int blockIndex(QQuickItem* item, QQuickItem* column) {
        while (item && item->parentItem() != column) item = item->parentItem();
        return item ? item->property("index").toInt() : -1;
    }

    // Moves the scrolling view down most of its height with a touchpad swipe, as a user reads on,
    // and draws the frame that shows it; false once it is at the end and moves no more.
    static bool readOn(QQuickView& view, QQuickItem* transcript) {
        const qreal before = transcript->property("contentY").toReal();
        const qreal end = transcript->property("contentHeight").toReal() - transcript->height();
        swipe(&view, QPointF(transcript->width() / 2, transcript->height() / 2),
              std::min(transcript->height() * 0.8, end - before));
        grab(view);
        return transcript->property("contentY").toReal() != before;
    }

    static void readToTheEnd(QQuickView& view, QQuickItem* transcript) {
        while (readOn(view, transcript)) {}
    }

    // Where `words` (and `offset` characters on) of an item that draws its texts itself lie, in the
    // window: just right of the start of that character.
    static QPoint placeOf(QQuickItem* texts, const QString& words, int offset = 0) {
        QRectF place;
        QMetaObject::invokeMethod(texts, "positionToRectangle", Q_RETURN_ARG(QRectF, place),
                                  Q_ARG(int, int(texts->property("text").toString().indexOf(words)) + offset));
        return texts->mapToScene(place.center() + QPointF(1, 0)).toPoint();
    }

    // What Ctrl+C puts on the clipboard.
    static QString copiedBy(QQuickView& view) {
        QGuiApplication::clipboard()->setText(u"old"_qs);
        QTest::keyClick(&view, Qt::Key_C, Qt::ControlModifier);
        return QGuiApplication::clipboard()->text();
    }

    static QList<QQuickItem*> textsOf(QQuickView& view, const QString& text) {
        QList<QQuickItem*> found;
        for (QQuickItem* item : items(view.rootObject())) {
            if (item->inherits("QQuickText") && item->isVisible() && item->property("text").toString() == text)
                found << item;
        }
        return found;
    }

private slots:
    void initTestCase() {
        settings_ = std::make_unique<AppSettings>(home_.filePath(u"data"_qs));
        theme_ = std::make_unique<Theme>(settings_.get(), nullptr);
        tokens_ = std::make_unique<QV>(nullptr);
        QDir().mkpath(QString::fromStdString(ORMIVA_TEST_OUTPUT_DIR));
    }

    // The whole answer rendered in both palettes, written as PNG for a reviewer,
    // with the panels in their theme colours.
    void rendersAnAnswer_data() {
        QTest::addColumn<QString>("appearance");
        QTest::newRow("dark") << u"dark"_qs;
        QTest::newRow("light") << u"light"_qs;
    }

    void rendersAnAnswer() {
        QFETCH(QString, appearance);
        settings_->setAppearance(appearance);
        const ThemePalette& palette = appearance == u"dark" ? ThemePalette::dark() : ThemePalette::light();
        auto view = show(answer);
        QVERIFY(view);
        QTest::qWait(50);
        const QImage image = grab(*view);
        QVERIFY(image.save((QString::fromStdString(ORMIVA_TEST_OUTPUT_DIR) + QStringLiteral("/markdown_answer_%1.png"))
                               .arg(appearance)));

        // Code block: a surface2 header over the terminal-coloured code area.
        QQuickItem* label = find(*view, u"codeBlockLabel"_qs);
        QVERIFY(label);
        QCOMPARE(label->property("text").toString(), u"swift"_qs);
        const QPointF header = label->mapToScene(QPointF(-6, 2));
        QVERIFY2(near(pixel(image, header), palette.surface2), qPrintable(pixel(image, header).name()));
        QQuickItem* code = find(*view, u"codeText"_qs);
        const QPointF codeArea = code->mapToScene(QPointF(4, code->height() - 4));
        QVERIFY2(near(pixel(image, codeArea), palette.terminal), qPrintable(pixel(image, codeArea).name()));

        // The ordered list is numbered by position, the bullet list by "•".
        QQuickItem* list = find(*view, u"listItems"_qs);
        QVERIFY(list);
        QStringList markers;
        for (int i = 0; i < list->property("count").toInt(); ++i) {
            QString marker;
            QMetaObject::invokeMethod(list, "marker", Q_RETURN_ARG(QString, marker), Q_ARG(int, i));
            markers << marker;
        }
        QCOMPARE(markers.count(u"1."_qs), 1);
        QCOMPARE(markers.count(u"2."_qs), 1);
        QCOMPARE(markers.count(u"\u2022"_qs), 1);

        // Code spans have their background view; a paragraph without code has none.
        const auto backgrounds = itemsOf<InlineCodeBackground>(*view);
        QVERIFY(!backgrounds.isEmpty());
        for (InlineCodeBackground* background : backgrounds) QCOMPARE(background->fill(), palette.surface2);
        // The list draws its items' code spans itself: the second item ends in one.
        const QString listText = list->property("text").toString();
        QRectF codeAt;
        QMetaObject::invokeMethod(list, "positionToRectangle", Q_RETURN_ARG(QRectF, codeAt),
                                  Q_ARG(int, int(listText.indexOf(u"MarkdownBlocks"_qs))));
        const QPointF listSpan = list->mapToScene(QPointF(codeAt.x() - 1, codeAt.center().y()));
        QVERIFY2(near(pixel(image, listSpan), palette.surface2), qPrintable(pixel(image, listSpan).name()));
        // The table draws its cells' code spans itself: "stable" begins its row's last cell.
        QQuickItem* cells = find(*view, u"tableCells"_qs);
        QVERIFY(cells);
        QRectF cell;
        QMetaObject::invokeMethod(cells, "cellRect", Q_RETURN_ARG(QRectF, cell), Q_ARG(int, 1), Q_ARG(int, 2));
        const QPointF span = cells->mapToScene(QPointF(cell.x() + 9, cell.center().y()));
        QVERIFY2(near(pixel(image, span), palette.surface2), qPrintable(pixel(image, span).name()));
    }

    // Links stay links in the written document: a click activates them (the
    // scheme here is one that is not opened).
    void linksAreClickable() {
        auto view = show(u"Read [the notes](file:///tmp/notes) now."_qs);
        QVERIFY(view);
        QQuickItem* text = nullptr;
        for (QQuickItem* item : items(view->rootObject())) {
            if (item->inherits("QQuickTextEdit")) text = item;
        }
        QVERIFY(text);
        QSignalSpy activated(text, SIGNAL(linkActivated(QString)));
        QPointF at;
        for (qreal x = 0; x < text->width() && at.isNull(); x += 2) {
            QString link;
            QMetaObject::invokeMethod(text, "linkAt", Q_RETURN_ARG(QString, link), Q_ARG(qreal, x), Q_ARG(qreal, 8));
            if (link == u"file:///tmp/notes") at = QPointF(x + 4, 8);
        }
        QVERIFY(!at.isNull());
        QTest::mouseClick(view.get(), Qt::LeftButton, {}, text->mapToScene(at).toPoint());
        QCOMPARE(activated.size(), 1);
        QCOMPARE(activated.first().first().toString(), u"file:///tmp/notes"_qs);
    }

    void switchingPalettesRecoloursTheShapes() {
        settings_->setAppearance(u"dark"_qs);
        auto view = show(u"Use `git status` first."_qs);
        QVERIFY(view);
        const auto backgrounds = itemsOf<InlineCodeBackground>(*view);
        QCOMPARE(backgrounds.size(), 1);
        QCOMPARE(backgrounds.first()->fill(), ThemePalette::dark().surface2);
        settings_->setAppearance(u"light"_qs);
        QCOMPARE(backgrounds.first()->fill(), ThemePalette::light().surface2);
    }

    void aPlainParagraphHasNoCodeBackground() {
        auto view = show(u"Just words.\n\nAnd *more* words with a [link](https://example.com)."_qs);
        QVERIFY(view);
        QVERIFY(itemsOf<InlineCodeBackground>(*view).isEmpty());
    }

    // While an answer streams, the blocks above the growing end keep their views.
    void streamingKeepsEarlierBlocks() {
        auto view = show(u"# Title\n\nFirst paragraph.\n\nSecond"_qs);
        QVERIFY(view);
        QQuickItem* markdown = find(*view, u"markdown"_qs);
        const QList<QQuickItem*> before = markdown->childItems();
        // Three blocks and the repeater.
        QCOMPARE(before.size(), 4);
        view->rootObject()->setProperty("markdownText",
                                        u"# Title\n\nFirst paragraph.\n\nSecond grows\n\n| a |\n|---|\n| 1 |"_qs);
        const QList<QQuickItem*> after = markdown->childItems();
        QCOMPARE(after.size(), 5);
        for (int i = 0; i < 3; ++i) QCOMPARE(after[i], before[i]);
    }

    // A long paragraph streams in parts of bounded size, drawn joined one under the other:
    // the parts above the growing end keep their views, and the growing part's document is
    // appended to, never written again from its start.
    void aLongParagraphStreamsInBoundedParts() {
        QString text;
        const auto grow = [&text](int lines) {
            for (int n = 0; n < lines; ++n)
                text += u"Line %1 of a paragraph that goes on and on, one short line after another.\n"_qs.arg(
                    text.count(u'\n'));
        };
        grow(40);
        auto view = showScrolling(text, 640);
        QVERIFY(view);
        QQuickItem* transcript = find(*view, u"transcript"_qs);
        QQuickItem* markdown = find(*view, u"markdown"_qs);
        const auto documentOf = [](QQuickItem* edit) {
            return edit->property("textDocument").value<QQuickTextDocument*>()->textDocument();
        };
        for (int round = 0; round < 40; ++round) {
            grow(50);
            view->rootObject()->setProperty("markdownText", text);
        }
        // Laid out: a frame polishes the column.
        grab(*view);
        // Each part is laid out as it passes through the window: read through, every part is, and
        // its text is kept by its block.
        QMap<int, QString> partTexts;
        const auto collect = [&] {
            for (QQuickItem* edit : textEdits(*view))
                partTexts.insert(blockIndex(edit, markdown), documentOf(edit)->toPlainText());
        };
        do { collect(); } while (readOn(*view, transcript));
        QVERIFY2(partTexts.size() > 10, qPrintable(QString::number(partTexts.size())));
        QString shown;
        for (const QString& partText : std::as_const(partTexts)) {
            QVERIFY2(partText.size() <= MarkdownPrefixCache::defaultParagraphPart + 100,
                     qPrintable(QString::number(partText.size())));
            shown += (shown.isEmpty() ? QString() : u" "_qs) + partText;
        }
        QCOMPARE(shown, std::get<MarkdownBlocks::Paragraph>(MarkdownBlocks::parse(text).first()).text);
        QVERIFY(grab(*view).save(QString::fromStdString(ORMIVA_TEST_OUTPUT_DIR) +
                                 QStringLiteral("/markdown_long_paragraph.png")));

        // The growing part takes a new word at its end (one word: no cut between words).
        const QList<QQuickItem*> blocksBefore = markdown->childItems();
        QTextDocument* tail = documentOf(textEdits(*view).last());
        QList<int> changedAt;
        connect(tail, &QTextDocument::contentsChange, this, [&](int from, int, int) { changedAt << from; });
        const int tailLength = tail->characterCount();
        text += u"more"_qs;
        view->rootObject()->setProperty("markdownText", text);
        QVERIFY(!changedAt.isEmpty());
        for (int from : changedAt) QVERIFY2(from >= tailLength - 2, qPrintable(QString::number(from)));
        grow(400);
        view->rootObject()->setProperty("markdownText", text);
        grab(*view);
        const QList<QQuickItem*> blocksAfter = markdown->childItems();
        QVERIFY(blocksAfter.size() > blocksBefore.size());
        // The repeater of the blocks stands last.
        for (int i = 0; i + 1 < blocksBefore.size(); ++i) QCOMPARE(blocksAfter[i], blocksBefore[i]);
    }

    // A long answer draws only the parts of its paragraph that the view shows: the parts
    // scrolled away are not drawn, yet keep their places and their text, and are drawn once
    // scrolled back into view. A part holding a selection stays drawn while away, and the
    // selection stays.
    void aLongAnswerDrawsOnlyThePartsInView() {
        auto view = showScrolling(longAnswer(400), 640);
        QVERIFY(view);
        grab(*view);
        QQuickItem* transcript = find(*view, u"transcript"_qs);
        QList<QQuickItem*> parts = textEdits(*view);
        QVERIFY(!parts.isEmpty());
        const auto inView = [&](QQuickItem* part) {
            const QRectF place = part->mapRectToScene(part->boundingRect());
            return place.bottom() >= 0 && place.top() <= transcript->height();
        };
        const auto drawnOnlyInView = [&](qsizetype from) {
            for (QQuickItem* part : parts.sliced(from))
                if (part->isVisible() != inView(part)) return false;
            return true;
        };
        QVERIFY(parts.first()->isVisible());
        QVERIFY(drawnOnlyInView(0));

        QQuickItem* first = parts.first();
        QTest::mouseDClick(view.get(), Qt::LeftButton, {}, first->mapToScene({40, 10}).toPoint());
        const QString selected = first->property("selectedText").toString();
        QVERIFY(!selected.isEmpty());
        // The wheel spun down a few notches at a time, as a user goes to the end of a long answer.
        readToTheEnd(*view, transcript);
        const QImage image = grab(*view);
        parts = textEdits(*view);
        QVERIFY2(parts.size() >= 3, qPrintable(QString::number(parts.size())));
        QVERIFY(inView(parts.last()));
        QVERIFY(parts.last()->isVisible());
        QVERIFY(!inView(first));
        QVERIFY(first->isVisible());
        QCOMPARE(first->property("selectedText").toString(), selected);
        QVERIFY(drawnOnlyInView(1));
        // The last part's words are on screen.
        const QRectF last = parts.last()
                                ->mapRectToScene(parts.last()->boundingRect())
                                .intersected(QRectF(0, 0, transcript->width(), transcript->height()));
        const QColor background = pixel(image, last.topLeft() + QPointF(1, 1));
        int inked = 0;
        for (int y = int(last.top()); y < int(last.bottom()); y += 2)
            for (int x = int(last.left()); x < int(last.right()); x += 2)
                inked += !near(pixel(image, {qreal(x), qreal(y)}), background, 40);
        QVERIFY2(inked > 100, qPrintable(QString::number(inked)));
    }

    // A long answer lays out only the parts of its paragraph near the window: the parts away from
    // it hold the height their lines take (or took, laid out), every part in view is laid out as
    // it comes, and so few parts are laid out at any time as a few windows show.
    void aLongAnswerLaysOutOnlyThePartsItShows() {
        const auto [view, transcript, markdown] = showDrawn(longAnswer(600));
        QVERIFY(view);
        const int blocks = markdown->findChild<QAbstractItemModel*>()->rowCount();
        QVERIFY2(blocks >= 8, qPrintable(QString::number(blocks)));
        const QList<QQuickItem*> shown = textEdits(*view);
        QVERIFY2(shown.size() <= 2, qPrintable(QString::number(shown.size())));

        // Read down: each part is laid out as it comes into view, and given up again far behind.
        while (readOn(*view, transcript)) {
            const QList<QQuickItem*> edits = textEdits(*view);
            QVERIFY2(edits.size() <= 5, qPrintable(QString::number(edits.size())));
            const QRectF last = edits.last()->mapRectToScene(edits.last()->boundingRect());
            QVERIFY2(last.top() <= transcript->height(), "a part in view is not laid out");
        }
        const QImage image = grab(*view);
        QVERIFY(image.save(QString::fromStdString(ORMIVA_TEST_OUTPUT_DIR) +
                           QStringLiteral("/markdown_long_answer_end.png")));
        // The last line is drawn at the bottom of the view.
        QQuickItem* lastPart = textEdits(*view).last();
        QVERIFY(lastPart->isVisible());
        QVERIFY(lastPart->property("textDocument")
                    .value<QQuickTextDocument*>()
                    ->textDocument()
                    ->toPlainText()
                    .endsWith(u"Line 599 of a long answer, one short line after another."_qs));
    }

    // A frame holds only the parts of a long answer that lie in the window: every part away from
    // it is hidden whole, out of the scene graph, however long the answer, so a frame visits what
    // the window shows rather than every part.
    void partsAwayFromTheWindowLeaveTheFrame() {
        const auto [view, transcript, markdown] = showDrawn(longAnswer(3000));
        QVERIFY(view);
        const auto inWindow = [&](QQuickItem* item) {
            const QRectF place = item->mapRectToScene(item->boundingRect());
            return place.bottom() >= 0 && place.top() <= view->height();
        };
        // Read down a while, then check the parts at the top, in the middle and at the end.
        for (int step = 0; step < 20; ++step) QVERIFY(readOn(*view, transcript));
        QList<QQuickItem*> parts;
        for (QQuickItem* block : markdown->childItems())
            if (block->height() > 0) parts << block;
        QVERIFY2(parts.size() > 50, qPrintable(QString::number(parts.size())));
        int shown = 0;
        for (QQuickItem* part : std::as_const(parts)) {
            QCOMPARE(part->isVisible(), inWindow(part));
            shown += part->isVisible();
        }
        QVERIFY2(shown >= 1 && shown <= 3, qPrintable(QString::number(shown)));
        // Each kept its place: the parts lie one under the other (a later part drawn on from the part
        // before), whether drawn or not.
        const qreal spacing = markdown->property("spacing").toReal();
        for (qsizetype i = 1; i < parts.size(); ++i)
            QCOMPARE(parts[i]->y(),
                     parts[i - 1]->y() + parts[i - 1]->height() + spacing - parts[i]->property("pullUp").toReal());
    }

    // Scrolled up into parts of a long answer that were never laid out, the text the user reads
    // moves exactly as far as the gesture moves it: a part laid out above it, whose styled words
    // take another height than the one it held until then, moves the view by the difference
    // rather than the text under the user's eye.
    void textInViewStaysPutWhenAPartAboveIsLaidOut() {
        QString text;
        for (int n = 0; n < 600; ++n) text += u"Line %1 holds **strong words**, `a code span` and *more*.\n"_qs.arg(n);
        const auto [view, transcript, markdown] = showDrawn(text);
        QVERIFY(view);
        // The answer opens at its end, as a transcript that follows its answer does.
        transcript->setProperty("contentY", transcript->property("contentHeight").toReal() - transcript->height());
        grab(*view);
        const qreal estimated = markdown->height();
        const QPointF middle(transcript->width() / 2, transcript->height() / 2);
        const qreal step = 100;
        int steps = 0;
        while (transcript->property("contentY").toReal() > step) {
            // The lowest text in view, drawn in the frame before the gesture.
            QQuickItem* eye = nullptr;
            for (QQuickItem* edit : textEdits(*view))
                if (edit->isVisible() && edit->mapToScene({0, 0}).y() < transcript->height() - step) eye = edit;
            QVERIFY(eye);
            const qreal before = transcript->property("contentY").toReal();
            swipe(view.get(), middle, -step);
            QVERIFY(transcript->property("contentY").toReal() < before);
            // Where the gesture put the text; the frame lays out what came into view above it.
            const qreal moved = eye->mapToScene({0, 0}).y();
            grab(*view);
            QCOMPARE(eye->mapToScene({0, 0}).y(), moved);
            ++steps;
        }
        QVERIFY2(steps > 20, qPrintable(QString::number(steps)));
        // The parts laid out on the way up took heights other than the ones they held.
        QVERIFY2(qAbs(markdown->height() - estimated) > 1, qPrintable(QString::number(markdown->height() - estimated)));
        QVERIFY(grab(*view).save(QString::fromStdString(ORMIVA_TEST_OUTPUT_DIR) +
                                 QStringLiteral("/markdown_scrolled_up_into_styled_parts.png")));
    }

    // A wheel glide up into parts never laid out goes on where a part laid out above the text in
    // view moves the view to keep that text still: the glide is not cut short there.
    void aGlideGoesOnPastAPartLaidOutAbove() {
        const auto [view, transcript, markdown] = showDrawn(styledAnswer(600));
        QVERIFY(view);
        transcript->setProperty("contentY", transcript->property("contentHeight").toReal() - transcript->height());
        grab(*view);
        // Where the view stood once the first part above was laid out and the view moved with it.
        qreal heightBefore = markdown->height();
        std::optional<qreal> laidOutAt;
        connect(markdown, &QQuickItem::heightChanged, this, [&, transcript = transcript, markdown = markdown] {
            if (!laidOutAt) laidOutAt = transcript->property("contentY").toReal() + markdown->height() - heightBefore;
        });
        QSignalSpy ended(transcript, SIGNAL(movementEnded()));
        const QPointF middle(transcript->width() / 2, transcript->height() / 2);
        static ulong clock = 1ul << 43;
        for (int notch = 0; notch < 6; ++notch) {
            QWheelEvent up(middle, view->mapToGlobal(middle), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                           Qt::NoScrollPhase, false);
            up.setTimestamp(clock += 20);
            QCoreApplication::sendEvent(view.get(), &up);
        }
        // Until the view rests: moving it to keep the text still ends one movement, and its glide goes on as another.
        QVERIFY(QTest::qWaitFor([&] { return !ended.isEmpty() && !transcript->property("moving").toBool(); }, 30000));
        QVERIFY(laidOutAt);
        const qreal rest = transcript->property("contentY").toReal();
        QVERIFY2(rest < *laidOutAt - 100, qPrintable(u"%1 %2"_qs.arg(rest).arg(*laidOutAt)));
    }

    // Each delta lays the growing part out at the width it is drawn at, and only there: a
    // layout without a width is a second full pass over the part, and the longest line it can
    // make (the whole part on one line) at that.
    void aGrowingPartIsLaidOutOnlyAtItsWidth() {
        QString text;
        for (int n = 0; n < 10; ++n) text += u"Line %1 of a paragraph that keeps on growing.\n"_qs.arg(n);
        auto view = showScrolling(text, 640);
        QVERIFY(view);
        QQuickItem* tail = nullptr;
        for (QQuickItem* item : items(view->rootObject()))
            if (item->inherits("QQuickTextEdit")) tail = item;
        QVERIFY(tail);
        QTextDocument* document = tail->property("textDocument").value<QQuickTextDocument*>()->textDocument();
        QList<qreal> widths;
        connect(document->documentLayout(), &QAbstractTextDocumentLayout::update, this,
                [&] { widths << document->textWidth(); });
        for (int delta = 0; delta < 5; ++delta) {
            text += u"One more line for the part that grows, number %1.\n"_qs.arg(delta);
            view->rootObject()->setProperty("markdownText", text);
            grab(*view);
        }
        QVERIFY(!widths.isEmpty());
        for (qreal width : std::as_const(widths)) QCOMPARE(width, tail->width());
    }

    // A text view's styled text is written once the view is complete, at its width and with
    // its options: written before, it is laid out again for each of them.
    void aTextIsWrittenOnceItsViewIsComplete() {
        QQmlEngine engine;
        engine.addImportPath(u"qrc:/"_qs);
        QQmlComponent component(&engine);
        component.setData(R"(
import QtQuick
import Ormiva
InlineText { width: 320; font.pixelSize: 15; lineSpacing: 4; source: "Some *styled* words that wrap, and `code`." }
)",
                          QUrl());
        std::unique_ptr<QObject> object(component.beginCreate(engine.rootContext()));
        QVERIFY2(object, qPrintable(component.errorString()));
        QTextDocument* document = object->property("textDocument").value<QQuickTextDocument*>()->textDocument();
        QList<qreal> writtenAt;
        connect(document, &QTextDocument::contentsChange, this, [&] { writtenAt << document->textWidth(); });
        component.completeCreate();
        QCOMPARE(document->toPlainText(), u"Some styled words that wrap, and code."_qs);
        QVERIFY(!writtenAt.isEmpty());
        for (qreal width : std::as_const(writtenAt)) QCOMPARE(width, 320);
    }

    void tableColumnsFollowTheLongestRow() {
        auto view = show(u"| a | b |\n|---|---|\n| 1 | 2 | 3 |\n| 4 |"_qs);
        QVERIFY(view);
        QVERIFY(grab(*view).save(QString::fromStdString(ORMIVA_TEST_OUTPUT_DIR) +
                                 QStringLiteral("/markdown_table_padded.png")));
        QQuickItem* table = nullptr;
        for (QQuickItem* item : items(view->rootObject())) {
            if (QByteArray(item->metaObject()->className()).startsWith("MarkdownTable")) table = item;
        }
        QVERIFY(table);
        QCOMPARE(table->property("columnCount").toInt(), 3);
        // Header, two rows: every cell drawn, short rows padded with empty cells.
        QQuickItem* cells = find(*view, u"tableCells"_qs);
        QVERIFY(cells);
        QCOMPARE(cells->property("text").toString(), u"a\tb\t\n1\t2\t3\n4\t\t"_qs);
        const auto rect = [&](int row, int column) {
            QRectF place;
            QMetaObject::invokeMethod(cells, "cellRect", Q_RETURN_ARG(QRectF, place), Q_ARG(int, row),
                                      Q_ARG(int, column));
            return place;
        };
        // A column is as wide in every row, as wide as its widest cell.
        for (int column = 0; column < 3; ++column) {
            QVERIFY(rect(0, column).width() > 20);
            QCOMPARE(rect(0, column).width(), rect(1, column).width());
            QCOMPARE(rect(0, column).x(), rect(2, column).x());
        }
        QVERIFY(rect(1, 2).right() <= cells->width());
    }

    void copyButtonCopiesExactlyTheCode() {
        settings_->setAppearance(u"dark"_qs);
        const QString code = u"  let x = 1\n\n\tprint(x)  "_qs;
        auto view = show(u"```\n"_qs + code + u"\n```"_qs);
        QVERIFY(view);
        QCOMPARE(find(*view, u"codeBlockLabel"_qs)->property("text").toString(), u"code"_qs);
        QQuickItem* button = find(*view, u"copyCodeButton"_qs);
        QVERIFY(button);
        // The design system's small secondary button, with the copy symbol at rest.
        QVERIFY(QByteArray(button->metaObject()->className()).startsWith("QVButtonStyle"));
        QVERIFY(button->property("small").toBool());
        QCOMPARE(button->property("kind").toString(), u"secondary"_qs);
        QQuickItem* symbol = find(*view, u"copyCodeSymbol"_qs);
        QVERIFY(symbol);
        QCOMPARE(symbol->property("name").toString(), u"doc.on.doc"_qs);
        QCOMPARE(textsOf(*view, SystemSymbols::glyph(u"doc.on.doc"_qs)).size(), 1);
        QQuickItem* block = button->parentItem();
        while (block && !block->property("copied").isValid()) block = block->parentItem();
        QVERIFY(block);
        QVERIFY(grab(*view).save(QString::fromStdString(ORMIVA_TEST_OUTPUT_DIR) +
                                 QStringLiteral("/markdown_code_copy.png")));

        QGuiApplication::clipboard()->setText(u"old"_qs);
        QElapsedTimer first;
        QTest::mouseClick(view.get(), Qt::LeftButton, {},
                          button->mapToScene(button->boundingRect().center()).toPoint());
        first.start();
        QCOMPARE(QGuiApplication::clipboard()->text(), code);
        QVERIFY(block->property("copied").toBool());
        QCOMPARE(textsOf(*view, u"Copied"_qs).size(), 1);
        QCOMPARE(symbol->property("name").toString(), u"checkmark"_qs);
        QCOMPARE(textsOf(*view, SystemSymbols::glyph(u"checkmark"_qs)).size(), 1);
        QCOMPARE(symbol->property("color").value<QColor>(), ThemePalette::dark().success);
        QVERIFY(grab(*view).save(QString::fromStdString(ORMIVA_TEST_OUTPUT_DIR) +
                                 QStringLiteral("/markdown_code_copied.png")));

        // A second click a second later copies again, yet the feedback ends with
        // the first click's reset.
        QTest::qWait(1000);
        QGuiApplication::clipboard()->setText(u"changed"_qs);
        QTest::mouseClick(view.get(), Qt::LeftButton, {},
                          button->mapToScene(button->boundingRect().center()).toPoint());
        QElapsedTimer second;
        second.start();
        QCOMPARE(QGuiApplication::clipboard()->text(), code);
        QTRY_VERIFY_WITH_TIMEOUT(!block->property("copied").toBool(), 3000);
        QVERIFY2(second.elapsed() < 1100, qPrintable(QString::number(second.elapsed())));
        QVERIFY(first.elapsed() >= 1200);
        QCOMPARE(textsOf(*view, u"Copy"_qs).size(), 1);
        QCOMPARE(symbol->property("name").toString(), u"doc.on.doc"_qs);
        QCOMPARE(symbol->property("color").value<QColor>(), ThemePalette::dark().textMuted);
    }

    // Code that streams in is highlighted from its last complete line on; for
    // any chunking the document equals one written from the whole code.
    void streamedCodeIsHighlightedAsAWhole() {
        QQmlEngine engine;
        engine.addImportPath(u"qrc:/"_qs);
        QQmlComponent component(&engine);
        component.setData(R"(
import QtQuick
import Ormiva
Item {
    property alias streamed: streamed
    property alias whole: whole
    TextEdit { id: streamedText; textFormat: TextEdit.PlainText; wrapMode: TextEdit.NoWrap }
    TextEdit { id: wholeText; textFormat: TextEdit.PlainText; wrapMode: TextEdit.NoWrap }
    CodeBlockContent { id: streamed; document: streamedText.textDocument; lineSpacing: 3; font: streamedText.font }
    CodeBlockContent { id: whole; document: wholeText.textDocument; lineSpacing: 3; font: wholeText.font }
}
)",
                          QUrl(u"qrc:/tests/StreamedCode.qml"_qs));
        std::unique_ptr<QObject> root(component.create());
        QVERIFY2(root, qPrintable(component.errorString()));
        QObject* streamed = root->property("streamed").value<QObject*>();
        QObject* whole = root->property("whole").value<QObject*>();
        QList<QColor> kindColors;
        for (int kind = 1; kind <= 9; ++kind) kindColors << QColor(kind, 0, 0);
        streamed->setProperty("kindColors", QVariant::fromValue(kindColors));
        whole->setProperty("kindColors", QVariant::fromValue(kindColors));
        const auto documentOf = [](QObject* content) {
            return content->property("document").value<QQuickTextDocument*>()->textDocument();
        };

        const QStringList pieces{
            u"let x = 42"_qs,
            u"func(a, b)"_qs,
            u"String"_qs,
            u"@attr.name"_qs,
            u"0x1F_u8"_qs,
            u"\"quoted \\\" text\""_qs,
            u"'open string"_qs,
            u"`tick`"_qs,
            u"// line comment"_qs,
            u"# hash comment"_qs,
            u"-- sql comment"_qs,
            u"/* block"_qs,
            u"*/"_qs,
            u"/"_qs,
            u"*"_qs,
            u"\\"_qs,
            u"  "_qs,
            u"\t"_qs,
            u"\n"_qs,
            u"\n"_qs,
            u"\n\n"_qs,
            u"\r\n"_qs,
            u"\r"_qs,
            u"caf\u0065\u0301"_qs,
            u"\u0301"_qs,
            u"\U0001F1FA\U0001F1F8"_qs,
            u"\U0001F468\u200D\U0001F469\u200D\U0001F467"_qs,
            u"\u200D"_qs,
            u"None"_qs,
            u"select *"_qs,
        };
        const QStringList languages{u"py"_qs, u"swift"_qs, u"sql"_qs, QString(), u"sh"_qs, u"rust"_qs};
        int partialWrites = 0;
        int fullWrites = 0;
        connect(documentOf(streamed), &QTextDocument::contentsChange, this,
                [&](int position) { ++(position > 0 ? partialWrites : fullWrites); });
        QRandomGenerator random(20251214);
        for (int round = 0; round < 150; ++round) {
            QString code;
            for (int i = random.bounded(5, 80); i > 0; --i) code += pieces[random.bounded(pieces.size())];
            const QString language = languages[round % languages.size()];
            streamed->setProperty("code", QString());
            streamed->setProperty("language", language);
            whole->setProperty("language", language);
            // Deltas of any size, cutting through lines, line ends and surrogate pairs.
            for (qsizetype n = 0; n < code.size();) {
                n = std::min(code.size(), n + random.bounded(1, round % 2 ? 40 : 6));
                streamed->setProperty("code", code.first(n));
                whole->setProperty("code", QString());
                whole->setProperty("code", code.first(n));
                const QString expected = describe(*documentOf(whole));
                if (describe(*documentOf(streamed)) != expected) {
                    QCOMPARE(describe(*documentOf(streamed)), expected);
                    QFAIL(qPrintable(u"round %1, %2 of %3 units"_qs.arg(round).arg(n).arg(code.size())));
                }
            }
        }
        // Most deltas left the start of the document alone.
        QVERIFY2(partialWrites > 2 * fullWrites,
                 qPrintable(u"%1 partial, %2 full"_qs.arg(partialWrites).arg(fullWrites)));
    }

    // A long block streamed into a scrolling view makes views only for the
    // lines in view; scrolled down, the lines there are made, highlighted from
    // what the lines streamed before them left open.
    void aStreamedBlockMakesOnlyTheLinesInView() {
        settings_->setAppearance(u"dark"_qs);
        const ThemePalette& palette = ThemePalette::dark();
        QStringList lines;
        for (int i = 0; i < 200; ++i) lines << u"let value%1 = %1 // line %1"_qs.arg(i);
        lines[150] = u"/* opened here"_qs;
        lines[151] = u"still open */ let after = 1"_qs;
        const QString answer = u"Intro.\n\n```swift\n"_qs + lines.join(u'\n');
        auto view = showScrolling(QString());
        QVERIFY(view);
        int deltas = 0;
        for (qsizetype n = 0; n < answer.size();) {
            n = std::min(answer.size(), n + 37);
            view->rootObject()->setProperty("markdownText", answer.first(n));
            if (++deltas % 25 == 0) grab(*view);
        }
        grab(*view);

        QQuickItem* block = find(*view, u"codeText"_qs);
        QVERIFY(block);
        QCOMPARE(block->property("lineCount").toInt(), 200);
        const qreal lineHeight = block->property("lineHeight").toReal();
        QVERIFY(lineHeight > 0);
        QCOMPARE(block->height(), 2 * 12 + 200 * lineHeight);
        ShownCode shown = shownCode(*view);
        QCOMPARE(shown.first, 0);
        QCOMPARE(shown.lines.first(), lines[0]);
        QVERIFY(!shown.lines.contains(lines[150]));
        QVERIFY2(shown.lines.size() < 200 / 3, qPrintable(QString::number(shown.lines.size())));

        QQuickItem* transcript = find(*view, u"transcript"_qs);
        const QRectF window = transcript->mapRectToScene(QRectF(0, 0, transcript->width(), transcript->height()));
        const auto inView = [&] {
            grab(*view);
            return DrawnText::drawnIn(view->contentItem(), lines[151], window);
        };
        for (int notch = 0; notch < 500 && !inView(); ++notch) {
            QVERIFY(turnWheel(view.get(), transcript, QPointF(320, 180), false, 10000));
        }
        QVERIFY(inView());
        shown = shownCode(*view);
        QVERIFY(shown.first > 0);
        QVERIFY(!shown.lines.contains(lines[0]));
        QVERIFY2(shown.lines.size() < 200 / 3, qPrintable(QString::number(shown.lines.size())));
        QCOMPARE(shown.lines.mid(151 - shown.first, 1), QStringList{lines[151]});
        const QImage image = grab(*view);
        QVERIFY(
            image.save(QString::fromStdString(ORMIVA_TEST_OUTPUT_DIR) + QStringLiteral("/markdown_code_scrolled.png")));

        // Line 151 starts inside the comment line 150 opened.
        const auto colourOf = [&](const QImage& drawn, const ThemePalette& colours, const QString& word) {
            const QRectF place = codeWordsPlace(*view, 151, int(lines[151].indexOf(word)), int(word.size()));
            return inkIn(drawn, place, colours.terminal);
        };
        const auto inColour = [&](const QImage& drawn, const ThemePalette& colours, const QString& word,
                                  QColor expected) {
            const QColor colour = colourOf(drawn, colours, word);
            if (near(colour, expected, 24)) return true;
            qWarning() << word << colour.name() << "instead of" << expected.name();
            return false;
        };
        QVERIFY(inColour(image, palette, u"still"_qs, palette.textMuted));
        QVERIFY(inColour(image, palette, u"let"_qs, palette.codeKeyword));
        QVERIFY(inColour(image, palette, u"after"_qs, palette.text));

        // Another palette recolours the lines drawn.
        settings_->setAppearance(u"light"_qs);
        const ThemePalette& light = ThemePalette::light();
        const QImage lightImage = grab(*view);
        QVERIFY(inColour(lightImage, light, u"let"_qs, light.codeKeyword));
        QVERIFY(inColour(lightImage, light, u"after"_qs, light.text));
    }

    // Dragging across lines selects them; Ctrl+C copies the selection, a
    // double click a word, Ctrl+A the whole code. The selection is drawn behind
    // the selected text alone, over the highlighted code.
    void selectingAcrossLinesCopiesTheSelection() {
        settings_->setAppearance(u"light"_qs);
        const ThemePalette& palette = ThemePalette::light();
        const QColor selection = over(palette.accentSoft, palette.terminal);
        const QStringList code{u"alpha beta"_qs, u"gamma delta"_qs, u"epsilon"_qs, u"return 42 # done"_qs};
        auto view = show(u"```py\n"_qs + code.join(u'\n') + u"\n```\n\nAfter."_qs);
        QVERIFY(view);
        QQuickItem* block = find(*view, u"codeText"_qs);
        QVERIFY(block);
        QTRY_COMPARE(shownCode(*view).lines, code);
        const QFontMetricsF metrics(block->property("font").value<QFont>());
        const qreal lineHeight = block->property("lineHeight").toReal();
        const auto at = [&](int line, int column) {
            const qreal x = 12 + metrics.horizontalAdvance(code[line].left(column)) + 1;
            return block->mapToScene(QPointF(x, 12 + (line + 0.5) * lineHeight)).toPoint();
        };
        // The middle of the space at `column` of `line`, where no glyph is drawn.
        const auto spaceAt = [&](int line, int column) {
            const qreal x =
                12 + metrics.horizontalAdvance(code[line].left(column)) + metrics.horizontalAdvance(u' ') / 2;
            return block->mapToScene(QPointF(x, 12 + (line + 0.5) * lineHeight));
        };
        const auto copied = [&] {
            QGuiApplication::clipboard()->setText(u"old"_qs);
            QTest::keyClick(view.get(), Qt::Key_C, Qt::ControlModifier);
            return QGuiApplication::clipboard()->text();
        };

        QTest::mousePress(view.get(), Qt::LeftButton, {}, at(0, 6));
        QTest::mouseMove(view.get(), at(1, 3));
        QTest::mouseMove(view.get(), at(2, 3));
        QTest::mouseRelease(view.get(), Qt::LeftButton, {}, at(2, 3));
        QCOMPARE(block->property("selectedText").toString(), u"beta\ngamma delta\neps"_qs);
        QImage image = grab(*view);
        QVERIFY(
            image.save(QString::fromStdString(ORMIVA_TEST_OUTPUT_DIR) + QStringLiteral("/markdown_code_selected.png")));
        // "beta", the whole of "gamma delta" and "eps" are selected; the space before "beta" is not.
        QVERIFY2(near(pixel(image, spaceAt(0, 5)), palette.terminal), qPrintable(pixel(image, spaceAt(0, 5)).name()));
        QVERIFY2(near(pixel(image, spaceAt(1, 5)), selection), qPrintable(pixel(image, spaceAt(1, 5)).name()));
        const QRectF beta = QRectF(at(0, 6), at(0, 10)).adjusted(-1, -lineHeight / 2, -1, lineHeight / 2);
        QVERIFY2(near(inkIn(image, beta, selection), palette.text, 24),
                 qPrintable(inkIn(image, beta, selection).name()));
        const QRectF keyword = QRectF(at(3, 0), at(3, 6)).adjusted(-1, -lineHeight / 2, -1, lineHeight / 2);
        QVERIFY2(near(inkIn(image, keyword, palette.terminal), palette.codeKeyword, 24),
                 qPrintable(inkIn(image, keyword, palette.terminal).name()));
        QCOMPARE(copied(), u"beta\ngamma delta\neps"_qs);

        QTest::mouseDClick(view.get(), Qt::LeftButton, {}, at(1, 8));
        QCOMPARE(copied(), u"delta"_qs);
        image = grab(*view);
        QVERIFY(near(pixel(image, spaceAt(1, 5)), palette.terminal));

        QTest::keyClick(view.get(), Qt::Key_A, Qt::ControlModifier);
        QCOMPARE(copied(), code.join(u'\n'));
        image = grab(*view);
        QVERIFY(near(pixel(image, spaceAt(3, 6)), selection));
    }

    // A block of a few hundred lines makes no text editor per line: one item draws the lines in
    // view, down to the last, as the reader goes on.
    void aCodeBlockDrawsItsLinesWithoutAnEditorPerLine() {
        settings_->setAppearance(u"dark"_qs);
        QStringList lines;
        for (int i = 1; i <= 300; ++i) lines << u"    value_%1 = compute(%1, 'step %1')  # line %1"_qs.arg(i);
        Drawn drawn = showDrawn(u"Intro.\n\n```py\n"_qs + lines.join(u'\n') + u"\n```\n\nAfter the code."_qs);
        QVERIFY(drawn.view);
        QQuickItem* block = find(*drawn.view, u"codeText"_qs);
        QVERIFY(block);
        const QRectF window =
            drawn.transcript->mapRectToScene(QRectF(0, 0, drawn.transcript->width(), drawn.transcript->height()));
        const auto editors = [&] {
            int count = 0;
            for (QQuickItem* item : items(block)) count += item->inherits("QQuickTextEdit");
            return count;
        };
        QVERIFY(DrawnText::drawnIn(drawn.view->contentItem(), lines.first(), window));
        QCOMPARE(editors(), 0);
        readToTheEnd(*drawn.view, drawn.transcript);
        QVERIFY(DrawnText::drawnIn(drawn.view->contentItem(), lines.last(), window));
        QVERIFY(DrawnText::drawnIn(drawn.view->contentItem(), u"After the code."_qs, window));
        QCOMPARE(editors(), 0);
        QVERIFY(grab(*drawn.view)
                    .save(QString::fromStdString(ORMIVA_TEST_OUTPUT_DIR) + QStringLiteral("/markdown_code_end.png")));
    }

    // A line wider than the block is drawn as far as the reader scrolls it sideways.
    void aLongCodeLineIsDrawnWhereItIsScrolledTo() {
        settings_->setAppearance(u"dark"_qs);
        const ThemePalette& palette = ThemePalette::dark();
        QString longLine = u"total = "_qs;
        for (int n = 0; n < 60; ++n) longLine += u"part_%1 + "_qs.arg(n);
        longLine += u"the_very_end"_qs;
        auto view = show(u"```py\nshort = 1\n"_qs + longLine + u"\n```\n\nAfter."_qs);
        QVERIFY(view);
        QQuickItem* block = find(*view, u"codeText"_qs);
        QVERIFY(block);
        QQuickItem* area = block->parentItem()->parentItem();
        const QRectF shown = area->mapRectToScene(QRectF(0, 0, area->width(), area->height()));
        QVERIFY(block->width() > 4 * area->width());
        QTRY_VERIFY(DrawnText::drawnIn(view->contentItem(), u"total"_qs, shown));
        QVERIFY(!DrawnText::drawnIn(view->contentItem(), u"the_very_end"_qs, shown));

        for (int gesture = 0; gesture < 50 && !DrawnText::drawnIn(view->contentItem(), u"the_very_end"_qs, shown);
             ++gesture) {
            swipe(view.get(), shown.center(), area->width() / 2, Qt::Horizontal);
            grab(*view);
        }
        QVERIFY(DrawnText::drawnIn(view->contentItem(), u"the_very_end"_qs, shown));
        QVERIFY(!DrawnText::drawnIn(view->contentItem(), u"total"_qs, shown));
        const QImage image = grab(*view);
        QVERIFY(
            image.save(QString::fromStdString(ORMIVA_TEST_OUTPUT_DIR) + QStringLiteral("/markdown_code_sideways.png")));
        // Drawn there, in the plain text's colour.
        const QRectF end = codeWordsPlace(*view, 1, int(longLine.indexOf(u"the_very_end")), 12);
        QVERIFY2(near(inkIn(image, end, palette.terminal), palette.text, 24),
                 qPrintable(inkIn(image, end, palette.terminal).name()));
    }

    // A table's text is selected by mouse inside one cell, as in a text field: a drag that leaves
    // the cell stops at its edge, a double click takes a word, Ctrl+A the whole cell, Ctrl+C
    // copies, a click elsewhere clears; a link in a cell is activated by a click.
    void selectingInATableCellCopiesTheSelection() {
        settings_->setAppearance(u"light"_qs);
        auto view = show(
            u"| Name | Value |\n|---|---|\n| alpha beta | `gamma` delta |\n| [the notes](file:///tmp/notes) | x |\n\n"
            "After the table."_qs);
        QVERIFY(view);
        QQuickItem* cells = find(*view, u"tableCells"_qs);
        QVERIFY(cells);
        const QString text = cells->property("text").toString();
        QCOMPARE(text, u"Name\tValue\nalpha beta\tgamma delta\nthe notes\tx"_qs);
        const auto at = [&](const QString& words, int offset = 0) { return placeOf(cells, words, offset); };
        const auto copied = [&] { return copiedBy(*view); };

        QTest::mousePress(view.get(), Qt::LeftButton, {}, at(u"beta"_qs));
        QTest::mouseMove(view.get(), at(u"delta"_qs, 2));
        QTest::mouseRelease(view.get(), Qt::LeftButton, {}, at(u"delta"_qs, 2));
        QCOMPARE(cells->property("selectedText").toString(), u"beta"_qs);
        QVERIFY(grab(*view).save(QString::fromStdString(ORMIVA_TEST_OUTPUT_DIR) +
                                 QStringLiteral("/markdown_table_selected.png")));
        QCOMPARE(copied(), u"beta"_qs);

        QTest::mouseDClick(view.get(), Qt::LeftButton, {}, at(u"delta"_qs, 2));
        QCOMPARE(copied(), u"delta"_qs);
        QTest::keyClick(view.get(), Qt::Key_A, Qt::ControlModifier);
        QCOMPARE(copied(), u"gamma delta"_qs);

        QSignalSpy activated(cells, SIGNAL(linkActivated(QString)));
        QTest::mouseClick(view.get(), Qt::LeftButton, {}, at(u"notes"_qs));
        QCOMPARE(activated.size(), 1);
        QCOMPARE(activated.first().first().toString(), u"file:///tmp/notes"_qs);
        QCOMPARE(cells->property("selectedText").toString(), QString());
        QTest::mouseClick(view.get(), Qt::LeftButton, {}, at(u"x"_qs));
        QCOMPARE(activated.size(), 1);

        QTest::mouseDClick(view.get(), Qt::LeftButton, {}, at(u"alpha"_qs, 1));
        QCOMPARE(cells->property("selectedText").toString(), u"alpha"_qs);
        QQuickItem* after = nullptr;
        for (QQuickItem* item : items(view->rootObject()))
            if (item->inherits("QQuickTextEdit") && DrawnText::textOf(item) == u"After the table.") after = item;
        QVERIFY(after);
        QTest::mouseClick(view.get(), Qt::LeftButton, {}, after->mapToScene(QPointF(4, 6)).toPoint());
        QCOMPARE(cells->property("selectedText").toString(), QString());
    }

    // A list's text is selected by mouse inside one item, as in a text field: a drag that leaves the
    // item stops at its end, a double click takes a word, Ctrl+A the whole item, Ctrl+C copies, a
    // click elsewhere clears. A link is pointed at with a hand; a click opens it only for the
    // schemes that open directly.
    void selectingInAListItemCopiesTheSelection() {
        settings_->setAppearance(u"light"_qs);
        auto view = show(u"1. alpha beta\n   - `gamma` delta at [the site](https://example.com/a)\n"
                         "     - [the notes](file:///tmp/notes) and more\n2. last\n\nAfter the list."_qs);
        QVERIFY(view);
        QQuickItem* list = find(*view, u"listItems"_qs);
        QVERIFY(list);
        const QString text = list->property("text").toString();
        QCOMPARE(text, u"alpha beta\ngamma delta at the site\nthe notes and more\nlast"_qs);
        const auto at = [&](const QString& words, int offset = 0) { return placeOf(list, words, offset); };
        const auto copied = [&] { return copiedBy(*view); };

        QTest::mousePress(view.get(), Qt::LeftButton, {}, at(u"delta"_qs));
        QTest::mouseMove(view.get(), at(u"notes"_qs, 2));
        QTest::mouseRelease(view.get(), Qt::LeftButton, {}, at(u"notes"_qs, 2));
        QCOMPARE(list->property("selectedText").toString(), u"delta at the site"_qs);
        QVERIFY(grab(*view).save(QString::fromStdString(ORMIVA_TEST_OUTPUT_DIR) +
                                 QStringLiteral("/markdown_list_selected.png")));
        QCOMPARE(copied(), u"delta at the site"_qs);

        QTest::mouseDClick(view.get(), Qt::LeftButton, {}, at(u"beta"_qs, 2));
        QCOMPARE(copied(), u"beta"_qs);
        QTest::keyClick(view.get(), Qt::Key_A, Qt::ControlModifier);
        QCOMPARE(copied(), u"alpha beta"_qs);

        // Over a link the pointer is a hand, over text an I-beam.
        QTest::mouseMove(view.get(), at(u"site"_qs));
        QCOMPARE(list->cursor().shape(), Qt::PointingHandCursor);
        QTest::mouseMove(view.get(), at(u"delta"_qs));
        QCOMPARE(list->cursor().shape(), Qt::IBeamCursor);

        // What the desktop is asked to open, of either scheme.
        for (const char* scheme : {"https", "file"})
            QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), this, "open");
        QSignalSpy activated(list, SIGNAL(linkActivated(QString)));
        QTest::mouseClick(view.get(), Qt::LeftButton, {}, at(u"site"_qs));
        QTest::mouseClick(view.get(), Qt::LeftButton, {}, at(u"notes"_qs));
        QTest::mouseClick(view.get(), Qt::LeftButton, {}, at(u"more"_qs));
        for (const char* scheme : {"https", "file"}) QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
        QCOMPARE(activated.size(), 2);
        QCOMPARE(opened_, QList<QUrl>{QUrl(u"https://example.com/a"_qs)});
        QCOMPARE(list->property("selectedText").toString(), QString());

        QTest::mouseDClick(view.get(), Qt::LeftButton, {}, at(u"last"_qs, 1));
        QCOMPARE(list->property("selectedText").toString(), u"last"_qs);
        QQuickItem* after = nullptr;
        for (QQuickItem* item : items(view->rootObject()))
            if (item->inherits("QQuickTextEdit") && DrawnText::textOf(item) == u"After the list.") after = item;
        QVERIFY(after);
        QTest::mouseClick(view.get(), Qt::LeftButton, {}, after->mapToScene(QPointF(4, 6)).toPoint());
        QCOMPARE(list->property("selectedText").toString(), QString());
    }

    // A list laid out again at a new width wraps its items at it, and takes the height it is
    // estimated to take there, so its parts do not jump when they are laid out.
    void aListWrapsAgainAtANewWidth() {
        auto view = show(u"- a first item whose words go on long enough to wrap in a narrow window, and on\n"
                         "  - a nested item at the end of the list\n\nAfter."_qs);
        QVERIFY(view);
        QQuickItem* list = find(*view, u"listItems"_qs);
        QVERIFY(list);
        QQuickItem* markdown = find(*view, u"markdown"_qs);
        QQuickItem* block = list->parentItem()->parentItem();
        const auto estimated = [&] {
            QVariant estimate;
            QMetaObject::invokeMethod(markdown, "estimate", Q_RETURN_ARG(QVariant, estimate),
                                      Q_ARG(QVariant, QVariant::fromValue(block)));
            return estimate.toReal();
        };
        const qreal wide = list->height();
        QVERIFY2(qAbs(wide - estimated()) < 0.5, qPrintable(u"%1 against %2"_qs.arg(wide).arg(estimated())));
        view->rootObject()->setProperty("viewWidth", 300);
        QTRY_VERIFY(list->width() < 300);
        QVERIFY2(list->height() > wide + 20, qPrintable(QString::number(list->height())));
        QVERIFY2(qAbs(list->height() - estimated()) < 0.5,
                 qPrintable(u"%1 against %2"_qs.arg(list->height()).arg(estimated())));
        // Every word inside the list's width, the last item's last word below the first item's.
        const QRectF area = list->mapRectToScene(QRectF(0, 0, list->width(), list->height()));
        QVERIFY(DrawnText::drawnIn(list, u"and on"_qs, area));
        QVERIFY(DrawnText::drawnIn(list, u"of the list"_qs, area));
        // The paragraph after it follows it down.
        QTRY_VERIFY(DrawnText::drawnIn(view->rootObject(), u"After."_qs,
                                       QRectF(0, area.bottom(), 300, view->rootObject()->height() - area.bottom())));
        view->resize(300, qRound(view->rootObject()->height()));
        QVERIFY(grab(*view).save(QString::fromStdString(ORMIVA_TEST_OUTPUT_DIR) +
                                 QStringLiteral("/markdown_list_narrow.png")));
    }

    void languageLabelIsShownAsWritten() {
        auto view = show(u"```SWIFT two words\nlet x\n```"_qs);
        QVERIFY(view);
        QCOMPARE(find(*view, u"codeBlockLabel"_qs)->property("text").toString(), u"SWIFT two words"_qs);
    }

    void linksOpenOnlyForWebAndMail_data() {
        QTest::addColumn<QString>("link");
        QTest::addColumn<bool>("opens");
        QTest::newRow("http") << u"http://example.com"_qs << true;
        QTest::newRow("https in capitals") << u"HTTPS://example.com/a?b=c"_qs << true;
        QTest::newRow("mailto") << u"mailto:someone@example.com"_qs << true;
        QTest::newRow("file") << u"file:///etc/passwd"_qs << false;
        QTest::newRow("script") << u"javascript:alert(1)"_qs << false;
        QTest::newRow("custom handler") << u"vscode://file/x"_qs << false;
        QTest::newRow("ftp") << u"ftp://example.com"_qs << false;
        QTest::newRow("relative path") << u"docs/readme.md"_qs << false;
        QTest::newRow("empty") << QString() << false;
    }

    void linksOpenOnlyForWebAndMail() {
        QFETCH(QString, link);
        QFETCH(bool, opens);
        QCOMPARE(LinkPolicy::opensDirectly(QUrl(link)), opens);
    }

    // Blur then threshold: straight edges stay where the span's background
    // ends, corners come out round, and near shapes run together.
    void codeSpanShapesAreRoundedAndMerge() {
        QImage mask(120, 40, QImage::Format_ARGB32_Premultiplied);
        mask.fill(Qt::transparent);
        QPainter painter(&mask);
        painter.fillRect(QRect(10, 10, 30, 20), Qt::white);
        painter.fillRect(QRect(42, 10, 30, 20), Qt::white);  // 2 px gap: runs together
        painter.fillRect(QRect(90, 10, 20, 20), Qt::white);  // 18 px gap: stays apart
        painter.end();
        const QColor fill(24, 24, 27);
        const QImage shapes = InlineCodeBackground::thresholdedBlur(mask, 4, fill);
        const auto on = [&](int x, int y) { return shapes.pixelColor(x, y).alpha() == 255; };
        QVERIFY(on(25, 20));
        QCOMPARE(shapes.pixelColor(25, 20).rgb(), fill.rgb());
        QVERIFY(on(10, 20) && !on(8, 20));  // the left edge stays in place
        QVERIFY(on(25, 10) && !on(25, 8));  // so does the top edge
        QVERIFY(!on(10, 10));  // the corner is rounded off
        QVERIFY(on(41, 20));  // the narrow gap is filled
        QVERIFY(!on(81, 20));  // the wide gap is not
        QVERIFY(on(100, 20));
    }
};

ORMIVA_TEST_MAIN(MarkdownViewTest)
#include "markdown_view_test.moc"
