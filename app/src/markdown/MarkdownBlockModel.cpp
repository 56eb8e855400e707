#include "markdown/MarkdownBlockModel.h"

#include <QFontMetricsF>

#include "markdown/ParagraphHeight.h"

using namespace MarkdownBlocks;

namespace {

template <class... Ts>
struct Overloaded : Ts... {
    using Ts::operator()...;
};
template <class... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;

QVariant listItems(const Bullets& bullets) {
    QVariantList items;
    for (const ListItem& item : bullets.items)
        items.append(QVariantMap{{u"text"_qs, item.text}, {u"children"_qs, item.children.join(u'\n')}});
    return items;
}

QVariant tableRows(const Table& table) {
    QVariantList rows;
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
        case MarkdownBlockModel::ContinuedRole: return false;
        case MarkdownBlockModel::ItemsRole:
        case MarkdownBlockModel::RowsRole: return QVariantList();
        case MarkdownBlockModel::HeaderRole: return QStringList();
        case MarkdownBlockModel::TextRole:
        case MarkdownBlockModel::LanguageRole:
        case MarkdownBlockModel::CodeRole: return QString();
        default: return {};
    }
}

}  // namespace

MarkdownBlockModel::MarkdownBlockModel(QObject* parent) : QAbstractListModel(parent) {}

void MarkdownBlockModel::setText(const QString& text) {
    if (text == text_) return;
    text_ = text;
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

void MarkdownBlockModel::grow(QStringView added) {
    // What the owner added is checked only by length: a text that ends otherwise than shown is read again.
    if (growing_->text().size() != cache_.text().size() + added.size()) return show(cache_.blocks(growing_->text()));
    show(cache_.append(added));
}

void MarkdownBlockModel::show(const QList<Block>& blocks) {
    const qsizetype kept = std::min(blocks.size(), blocks_.size());
    // The rows mirror the cache's previous answer, so the blocks it carried over need no look.
    for (qsizetype i = std::min(cache_.carriedOver(), kept); i < kept; ++i) {
        if (blocks[i] != blocks_[i]) {
            blocks_[i] = blocks[i];
            emit dataChanged(index(int(i)), index(int(i)));
        }
    }
    if (blocks.size() > blocks_.size()) {
        beginInsertRows({}, int(blocks_.size()), int(blocks.size()) - 1);
        blocks_.append(blocks.sliced(blocks_.size()));
        endInsertRows();
    } else if (blocks.size() < blocks_.size()) {
        beginRemoveRows({}, int(blocks.size()), int(blocks_.size()) - 1);
        blocks_.resize(blocks.size());
        endRemoveRows();
    }
    emit textChanged();
}

int MarkdownBlockModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(blocks_.size()); }

QVariant MarkdownBlockModel::data(const QModelIndex& index, int role) const {
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) return {};
    const Block& block = blocks_[index.row()];
    if (role == KindRole) {
        static const QStringList kinds{u"heading"_qs, u"paragraph"_qs, u"bullets"_qs, u"code"_qs,
                                       u"quote"_qs,   u"table"_qs,     u"rule"_qs};
        return kinds[qsizetype(block.index())];
    }
    const QVariant value = std::visit(
        Overloaded{
            [role](const Heading& b) -> QVariant {
                return role == LevelRole ? QVariant(b.level) : role == TextRole ? QVariant(b.text) : QVariant();
            },
            [role](const Paragraph& b) -> QVariant {
                return role == TextRole ? QVariant(b.text) : role == ContinuedRole ? QVariant(b.continued) : QVariant();
            },
            [role](const Bullets& b) -> QVariant {
                return role == ItemsRole ? listItems(b) : role == OrderedRole ? QVariant(b.ordered) : QVariant();
            },
            [role](const Code& b) -> QVariant {
                return role == LanguageRole ? QVariant(b.language) : role == CodeRole ? QVariant(b.code) : QVariant();
            },
            [role](const Quote& b) -> QVariant { return role == TextRole ? QVariant(b.text) : QVariant(); },
            [role](const Table& b) -> QVariant {
                return role == HeaderRole ? QVariant(b.header) : role == RowsRole ? tableRows(b) : QVariant();
            },
            [](const Rule&) -> QVariant { return {}; },
        },
        block);
    return value.isValid() ? value : emptyValue(role);
}

QHash<int, QByteArray> MarkdownBlockModel::roleNames() const {
    return {{KindRole, "kind"},       {LevelRole, "level"},        {TextRole, "text"}, {ItemsRole, "items"},
            {OrderedRole, "ordered"}, {LanguageRole, "language"},  {CodeRole, "code"}, {HeaderRole, "header"},
            {RowsRole, "rows"},       {ContinuedRole, "continued"}};
}

qreal MarkdownBlockModel::comfortableLineSpacing(const QFont& font) {
    const QFontMetricsF metrics(font);
    return std::max(0.0, 24.025 - (metrics.ascent() + metrics.descent() + metrics.leading()));
}

qreal MarkdownBlockModel::paragraphHeight(const QString& text, const QFont& font, qreal lineSpacing, qreal width) {
    return ParagraphHeight::estimate(text, font, lineSpacing, width);
}
