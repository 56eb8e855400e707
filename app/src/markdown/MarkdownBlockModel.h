#pragma once

#include <QAbstractListModel>
#include <QtQml/qqmlregistration.h>

#include "markdown/MarkdownPrefixCache.h"

// The blocks of one markdown view's text, one row per block, identified by
// position: a growing text changes its last rows and appends new ones, so
// earlier blocks keep their views. Owns the view's prefix cache.
class MarkdownBlockModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString text READ text WRITE setText NOTIFY textChanged)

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

    QString text() const { return text_; }
    void setText(const QString& text);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // Extra line spacing that brings a line of `font` to 24.025 points (1.55
    // times the 15.5-point transcript size); never negative.
    Q_INVOKABLE static qreal comfortableLineSpacing(const QFont& font);

signals:
    void textChanged();

private:
    QString text_;
    MarkdownPrefixCache cache_;
    QList<MarkdownBlocks::Block> blocks_;
};
