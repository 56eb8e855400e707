#include "markdown/CodeLines.h"

#include <QAbstractTextDocumentLayout>
#include <QClipboard>
#include <QCursor>
#include <QFontMetricsF>
#include <QGuiApplication>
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

enum Role { LineRole = Qt::UserRole + 1, LineTextRole, CarryRole, SelectedFromRole, SelectedToRole };

// The lines of `text`, cut at "\n", "\r\n" and "\r"; text after the last line
// end is a last line, empty if the text ends in one.
QList<QStringView> splitLines(QStringView text) {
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

// The shown lines, `first_` up to `last_`, as rows: the range moves by rows
// added and removed at its ends, so the views of lines still shown stay.
class CodeLines::Rows : public QAbstractListModel {
public:
    explicit Rows(CodeLines* lines) : QAbstractListModel(lines), lines_(lines) {}

    int rowCount(const QModelIndex& parent) const override { return parent.isValid() ? 0 : last_ - first_; }

    QVariant data(const QModelIndex& index, int role) const override {
        const int line = first_ + index.row();
        if (!index.isValid() || line >= lines_->lineCount()) return {};
        const Line& entry = lines_->lines_[size_t(line)];
        switch (role) {
            case LineRole: return line;
            case LineTextRole: return entry.text;
            case CarryRole: return int(entry.carry);
            case SelectedFromRole:
            case SelectedToRole: {
                const auto [from, to] = selectedColumns(line);
                return role == SelectedFromRole ? from : to;
            }
            default: return {};
        }
    }

    QHash<int, QByteArray> roleNames() const override {
        return {{LineRole, "line"},
                {LineTextRole, "lineText"},
                {CarryRole, "carry"},
                {SelectedFromRole, "selectedFrom"},
                {SelectedToRole, "selectedTo"}};
    }

    void show(int first, int last) {
        if (first >= last) first = last = 0;
        if (first == first_ && last == last_) return;
        if (first_ == last_ || first == last || last <= first_ || first >= last_) {
            beginResetModel();
            first_ = first;
            last_ = last;
            endResetModel();
            return;
        }
        if (first > first_) {
            beginRemoveRows({}, 0, first - first_ - 1);
            first_ = first;
            endRemoveRows();
        }
        if (last < last_) {
            beginRemoveRows({}, last - first_, last_ - first_ - 1);
            last_ = last;
            endRemoveRows();
        }
        if (first < first_) {
            beginInsertRows({}, 0, first_ - first - 1);
            first_ = first;
            endInsertRows();
        }
        if (last > last_) {
            beginInsertRows({}, last_ - first_, last - first_ - 1);
            last_ = last;
            endInsertRows();
        }
    }

    void clear() { show(0, 0); }

    // The shown lines from `line` on changed `roles`.
    void changed(int line, const QList<int>& roles) {
        const int from = std::max(line, first_);
        if (from >= last_) return;
        emit dataChanged(index(from - first_), index(last_ - first_ - 1), roles);
    }

private:
    // The columns of `line` inside the selection, as [from, to).
    std::pair<int, int> selectedColumns(int line) const {
        const QPoint start = lines_->ordered(true);
        const QPoint end = lines_->ordered(false);
        if (start == end || line < start.y() || line > end.y()) return {0, 0};
        const int length = int(lines_->lines_[size_t(line)].text.size());
        return {line == start.y() ? start.x() : 0, line == end.y() ? end.x() : length};
    }

    CodeLines* lines_;
    int first_ = 0;
    int last_ = 0;
};

CodeLines::CodeLines(QQuickItem* parent)
    : QQuickItem(parent), rows_(new Rows(this)), moves_(new ViewportMoves(this, [this] { polish(); })) {
    setFlag(ItemObservesViewport);
    setAcceptedMouseButtons(Qt::LeftButton);
    setCursor(Qt::IBeamCursor);
    lines_.push_back({});
    updateMetrics();
}

void CodeLines::setCode(const QString& code) {
    if (code == code_) return;
    if (!grow(code)) {
        code_ = code;
        rebuild();
    }
    emit codeChanged();
}

void CodeLines::setGrowing(GrowingText* growing) {
    if (growing == growing_) return;
    for (const QMetaObject::Connection& connection : std::as_const(following_)) disconnect(connection);
    following_.clear();
    growing_ = growing;
    if (growing_) {
        following_ << connect(growing_, &GrowingText::appended, this, &CodeLines::append)
                   << connect(growing_, &GrowingText::changed, this, [this] { setCode(growing_->text()); });
        setCode(growing_->text());
    }
    emit growingChanged();
}

void CodeLines::setLanguage(const QString& language) {
    if (language == language_) return;
    language_ = language;
    refresh(0);
    emit languageChanged();
}

void CodeLines::setFont(const QFont& font) {
    if (font == font_) return;
    font_ = font;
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

QAbstractItemModel* CodeLines::rows() const { return rows_; }

QString CodeLines::selectedText() const {
    const QPoint start = ordered(true);
    const QPoint end = ordered(false);
    if (start == end) return {};
    QStringList parts;
    for (int line = start.y(); line <= end.y(); ++line) {
        const QString& text = lines_[size_t(line)].text;
        const int from = line == start.y() ? start.x() : 0;
        parts << (line == end.y() ? text.sliced(from, end.x() - from) : text.sliced(from));
    }
    return parts.join(u'\n');
}

void CodeLines::copy() const { putOnClipboard(code_); }

void CodeLines::copySelection() const {
    const QString text = selectedText();
    if (!text.isEmpty()) putOnClipboard(text);
}

void CodeLines::selectAll() {
    const int last = lineCount() - 1;
    select({0, 0}, {int(lines_[size_t(last)].text.size()), last});
}

QPoint CodeLines::positionAt(QPointF point) const {
    const int line = std::clamp(int(std::floor((point.y() - padding_) / lineHeight_)), 0, lineCount() - 1);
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
        moves_->watch();
        polish();
    }
}

void CodeLines::geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) {
    QQuickItem::geometryChange(newGeometry, oldGeometry);
    polish();
}

// Shows the lines inside the viewport's visible part, and a few beyond.
void CodeLines::updatePolish() {
    const QRectF visible = clipRect();
    if (visible.isEmpty() || lineHeight_ <= 0) {
        rows_->clear();
        return;
    }
    const int first = int(std::floor((visible.top() - padding_) / lineHeight_)) - kOverscan;
    const int last = int(std::ceil((visible.bottom() - padding_) / lineHeight_)) + kOverscan;
    rows_->show(std::clamp(first, 0, lineCount()), std::clamp(last, 0, lineCount()));
}

void CodeLines::mousePressEvent(QMouseEvent* event) {
    forceActiveFocus(Qt::MouseFocusReason);
    // Dragging selects; the scrollers around keep their hands off.
    setKeepMouseGrab(true);
    const QPoint at = positionAt(event->position());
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
        event->ignore();
        return;
    }
    event->accept();
}

// Copy and select-all are this item's while it has the focus, before any shortcut of the window.
bool CodeLines::event(QEvent* event) {
    if (event->type() == QEvent::ShortcutOverride) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key == QKeySequence::Copy || key == QKeySequence::SelectAll) {
            event->accept();
            return true;
        }
    }
    return QQuickItem::event(event);
}

// As a text field that does not keep its selection: clicking elsewhere clears it.
void CodeLines::focusOutEvent(QFocusEvent* event) {
    QQuickItem::focusOutEvent(event);
    select({-1, -1}, {-1, -1});
}

bool CodeLines::grow(const QString& code) {
    if (!code.startsWith(code_)) return false;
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
    const qsizetype changed = qsizetype(lines_.size()) - 1;
    const QList<QStringView> parts = splitLines(added);
    lines_.back().text += parts.first();
    for (qsizetype i = 1; i < parts.size(); ++i) lines_.push_back({parts[i].toString()});
    refresh(changed);
}

void CodeLines::rebuild() {
    rows_->clear();
    lines_.clear();
    for (QStringView line : splitLines(code_)) lines_.push_back({line.toString()});
    if (anchor_.y() >= lineCount() || cursor_.y() >= lineCount()) anchor_ = cursor_ = {-1, -1};
    refresh(0);
}

void CodeLines::refresh(qsizetype first) {
    const int count = lineCount();
    const QFontMetricsF metrics(font_);
    Highlighter::Carry carry = lines_[size_t(first)].carry;
    if (first == 0) carry = Highlighter::Carry::none;
    qreal widest = first == 0 ? 0 : naturalWidth_;
    for (size_t i = size_t(first); i < lines_.size(); ++i) {
        Line& line = lines_[i];
        line.carry = carry;
        Highlighter::tokenizeLine(line.text, language_, carry);
        line.width = widthOf(line.text, metrics);
        widest = std::max(widest, line.width);
    }
    setNaturalWidth(widest);
    updateImplicitHeight();
    rows_->changed(int(first), {LineTextRole, CarryRole, SelectedFromRole, SelectedToRole});
    polish();
    if (count != shownLineCount_) {
        shownLineCount_ = count;
        emit lineCountChanged();
    }
}

qreal CodeLines::widthOf(const QString& text, const QFontMetricsF& metrics) const {
    if (asciiAdvance_ > 0 &&
        std::all_of(text.cbegin(), text.cend(), [](QChar c) { return c.unicode() >= 0x20 && c.unicode() < 0x7F; }))
        return qreal(text.size()) * asciiAdvance_;
    return metrics.horizontalAdvance(text);
}

// The pitch of lines in a text item's document, whose layout rounds each line.
qreal CodeLines::linePitch(const QFont& font, qreal lineSpacing) {
    QTextDocument document;
    document.setDefaultFont(font);
    document.setPlainText(QStringLiteral("x\nx"));
    QTextBlockFormat spaced;
    spaced.setLineHeight(lineSpacing, QTextBlockFormat::LineDistanceHeight);
    QTextCursor all(&document);
    all.select(QTextCursor::Document);
    all.mergeBlockFormat(spaced);
    QAbstractTextDocumentLayout* layout = document.documentLayout();
    return layout->blockBoundingRect(document.lastBlock()).top() -
           layout->blockBoundingRect(document.firstBlock()).top();
}

void CodeLines::updateMetrics() {
    const QFontMetricsF metrics(font_);
    QString printable;
    for (char16_t c = 0x20; c < 0x7F; ++c) printable += QChar(c);
    const qreal advance = metrics.horizontalAdvance(u'x');
    asciiAdvance_ = qAbs(metrics.horizontalAdvance(printable) - advance * qreal(printable.size())) < 0.01 ? advance : 0;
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
    rows_->changed(0, {SelectedFromRole, SelectedToRole});
    emit selectionChanged();
}

// The selection's start (or end), as {column, line}.
QPoint CodeLines::ordered(bool start) const {
    const bool anchorFirst = anchor_.y() < cursor_.y() || (anchor_.y() == cursor_.y() && anchor_.x() <= cursor_.x());
    return (anchorFirst == start) ? anchor_ : cursor_;
}
