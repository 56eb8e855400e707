#include "markdown/MarkdownListItems.h"

#include <QFontMetricsF>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <utility>

namespace {

// As a list draws its items: 10 points of indentation a level, a marker at least 18 points wide
// for a number and 10 for a bullet, 8 points before the text.
constexpr qreal kIndent = 10;
constexpr qreal kNumberWidth = 18;
constexpr qreal kBulletWidth = 10;
constexpr qreal kGap = 8;

QString markerOf(int number, bool ordered) {
    if (number == 0) return {};
    return ordered ? QString::number(number) + u'.' : QStringLiteral("\u2022");
}

}  // namespace

MarkdownListItems::MarkdownListItems(QQuickItem* parent) : InlineTextsItem(parent) {}

MarkdownListItems::~MarkdownListItems() = default;

void MarkdownListItems::setItems(const QVariantList& items) {
    if (itemsValue_ == items) return;
    itemsValue_ = items;
    // Laid out once complete: each of its styles set one by one would lay it all out again.
    if (isComponentComplete()) rebuild(false);
}

template <class T>
void MarkdownListItems::restyle(T& field, const T& value, bool relayout) {
    if (field == value) return;
    field = value;
    if (relayout && isComponentComplete()) return rebuild(true);
    emit styleChanged();
    update();
}

void MarkdownListItems::componentComplete() {
    InlineTextsItem::componentComplete();
    rebuild(true);
}

void MarkdownListItems::setFont(const QFont& font) { restyle(font_, font, true); }
void MarkdownListItems::setCodeFont(const QFont& font) { restyle(codeFont_, font, true); }
void MarkdownListItems::setLineSpacing(qreal spacing) { restyle(lineSpacing_, spacing, true); }
void MarkdownListItems::setItemSpacing(qreal spacing) { restyle(itemSpacing_, spacing, true); }
void MarkdownListItems::setColor(const QColor& color) { restyle(color_, color, true); }
void MarkdownListItems::setMarkerColor(const QColor& color) { restyle(markerColor_, color, false); }
void MarkdownListItems::setLinkColor(const QColor& color) { restyle(linkColor_, color, true); }
void MarkdownListItems::setCodeFill(const QColor& color) { restyle(codeFill_, color, false); }
void MarkdownListItems::setSelectionColor(const QColor& color) { restyle(selectionColor_, color, false); }

void MarkdownListItems::rebuild(bool restyle) {
    if (restyle) emit styleChanged();
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    // As a text item with the default render type measures its text.
    option.setUseDesignMetrics(true);
    const QFontMetricsF metrics(font_);
    std::vector<Entry> entries;
    entries.reserve(size_t(itemsValue_.size()));
    for (qsizetype i = 0; i < itemsValue_.size(); ++i) {
        const QVariantMap item = itemsValue_[i].toMap();
        const QString source = item.value(QStringLiteral("text")).toString();
        Entry entry;
        // An item that stayed as it was keeps its layout, and its lines while its width does.
        if (Entry* kept = !restyle && size_t(i) < entries_.size() ? &entries_[size_t(i)] : nullptr;
            kept && kept->layout && kept->source == source) {
            entry = std::move(*kept);
        } else {
            entry.style(source, parsed_, font_, color_, codeFont_, linkColor_, option);
        }
        entry.depth = item.value(QStringLiteral("depth")).toInt();
        entry.number = item.value(QStringLiteral("number")).toInt();
        entry.ordered = item.value(QStringLiteral("ordered")).toBool();
        entry.marker = markerOf(entry.number, entry.ordered);
        entry.markerWidth =
            std::max(entry.ordered ? kNumberWidth : kBulletWidth, std::ceil(metrics.horizontalAdvance(entry.marker)));
        entries.push_back(std::move(entry));
    }
    entries_ = std::move(entries);
    // The selection stays only while its item does.
    keepSelectionInItsText();
    place();
    emit itemsChanged();
}

void MarkdownListItems::place() {
    const QFontMetricsF metrics(font_);
    qreal top = 0;
    for (Entry& entry : entries_) {
        const qreal x = entry.depth * kIndent + entry.markerWidth + kGap;
        if (entry.brokenAt != width() - x) breakLines(entry, width() - x);
        entry.origin = {x, top};
        // As high as its text, or its marker's line where that is higher.
        top += std::max(entry.height, metrics.height()) + itemSpacing_;
    }
    setImplicitHeight(entries_.empty() ? 0 : top - itemSpacing_);
    update();
}

void MarkdownListItems::breakLines(Entry& entry, qreal width) const {
    entry.brokenAt = width;
    // As a document lays out its lines with this much space between them.
    qreal y = 0;
    entry.layout->beginLayout();
    for (QTextLine line = entry.layout->createLine(); line.isValid(); line = entry.layout->createLine()) {
        line.setLineWidth(std::max<qreal>(width, 1));
        line.setPosition({0, y});
        y += std::ceil(line.ascent() + line.descent() + line.leading()) + lineSpacing_;
    }
    entry.layout->endLayout();
    entry.height = y;
}

void MarkdownListItems::geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) {
    InlineTextsItem::geometryChange(newGeometry, oldGeometry);
    if (isComponentComplete() && newGeometry.width() != oldGeometry.width()) place();
}

QString MarkdownListItems::text() const {
    QStringList lines;
    for (const Entry& entry : entries_) lines << entry.text;
    return lines.join(u'\n');
}

const InlineLayout* MarkdownListItems::textAt(int text) const {
    return text >= 0 && size_t(text) < entries_.size() ? &entries_[size_t(text)] : nullptr;
}

QRectF MarkdownListItems::positionToRectangle(int position) const {
    for (const Entry& entry : entries_) {
        if (position <= entry.text.size()) return entry.cursorRect(position).translated(entry.origin);
        // Past this item and the line end after it.
        position -= int(entry.text.size()) + 1;
    }
    return {};
}

QRectF MarkdownListItems::itemRect(int index) const {
    if (index < 0 || size_t(index) >= entries_.size()) return {};
    const Entry& entry = entries_[size_t(index)];
    return {entry.origin, QSizeF(width() - entry.origin.x(), entry.height)};
}

QString MarkdownListItems::itemText(int index) const {
    return index >= 0 && size_t(index) < entries_.size() ? entries_[size_t(index)].text : QString();
}

QString MarkdownListItems::marker(int index) const {
    return index >= 0 && size_t(index) < entries_.size() ? entries_[size_t(index)].marker : QString();
}

MarkdownListItems::Place MarkdownListItems::placeAt(QPointF point, int entry) const {
    if (entries_.empty()) return {};
    if (entry < 0) {
        // The item below the point's height, or the last; a point in the space between two
        // items belongs to the one above.
        entry = int(entries_.size()) - 1;
        for (size_t i = 1; i < entries_.size(); ++i) {
            if (point.y() < entries_[i].origin.y()) {
                entry = int(i) - 1;
                break;
            }
        }
    }
    const Entry& found = entries_[size_t(entry)];
    return {entry, found.cursorAt(point - found.origin)};
}

QString MarkdownListItems::linkAt(QPointF point) const {
    const Place place = placeAt(point);
    return place.valid() ? entries_[size_t(place.text)].linkAt(point - entries_[size_t(place.text)].origin) : QString();
}

void MarkdownListItems::paint(QPainter* painter) {
    const QRectF shown = painter->clipBoundingRect().isEmpty() ? boundingRect() : painter->clipBoundingRect();
    const QFontMetricsF metrics(font_);
    for (size_t i = 0; i < entries_.size(); ++i) {
        const Entry& entry = entries_[i];
        if (entry.origin.y() > shown.bottom() || entry.origin.y() + entry.height < shown.top()) continue;
        const QTextLine first = entry.layout->lineCount() > 0 ? entry.layout->lineAt(0) : QTextLine();
        // The marker right-aligned in its space, on the first line's baseline.
        if (!entry.marker.isEmpty()) {
            const qreal baseline = entry.origin.y() + (first.isValid() ? first.y() + first.ascent() : metrics.ascent());
            painter->setFont(font_);
            painter->setPen(markerColor_);
            painter->drawText(
                QPointF(entry.depth * kIndent + entry.markerWidth - metrics.horizontalAdvance(entry.marker), baseline),
                entry.marker);
        }
        entry.draw(painter, entry.origin, codeFill_, selectionIn(int(i)), selectionColor_, color_);
    }
}
