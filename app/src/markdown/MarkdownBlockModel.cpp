/*
 * Presents markdown text as list rows, one block each, and estimates the heights of blocks from
 * their content. The text comes from setText() or from a GrowingText, which takes precedence while
 * it is set; both ways end in show(), which compares the cache's new blocks with the rows shown
 * and announces the differences. Table columns, code texts and line counts are made on demand and
 * stored by row number, so show() has to drop or update them when a row's block changes or goes.
 */
#include "markdown/MarkdownBlockModel.h"

#include <QFontMetricsF>
#include <QSet>

#include "markdown/CodeLines.h"
#include "markdown/ParagraphHeight.h"

using namespace MarkdownBlocks;

namespace {

template <class... Ts>
struct Overloaded : Ts... {
    using Ts::operator()...;
};
template <class... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;

// The entries a list part draws, its nested lists flattened: each item at its depth with its
// number in its own list, the text that goes on with an item after it.
QList<ListNesting::Entry> entries(const Bullets& bullets) {
    // Only a continued part starts from the stored levels; another list begins with none.
    ListNesting nesting(bullets.continued ? bullets.levels : QList<ListLevel>(), bullets.ordered);
    QList<ListNesting::Entry> flat;
    const auto add = [&flat](ListNesting::Entry entry) {
        if (entry.number > 0) return flat.append(std::move(entry));
        // Without a number this is text that goes on with an item: it joins the last entry of its
        // depth, past deeper ones. After depths 0, 1, 1 a text of depth 0 is joined to the first
        // entry. A shallower entry ends the search, and the text then becomes an entry of its own.
        for (qsizetype i = flat.size() - 1; i >= 0 && flat[i].depth >= entry.depth; --i) {
            if (flat[i].depth == entry.depth) {
                flat[i].text += u' ' + entry.text;
                return;
            }
        }
        flat.append(std::move(entry));
    };
    for (qsizetype i = 0; i < bullets.items.size(); ++i) {
        const ListItem& item = bullets.items[i];
        // The first item is the rest of one begun in the part before, so nesting.item() is not
        // called for it and its entry has number 0. Its children are still read below.
        if (i == 0 && bullets.continuesItem) {
            const QString text = trimmedCharacters(item.text).toString();
            if (!text.isEmpty()) add(ListNesting::Entry{0, 0, nesting.levels().first().ordered, text});
        } else {
            ListNesting::Entry entry = nesting.item();
            entry.text = item.text;
            flat.append(std::move(entry));
        }
        for (const QString& child : item.children) add(nesting.child(child));
    }
    return flat;
}

QVariant listItems(const Bullets& bullets) {
    QVariantList items;
    for (const ListNesting::Entry& entry : entries(bullets))
        items.append(QVariantMap{{u"depth"_qs, entry.depth},
                                 {u"number"_qs, entry.number},
                                 {u"ordered"_qs, entry.ordered},
                                 {u"text"_qs, entry.text}});
    return items;
}

QVariant tableRows(const Table& table) {
    QVariantList rows;
    // Appended as one element, so the result is a list of rows, not one long list of cells.
    for (const QStringList& row : table.rows) rows.append(row);
    return rows;
}

// What a role reads for a block without it. A row whose block changes kind while
// the text streams (a paragraph that becomes a code block) still has the views of
// its old kind for a moment; they read these rather than undefined.
QVariant emptyValue(int role) {
    switch (role) {
        case MarkdownBlockModel::LevelRole: return 1;
        case MarkdownBlockModel::OrderedRole:
        case MarkdownBlockModel::ContinuedRole:
        case MarkdownBlockModel::GluedRole: return false;
        case MarkdownBlockModel::ItemsRole:
        case MarkdownBlockModel::RowsRole: return QVariantList();
        case MarkdownBlockModel::HeaderRole: return QStringList();
        case MarkdownBlockModel::TextRole:
        case MarkdownBlockModel::LanguageRole:
        case MarkdownBlockModel::CodeRole: return QString();
        case MarkdownBlockModel::ColumnsRole: return QVariant::fromValue<QObject*>(nullptr);
        default: return {};
    }
}

// The height of one line of `font` in a text item without extra spacing.
qreal lineHeight(const QFont& font) { return ParagraphHeight::estimate(u"x", font, 0, 0); }

}  // namespace

MarkdownBlockModel::MarkdownBlockModel(QObject* parent) : QAbstractListModel(parent) {}

void MarkdownBlockModel::setText(const QString& text) {
    if (text == text_) return;
    text_ = text;
    // While a GrowingText is set the text is only stored; setGrowing() shows it once that is taken
    // away.
    if (!growing_) show(cache_.blocks(text));
}

void MarkdownBlockModel::setGrowing(GrowingText* growing) {
    if (growing == growing_) return;
    disconnect(appended_);
    disconnect(changed_);
    growing_ = growing;
    if (growing_) {
        appended_ = connect(growing_, &GrowingText::appended, this, &MarkdownBlockModel::grow);
        changed_ = connect(growing_, &GrowingText::changed, this, [this] { show(cache_.blocks(growing_->text())); });
        show(cache_.blocks(growing_->text()));
    } else {
        show(cache_.blocks(text_));
    }
    emit growingChanged();
}

// With 100 characters read so far and 5 added, the owner must now hold 105; only then is the
// addition handed to the cache alone.
void MarkdownBlockModel::grow(QStringView added) {
    // What the owner added is checked only by length: a text that ends otherwise than shown is read again.
    if (growing_->text().size() != cache_.text().size() + added.size()) return show(cache_.blocks(growing_->text()));
    show(cache_.append(added));
}

void MarkdownBlockModel::show(const QList<Block>& blocks) {
    // Rows present both before and now are changed in place, and the difference in number is made
    // up at the end: from 5 to 7 blocks, rows 0 to 4 stay and 5 and 6 are inserted.
    const qsizetype kept = std::min(blocks.size(), blocks_.size());
    // The rows mirror the cache's previous answer, so the blocks it carried over need no look.
    for (qsizetype i = std::min(cache_.carriedOver(), kept); i < kept; ++i) {
        // The open code block at the end only grew: comparing it would read all of it.
        const bool grew = cache_.openCodeGrew() && i == kept - 1 && i == blocks.size() - 1 &&
                          std::holds_alternative<Code>(blocks_[i]);
        if (!grew && blocks[i] == blocks_[i]) continue;
        // Points into blocks_[i], so it has to be used before the assignment below.
        const auto* table = std::get_if<Table>(&blocks_[i]);
        const auto* next = std::get_if<Table>(&blocks[i]);
        // Another table, or none: the parts from here on measure their columns afresh.
        if (table && (!next || next->header != table->header || next->continued != table->continued))
            forgetColumnsFrom(i);
        const QString before = std::holds_alternative<Code>(blocks_[i]) ? std::get<Code>(blocks_[i]).code : QString();
        blocks_[i] = blocks[i];
        // The old code is passed only when it is known to be the beginning of the new; an empty
        // string makes codeChanged() start afresh. This comes before dataChanged so that a view
        // that then asks for a height gets the new line count.
        codeChanged(i, grew ? before : QString());
        emit dataChanged(index(int(i)), index(int(i)));
    }
    if (blocks.size() > blocks_.size()) {
        beginInsertRows({}, int(blocks_.size()), int(blocks.size()) - 1);
        blocks_.append(blocks.sliced(blocks_.size()));
        endInsertRows();
    } else if (blocks.size() < blocks_.size()) {
        beginRemoveRows({}, int(blocks.size()), int(blocks_.size()) - 1);
        blocks_.resize(blocks.size());
        forgetColumnsFrom(blocks.size());
        // A code text goes with its row, by deleteLater() because views may still hold it at this
        // point. Line counts get a pass of their own below, since a row can have one without a
        // code text.
        for (auto it = codeTexts_.begin(); it != codeTexts_.end();) {
            if (it.key() < blocks.size()) {
                ++it;
                continue;
            }
            it.value()->deleteLater();
            codeLines_.remove(it.key());
            it = codeTexts_.erase(it);
        }
        codeLines_.removeIf([&](auto entry) { return entry.key() >= blocks.size(); });
        endRemoveRows();
    }
    emit textChanged();
}

void MarkdownBlockModel::codeChanged(qsizetype row, const QString& before) {
    GrowingText* code = codeTexts_.value(row);
    const auto* now = std::get_if<Code>(&blocks_[row]);
    // Grown at its end: only the addition is read, by the line count and by the view.
    if (now && !before.isEmpty() && now->code.size() >= before.size()) {
        // Going from "a\nb" to "a\nb\nc\n" adds two line ends, so a count of 2 becomes 4. A count
        // not yet made is left to codeHeight().
        if (auto lines = codeLines_.find(row); lines != codeLines_.end())
            *lines += QStringView(now->code).sliced(before.size()).count(u'\n');
        if (code) code->grew(before.size());
        return;
    }
    // codeHeight() counts again when asked. The code text is told even if the row is no longer
    // code; its reader then gives an empty string.
    codeLines_.remove(row);
    if (code) code->change();
}

void MarkdownBlockModel::forgetColumnsFrom(qsizetype row) {
    // Rows of one table share an object, so a set keeps it from being deleted twice. With rows 3
    // to 5 sharing one, forgetting from row 4 clears two entries, but row 3 keeps the object
    // alive.
    QSet<MarkdownTableColumns*> dropped;
    for (auto it = columns_.begin(); it != columns_.end();) {
        if (it.key() >= row) {
            dropped.insert(it.value());
            it = columns_.erase(it);
        } else {
            ++it;
        }
    }
    // A table begun above keeps its columns.
    for (MarkdownTableColumns* columns : std::as_const(columns_)) dropped.remove(columns);
    for (MarkdownTableColumns* columns : std::as_const(dropped)) columns->deleteLater();
}

MarkdownTableColumns* MarkdownBlockModel::columnsOf(qsizetype row) const {
    if (MarkdownTableColumns* known = columns_.value(row)) return known;
    const auto* table = std::get_if<Table>(&blocks_[row]);
    if (!table) return nullptr;
    // A later part shares the columns of the part before it.
    const bool continues = table->continued && row > 0 && std::holds_alternative<Table>(blocks_[row - 1]);
    // Asked for a later part, this goes up to the row where the table begins and stores the object
    // for each row on the way back. The model is the parent, and so the owner, of a new one.
    MarkdownTableColumns* columns =
        continues ? columnsOf(row - 1) : new MarkdownTableColumns(const_cast<MarkdownBlockModel*>(this));
    columns_.insert(row, columns);
    return columns;
}

GrowingText* MarkdownBlockModel::codeTextOf(qsizetype row) const {
    if (GrowingText* known = codeTexts_.value(row)) return known;
    // The reader looks the row up at each call rather than keeping the code, so the object stays
    // usable when the row's block changes, and gives an empty string once the row is gone or of
    // another kind.
    auto* code = new GrowingText(
        [this, row] {
            const auto* block = row < blocks_.size() ? std::get_if<Code>(&blocks_[row]) : nullptr;
            return block ? block->code : QString();
        },
        const_cast<MarkdownBlockModel*>(this));
    codeTexts_.insert(row, code);
    return code;
}

int MarkdownBlockModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(blocks_.size()); }

QVariant MarkdownBlockModel::data(const QModelIndex& index, int role) const {
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) return {};
    const Block& block = blocks_[index.row()];
    if (role == KindRole) {
        // In the order of the alternatives of Block, whose index picks the name; both have to
        // change together.
        static const QStringList kinds{u"heading"_qs, u"paragraph"_qs, u"bullets"_qs, u"code"_qs,
                                       u"quote"_qs,   u"table"_qs,     u"rule"_qs};
        return kinds[qsizetype(block.index())];
    }
    if (role == CodeTextRole)
        return QVariant::fromValue(std::holds_alternative<Code>(block) ? codeTextOf(index.row()) : nullptr);
    if (role == ColumnsRole) return QVariant::fromValue<QObject*>(columnsOf(index.row()));
    const QVariant value = std::visit(
        Overloaded{
            [role](const Heading& b) -> QVariant {
                return role == LevelRole ? QVariant(b.level) : role == TextRole ? QVariant(b.text) : QVariant();
            },
            [role](const Paragraph& b) -> QVariant {
                return role == TextRole        ? QVariant(b.text)
                       : role == ContinuedRole ? QVariant(b.continued)
                       : role == GluedRole     ? QVariant(b.glued)
                                               : QVariant();
            },
            [role](const Bullets& b) -> QVariant {
                return role == ItemsRole       ? listItems(b)
                       : role == OrderedRole   ? QVariant(b.ordered)
                       : role == ContinuedRole ? QVariant(b.continued)
                                               : QVariant();
            },
            [role](const Code& b) -> QVariant {
                return role == LanguageRole ? QVariant(b.language) : role == CodeRole ? QVariant(b.code) : QVariant();
            },
            [role](const Quote& b) -> QVariant {
                return role == TextRole        ? QVariant(b.text)
                       : role == ContinuedRole ? QVariant(b.continued)
                       : role == GluedRole     ? QVariant(b.glued)
                                               : QVariant();
            },
            [role](const Table& b) -> QVariant {
                return role == HeaderRole      ? QVariant(b.header)
                       : role == RowsRole      ? tableRows(b)
                       : role == ContinuedRole ? QVariant(b.continued)
                                               : QVariant();
            },
            [](const Rule&) -> QVariant { return {}; },
        },
        block);
    // An invalid result means the block has no such role, like the level of a paragraph, which
    // then reads 1. An empty text is valid and passes as it is.
    return value.isValid() ? value : emptyValue(role);
}

QHash<int, QByteArray> MarkdownBlockModel::roleNames() const {
    return {{KindRole, "kind"},        {LevelRole, "level"},         {TextRole, "text"},   {ItemsRole, "items"},
            {OrderedRole, "ordered"},  {LanguageRole, "language"},   {CodeRole, "code"},   {HeaderRole, "header"},
            {RowsRole, "rows"},        {ContinuedRole, "continued"}, {GluedRole, "glued"}, {ColumnsRole, "columns"},
            {CodeTextRole, "codeText"}};
}

qreal MarkdownBlockModel::comfortableLineSpacing(const QFont& font) {
    const QFontMetricsF metrics(font);
    // The spacing that brings a line to 24.025: a font with ascent 14, descent 4 and no leading
    // gets 6.025, one already taller gets 0.
    return std::max(0.0, 24.025 - (metrics.ascent() + metrics.descent() + metrics.leading()));
}

qreal MarkdownBlockModel::paragraphHeight(const QString& text, const QFont& font, qreal lineSpacing, qreal width) {
    return ParagraphHeight::estimate(text, font, lineSpacing, width);
}

qreal MarkdownBlockModel::listHeight(int row, const QFont& font, qreal lineSpacing, qreal width,
                                     qreal itemSpacing) const {
    const auto* bullets = row < blocks_.size() ? std::get_if<Bullets>(&blocks_[row]) : nullptr;
    if (!bullets) return 0;
    qreal height = 0;
    const QList<ListNesting::Entry> flat = entries(*bullets);
    for (const ListNesting::Entry& entry : flat) {
        // As the list draws it: the indentation of its depth, the marker, 8 points of space.
        const qreal x = entry.depth * 10 + (entry.ordered ? 18 : 10) + 8;
        // An ordered entry at depth 1 begins at 10 + 18 + 8 = 36, which at width 300 leaves 264
        // for its text.
        height += ParagraphHeight::estimate(entry.text, font, lineSpacing, width - x);
    }
    // Spacing lies between entries only, and a list without entries adds none.
    return height + itemSpacing * qreal(std::max<qsizetype>(0, flat.size() - 1));
}

qreal MarkdownBlockModel::codeHeight(int row, const QFont& font, qreal lineSpacing) const {
    const auto* code = row < blocks_.size() ? std::get_if<Code>(&blocks_[row]) : nullptr;
    if (!code) return 0;
    auto lines = codeLines_.find(row);
    // Counting reads the whole code, so the number is kept by row, and codeChanged() adds to it or
    // drops it. Empty code counts as one line.
    if (lines == codeLines_.end()) lines = codeLines_.insert(row, code->code.count(u'\n') + 1);
    // As the block draws it: the header and its rule over the lines, 12 points around them,
    // 2 above and below the panel.
    return 28 + 1 + 2 * 12 + qreal(*lines) * CodeLines::linePitch(font, lineSpacing) + 4;
}

qreal MarkdownBlockModel::tableHeight(int row, const QFont& font, const QFont& headerFont) const {
    const auto* table = row < blocks_.size() ? std::get_if<Table>(&blocks_[row]) : nullptr;
    if (!table) return 0;
    // One line per cell, 6 points above and below it.
    const qreal rows = qreal(table->rows.size()) * (lineHeight(font) + 12);
    // A continued part has no header line. Three rows with a line height of 18 take 3 * 30 = 90,
    // and a first part with a header line of 18 takes 120.
    return table->continued ? rows : rows + lineHeight(headerFont) + 12;
}
