#pragma once

#include <QAbstractListModel>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

#include "markdown/GrowingText.h"
#include "markdown/MarkdownPrefixCache.h"

// The blocks of one markdown view's text, one row per block, identified by
// position: a growing text changes its last rows and appends new ones, so
// earlier blocks keep their views. Owns the view's prefix cache.
//
// The text is set whole, or followed in a growing text by its additions; while a growing
// text is followed, the text set whole is not read.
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
        ItemsRole,
        OrderedRole,
        LanguageRole,
        CodeRole,
        HeaderRole,
        RowsRole,
        // A later part of a long paragraph, drawn joined to the block before.
        ContinuedRole,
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
    // The height a paragraph of `text` is estimated to take before it is laid out.
    Q_INVOKABLE static qreal paragraphHeight(const QString& text, const QFont& font, qreal lineSpacing, qreal width);

signals:
    void textChanged();
    void growingChanged();

private:
    // Brings the rows in step with the blocks of the text now shown.
    void show(const QList<MarkdownBlocks::Block>& blocks);
    void grow(QStringView added);

    QString text_;
    QPointer<GrowingText> growing_;
    QMetaObject::Connection appended_;
    QMetaObject::Connection changed_;
    MarkdownPrefixCache cache_;
    QList<MarkdownBlocks::Block> blocks_;
};
