#pragma once

#include <QAbstractListModel>
#include <QHash>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

#include "markdown/GrowingText.h"
#include "markdown/MarkdownPrefixCache.h"
#include "markdown/MarkdownTableColumns.h"

// The blocks of one markdown view's text, one row per block, identified by
// position: a growing text changes its last rows and appends new ones, so
// earlier blocks keep their views. Owns the view's prefix cache.
//
// The text is set whole, or followed in a growing text by its additions; while a growing
// text is followed, the text set whole is not read.
//
// A code block's code reaches its view through a growing text of its own (role `codeText`),
// which tells it what each delta added: a view handed the whole code at each delta would copy
// it into the script engine's heap every time. A list's items come flattened, each with its
// depth in the nested lists and its number in its own list. The parts of one long table share
// their columns (role `columns`).
class MarkdownBlockModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    // The text shown.
    Q_PROPERTY(QString text READ text WRITE setText NOTIFY textChanged)
    Q_PROPERTY(GrowingText* growing READ growing WRITE setGrowing NOTIFY growingChanged)

public:
    enum Roles {
        KindRole = Qt::UserRole + 1,
        LevelRole,
        TextRole,
        // A list's entries: maps of `depth`, `number` (0 for text that goes on with an item),
        // `ordered` and `text`.
        ItemsRole,
        OrderedRole,
        LanguageRole,
        CodeRole,
        HeaderRole,
        RowsRole,
        // A later part of a long block, drawn joined to the block before.
        ContinuedRole,
        // A later part cut inside a word, joined without a space.
        GluedRole,
        ColumnsRole,
        CodeTextRole,
    };

    explicit MarkdownBlockModel(QObject* parent = nullptr);

    QString text() const { return growing_ ? cache_.text() : text_; }
    void setText(const QString& text);
    GrowingText* growing() const { return growing_; }
    void setGrowing(GrowingText* growing);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // Extra line spacing that brings a line of `font` to 24.025 points (1.55
    // times the 15.5-point transcript size); never negative.
    Q_INVOKABLE static qreal comfortableLineSpacing(const QFont& font);
    // The heights blocks are estimated to take before they are laid out: a text of `font` at
    // `width`, the list of `row`, the code block of `row`, the table part of `row`.
    Q_INVOKABLE static qreal paragraphHeight(const QString& text, const QFont& font, qreal lineSpacing, qreal width);
    Q_INVOKABLE qreal listHeight(int row, const QFont& font, qreal lineSpacing, qreal width, qreal itemSpacing) const;
    Q_INVOKABLE qreal codeHeight(int row, const QFont& font, qreal lineSpacing) const;
    Q_INVOKABLE qreal tableHeight(int row, const QFont& font, const QFont& headerFont) const;

signals:
    void textChanged();
    void growingChanged();

private:
    // Brings the rows in step with the blocks of the text now shown.
    void show(const QList<MarkdownBlocks::Block>& blocks);
    void grow(QStringView added);
    // Tells the code view of `row` how its code changed: grown from `before`, or (with `before`
    // empty) in another way.
    void codeChanged(qsizetype row, const QString& before);
    void forgetColumnsFrom(qsizetype row);
    MarkdownTableColumns* columnsOf(qsizetype row) const;
    GrowingText* codeTextOf(qsizetype row) const;

    QString text_;
    QPointer<GrowingText> growing_;
    QMetaObject::Connection appended_;
    QMetaObject::Connection changed_;
    MarkdownPrefixCache cache_;
    QList<MarkdownBlocks::Block> blocks_;
    // Made as views ask for them, per row.
    mutable QHash<qsizetype, MarkdownTableColumns*> columns_;
    mutable QHash<qsizetype, GrowingText*> codeTexts_;
    // The line count of each code block asked for, kept as its code grows.
    mutable QHash<qsizetype, qsizetype> codeLines_;
};
