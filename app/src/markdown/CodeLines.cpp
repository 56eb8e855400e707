/*
 * Keeps code as a list of lines, each with its width and the highlighter state it starts in, and
 * draws only those near the visible area through reused tiles. New text comes whole through
 * setCode() or as an addition through append(); both end in refresh(), which scans from the first
 * changed line on and schedules a polish. updatePolish() then hands runs of lines to tiles. The
 * selection is two {column, line} points, {-1, -1} standing for none. Between calls `lines_` holds
 * at least one line, which the clamping and `lines_.back()` count on.
 */
#include "markdown/CodeLines.h"

#include "markdown/SelectionShortcuts.h"
#include "markdown/ShownCodeLines.h"

#include <QAbstractTextDocumentLayout>
#include <QClipboard>
#include <QCursor>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QHash>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextLayout>

#include <algorithm>
#include <cmath>

namespace {

// Lines shown beyond each edge of the viewport, so a small scroll finds them made.
constexpr int kOverscan = 8;
// And points beyond its sides, for a sideways scroll.
constexpr qreal kSideOverscan = 200;
// The lines each tile of shown lines draws.
constexpr int kTileLines = 16;

// The lines of `text`, cut at "\n", "\r\n" and "\r"; text after the last line
// end is a last line, empty if the text ends in one.
QList<QStringView> splitLines(QStringView text) {
    // The views point into `text`, which has to outlive them. "a\r\nb\n" gives "a", "b" and "",
    // and an empty text gives one empty line, so the result is never empty.
    QList<QStringView> lines;
    qsizetype start = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] != u'\n' && text[i] != u'\r') continue;
        lines.append(text.sliced(start, i - start));
        if (text[i] == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') ++i;
        start = i + 1;
    }
    lines.append(text.sliced(start));
    return lines;
}

bool isWordCharacter(QChar c) { return c.isLetterOrNumber() || c == u'_'; }

void putOnClipboard(const QString& text) {
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    clipboard->setText(text);
}

}  // namespace

CodeLines::CodeLines(QQuickItem* parent) : QQuickItem(parent), moves_(new ViewportMoves(this, [this] { polish(); })) {
    // With this flag clipRect() gives the part of the item visible in the viewport; without it
    // updatePolish() would get the whole item and make tiles for every line.
    setFlag(ItemObservesViewport);
    setAcceptedMouseButtons(Qt::LeftButton);
    setCursor(Qt::IBeamCursor);
    // Empty code is one empty line, the same as splitLines() makes of it, so addLines() has a last
    // line to extend.
    lines_.push_back({});
    updateMetrics();
}

void CodeLines::setCode(const QString& code) {
    if (code == code_) return;
    // Code that only adds to the old keeps its tiles and its selection; other code is split again
    // from the start.
    if (!grow(code)) {
        code_ = code;
        rebuild();
    }
    emit codeChanged();
}

void CodeLines::setGrowing(GrowingText* growing) {
    if (growing == growing_) return;
    // The old source's connections go first, or its additions would still land in these lines.
    for (const QMetaObject::Connection& connection : std::as_const(following_)) disconnect(connection);
    following_.clear();
    growing_ = growing;
    if (growing_) {
        following_ << connect(growing_, &GrowingText::appended, this, &CodeLines::append)
                   << connect(growing_, &GrowingText::changed, this, [this] { setCode(growing_->text()); });
        // Takes over what the source already holds, since its signals tell only of later changes.
        // A null source leaves the code as it is.
        setCode(growing_->text());
    }
    emit growingChanged();
}

void CodeLines::setLanguage(const QString& language) {
    if (language == language_) return;
    language_ = language;
    // Which comments and strings a line leaves open depends on the language, so each line's carry
    // is worked out again.
    refresh(0);
    emit languageChanged();
}

void CodeLines::setFont(const QFont& font) {
    if (font == font_) return;
    font_ = font;
    // Metrics come before the refresh: widthOf() measures with the `asciiAdvance_` set here.
    updateMetrics();
    refresh(0);
    emit fontChanged();
}

void CodeLines::setLineSpacing(qreal spacing) {
    if (qFuzzyCompare(spacing, lineSpacing_)) return;
    lineSpacing_ = spacing;
    updateMetrics();
    emit lineSpacingChanged();
}

void CodeLines::setPadding(qreal padding) {
    if (qFuzzyCompare(padding, padding_)) return;
    padding_ = padding;
    updateImplicitHeight();
    polish();
    emit paddingChanged();
}

void CodeLines::setKindColors(const QList<QColor>& colors) {
    if (colors == kindColors_) return;
    kindColors_ = colors;
    // Colours change neither carries nor widths, so the tiles draw again without a refresh().
    forget(0);
    emit styleChanged();
}

void CodeLines::setSelectionColor(const QColor& color) {
    if (color == selectionColor_) return;
    selectionColor_ = color;
    redrawTiles();
    emit styleChanged();
}

void CodeLines::setSelectedTextColor(const QColor& color) {
    if (color == selectedTextColor_) return;
    selectedTextColor_ = color;
    redrawTiles();
    emit styleChanged();
}

std::pair<int, int> CodeLines::selectedColumns(int line) const {
    const QPoint start = ordered(true);
    const QPoint end = ordered(false);
    if (start == end || line < start.y() || line > end.y()) return {0, 0};
    return {line == start.y() ? start.x() : 0, line == end.y() ? end.x() : int(lines_[size_t(line)].text.size())};
}

QString CodeLines::selectedText() const {
    const QPoint start = ordered(true);
    const QPoint end = ordered(false);
    if (start == end) return {};
    QStringList parts;
    for (int line = start.y(); line <= end.y(); ++line) {
        const QString& text = lines_[size_t(line)].text;
        const int from = line == start.y() ? start.x() : 0;
        // On a single-line selection `from` is the start column, so the length has to be counted
        // from it and not from 0.
        parts << (line == end.y() ? text.sliced(from, end.x() - from) : text.sliced(from));
    }
    // Lines are joined with "\n" whatever ended them in the code, while copy() hands out `code_`
    // with its own line ends.
    return parts.join(u'\n');
}

void CodeLines::copy() const { putOnClipboard(code_); }

void CodeLines::copySelection() const {
    const QString text = selectedText();
    // An empty selection leaves the clipboard's content alone.
    if (!text.isEmpty()) putOnClipboard(text);
}

void CodeLines::selectAll() {
    const int last = lineCount() - 1;
    select({0, 0}, {int(lines_[size_t(last)].text.size()), last});
}

QPoint CodeLines::positionAt(QPointF point) const {
    const int line = std::clamp(int(std::floor((point.y() - padding_) / lineHeight_)), 0, lineCount() - 1);
    // Shapes just this line, unwrapped, to find the column; the layout is thrown away afterwards.
    QTextLayout layout(lines_[size_t(line)].text, font_);
    layout.beginLayout();
    QTextLine textLine = layout.createLine();
    layout.endLayout();
    return {textLine.isValid() ? textLine.xToCursor(point.x() - padding_) : 0, line};
}

void CodeLines::componentComplete() {
    QQuickItem::componentComplete();
    moves_->watch();
    polish();
}

void CodeLines::itemChange(ItemChange change, const ItemChangeData& value) {
    QQuickItem::itemChange(change, value);
    if (change == ItemParentHasChanged || change == ItemSceneChange) {
        // A new parent or scene means other items between this one and the viewport, so the watch
        // is set up again.
        moves_->watch();
        polish();
    }
}

void CodeLines::geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) {
    QQuickItem::geometryChange(newGeometry, oldGeometry);
    polish();
}

// Shows the lines inside the viewport's visible part, and a few beyond, in tiles of a fixed run of
// lines each: a scroll moves the tiles drawn already and draws only those it brings in, and a
// growing block draws again only its last tile. Sideways, the tiles cover what is visible and a
// margin, kept while it holds what is visible and not much more.
void CodeLines::updatePolish() {
    const QRectF visible = clipRect();
    if (visible.isEmpty() || lineHeight_ <= 0) {
        hideTiles();
        return;
    }
    const int count = lineCount();
    const int top = std::clamp(int(std::floor((visible.top() - padding_) / lineHeight_)) - kOverscan, 0, count);
    const int bottom = std::clamp(int(std::ceil((visible.bottom() - padding_) / lineHeight_)) + kOverscan, 0, count);
    const qreal left = std::clamp(visible.left(), 0.0, width());
    const qreal right = std::clamp(visible.right(), 0.0, width());
    // The sides are kept through small sideways scrolls, as new ones change what each tile covers.
    // A fresh margin of 200 allows 200 points of movement either way before an edge is passed; the
    // limit of 400 drops a cover that has become far too wide, and the check against width() drops
    // one left from a wider item.
    const bool holds = shownLeft_ <= left && right <= shownRight_ && shownRight_ <= width();
    const bool near = left - shownLeft_ <= 2 * kSideOverscan && shownRight_ - right <= 2 * kSideOverscan;
    if (!holds || !near) {
        shownLeft_ = std::max(0.0, std::floor(left - kSideOverscan));
        shownRight_ = std::min(width(), std::ceil(right + kSideOverscan));
    }
    const int firstTile = top / kTileLines;
    // `bottom` is exclusive, hence the - 1: lines up to 96 end in tile 5, not 6. With no lines to
    // show the range is empty, so every tile is retired below and none is made.
    const int lastTile = bottom > top ? (bottom - 1) / kTileLines : firstTile - 1;
    // Tiles out of range are retired before new ones are handed out, so a scroll can reuse them at
    // once.
    for (auto tile = tiles_.begin(); tile != tiles_.end();) {
        if (tile->first >= firstTile && tile->first <= lastTile) {
            ++tile;
            continue;
        }
        tile->second->show(0, 0, 0, 0);
        spareTiles_.push_back(tile->second);
        tile = tiles_.erase(tile);
    }
    for (int number = firstTile; number <= lastTile; ++number) {
        // A reference into the map: a number not there yet starts as null and is filled in place
        // from the spares, or with a new tile if there are none.
        ShownCodeLines*& tile = tiles_[number];
        if (!tile && !spareTiles_.empty()) {
            tile = spareTiles_.back();
            spareTiles_.pop_back();
        }
        if (!tile) tile = new ShownCodeLines(this);
        tile->show(number * kTileLines, std::min(count, (number + 1) * kTileLines), shownLeft_, shownRight_);
    }
}

void CodeLines::hideTiles() {
    // The tiles stay children of this item and wait among the spares for updatePolish() to take
    // them up again.
    for (const auto& [number, tile] : tiles_) {
        tile->show(0, 0, 0, 0);
        spareTiles_.push_back(tile);
    }
    tiles_.clear();
}

void CodeLines::forget(int line) {
    for (const auto& [number, tile] : tiles_) tile->forget(line);
}

void CodeLines::redrawTiles() {
    for (const auto& [number, tile] : tiles_) tile->update();
}

void CodeLines::mousePressEvent(QMouseEvent* event) {
    forceActiveFocus(Qt::MouseFocusReason);
    // Dragging selects; the scrollers around keep their hands off.
    setKeepMouseGrab(true);
    const QPoint at = positionAt(event->position());
    // Shift keeps the old anchor and moves the other end. Without an anchor, or without Shift,
    // both ends land on the point, which clears the earlier selection and sets the anchor for a
    // drag.
    const bool extend = event->modifiers().testFlag(Qt::ShiftModifier) && anchor_.x() >= 0;
    select(extend ? anchor_ : at, at);
    event->accept();
}

void CodeLines::mouseMoveEvent(QMouseEvent* event) {
    if (anchor_.x() < 0) return;
    select(anchor_, positionAt(event->position()));
    event->accept();
}

void CodeLines::mouseDoubleClickEvent(QMouseEvent* event) {
    const QPoint at = positionAt(event->position());
    const QString& text = lines_[size_t(at.y())].text;
    // Widens both ways from the point: in "int foo_bar;" column 6 grows to [4, 11). Where no word
    // character touches the point, both ends stay put and the selection is empty.
    int from = at.x();
    int to = at.x();
    while (from > 0 && isWordCharacter(text[from - 1])) --from;
    while (to < text.size() && isWordCharacter(text[to])) ++to;
    select({from, at.y()}, {to, at.y()});
    event->accept();
}

void CodeLines::keyPressEvent(QKeyEvent* event) {
    if (event == QKeySequence::Copy) {
        copySelection();
    } else if (event == QKeySequence::SelectAll) {
        selectAll();
    } else {
        // Other keys are left to the items around.
        event->ignore();
        return;
    }
    event->accept();
}

// The shortcut check sees the event first; what it takes never reaches QQuickItem.
bool CodeLines::event(QEvent* event) { return takesSelectionShortcut(event) || QQuickItem::event(event); }

// As a text field that does not keep its selection: clicking elsewhere clears it.
void CodeLines::focusOutEvent(QFocusEvent* event) {
    QQuickItem::focusOutEvent(event);
    select({-1, -1}, {-1, -1});
}

bool CodeLines::grow(const QString& code) {
    if (!code.startsWith(code_)) return false;
    // Runs before `code_` is replaced, because addLines() looks at the old code's last character.
    // append() keeps the same order.
    addLines(QStringView(code).sliced(code_.size()));
    code_ = code;
    return true;
}

void CodeLines::append(QStringView added) {
    if (added.isEmpty()) return;
    addLines(added);
    code_ += added;
    emit codeChanged();
}

void CodeLines::addLines(QStringView added) {
    // A carriage return already ended its line: the line feed after it ends the same line.
    if (code_.endsWith(u'\r') && added.startsWith(u'\n')) added = added.sliced(1);
    // The last line so far is the first to change, as it takes the text before the addition's
    // first line end. Adding "b\nc" to "a" turns the lines into "ab" and "c".
    const qsizetype changed = qsizetype(lines_.size()) - 1;
    const QList<QStringView> parts = splitLines(added);
    lines_.back().text += parts.first();
    for (qsizetype i = 1; i < parts.size(); ++i) lines_.push_back({parts[i].toString()});
    refresh(changed);
}

void CodeLines::rebuild() {
    // Empties the tiles before the lines they point at by number are gone.
    hideTiles();
    lines_.clear();
    for (QStringView line : splitLines(code_)) lines_.push_back({line.toString()});
    if (anchor_.y() >= lineCount() || cursor_.y() >= lineCount()) anchor_ = cursor_ = {-1, -1};
    refresh(0);
}

void CodeLines::refresh(qsizetype first) {
    const int count = lineCount();
    const QFontMetricsF metrics(font_);
    // The carry of `first` depends only on the lines before it, which did not change, so the scan
    // can start there instead of at the top.
    Highlighter::Carry carry = lines_[size_t(first)].carry;
    if (first == 0) carry = Highlighter::Carry::none;
    qreal widest = first == 0 ? 0 : naturalWidth_;
    for (size_t i = size_t(first); i < lines_.size(); ++i) {
        Line& line = lines_[i];
        // Stored before tokenizeLine() overwrites `carry` with what this line leaves open for the
        // next.
        line.carry = carry;
        Highlighter::tokenizeLine(line.text, language_, carry);
        line.width = widthOf(line.text, metrics);
        widest = std::max(widest, line.width);
    }
    setNaturalWidth(widest);
    updateImplicitHeight();
    forget(int(first));
    polish();
    // `lines_` has already changed by now, so the count is compared with the one last announced.
    if (count != shownLineCount_) {
        shownLineCount_ = count;
        emit lineCountChanged();
    }
}

qreal CodeLines::widthOf(const QString& text, const QFontMetricsF& metrics) const {
    // Ten printable ASCII characters at an advance of 8 measure 80 without shaping. A tab or a
    // non-ASCII character sends the whole line to the font metrics.
    if (asciiAdvance_ > 0 &&
        std::all_of(text.cbegin(), text.cend(), [](QChar c) { return c.unicode() >= 0x20 && c.unicode() < 0x7F; }))
        return qreal(text.size()) * asciiAdvance_;
    return metrics.horizontalAdvance(text);
}

// The pitch of lines in a text item's document, whose layout rounds each line. Kept per font and
// spacing: every code block of an answer asks, as its height is estimated and as it is made.
qreal CodeLines::linePitch(const QFont& font, qreal lineSpacing) {
    static QHash<std::pair<QFont, qreal>, qreal> known;
    const auto key = std::make_pair(font, lineSpacing);
    if (const auto found = known.constFind(key); found != known.cend()) return *found;
    QTextDocument document;
    document.setDefaultFont(font);
    // Two blocks, because the distance between their tops includes the rounding and the spacing,
    // which the height of a single line would not show.
    document.setPlainText(QStringLiteral("x\nx"));
    QTextBlockFormat spaced;
    spaced.setLineHeight(lineSpacing, QTextBlockFormat::LineDistanceHeight);
    QTextCursor all(&document);
    all.select(QTextCursor::Document);
    all.mergeBlockFormat(spaced);
    QAbstractTextDocumentLayout* layout = document.documentLayout();
    const qreal pitch =
        layout->blockBoundingRect(document.lastBlock()).top() - layout->blockBoundingRect(document.firstBlock()).top();
    known.insert(key, pitch);
    return pitch;
}

void CodeLines::updateMetrics() {
    static QHash<QFont, qreal> advances;
    if (const auto known = advances.constFind(font_); known != advances.cend()) {
        asciiAdvance_ = *known;
    } else {
        const QFontMetricsF metrics(font_);
        QString printable;
        for (char16_t c = 0x20; c < 0x7F; ++c) printable += QChar(c);
        const qreal advance = metrics.horizontalAdvance(u'x');
        // The font counts as monospaced if the 95 printable characters together are as wide as 95
        // times "x", within 0.01. Otherwise 0 makes widthOf() measure each line.
        asciiAdvance_ =
            qAbs(metrics.horizontalAdvance(printable) - advance * qreal(printable.size())) < 0.01 ? advance : 0;
        advances.insert(font_, asciiAdvance_);
    }
    const qreal height = linePitch(font_, lineSpacing_);
    if (qFuzzyCompare(height, lineHeight_)) return;
    lineHeight_ = height;
    updateImplicitHeight();
    polish();
    emit lineHeightChanged();
}

void CodeLines::setNaturalWidth(qreal width) {
    if (qFuzzyCompare(width, naturalWidth_)) return;
    naturalWidth_ = width;
    emit naturalWidthChanged();
}

void CodeLines::updateImplicitHeight() { setImplicitHeight(2 * padding_ + lineCount() * lineHeight_); }

void CodeLines::select(QPoint anchor, QPoint cursor) {
    if (anchor == anchor_ && cursor == cursor_) return;
    anchor_ = anchor;
    cursor_ = cursor;
    // The text and its colours are unchanged, so the tiles only need repainting, not forget().
    redrawTiles();
    emit selectionChanged();
}

// The selection's start (or end), as {column, line}.
QPoint CodeLines::ordered(bool start) const {
    // The lines are compared first, then the columns. With the anchor at {5, 3} and the cursor at
    // {2, 1}, the start is the cursor and the end is the anchor.
    const bool anchorFirst = anchor_.y() < cursor_.y() || (anchor_.y() == cursor_.y() && anchor_.x() <= cursor_.x());
    return (anchorFirst == start) ? anchor_ : cursor_;
}
