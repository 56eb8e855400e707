#pragma once

#include <QAbstractListModel>
#include <QFont>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include "changes/ParsedDiff.h"

// What the diff viewer shows of one parsed diff: the rows of the mode in use (side by side
// only when wanted and the viewer is at least 520 points wide), each row's cells as plain
// text pieces, the hunk counter and navigation to a hunk's header row. One model per
// diff identity: a new key gets a new model, so the current hunk starts again at 0.
class DiffViewModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The Changes panel's model makes the viewer's model")
    Q_PROPERTY(QString path READ path CONSTANT)
    Q_PROPERTY(QString fileName READ fileName CONSTANT)
    // What the code is coloured as.
    Q_PROPERTY(QString language READ language CONSTANT)
    Q_PROPERTY(int hunkCount READ hunkCount CONSTANT)
    Q_PROPERTY(QString summary READ summary CONSTANT)
    Q_PROPERTY(QFont codeFont READ codeFont CONSTANT)
    Q_PROPERTY(qreal gutterWidth READ gutterWidth CONSTANT)
    Q_PROPERTY(bool split READ split WRITE setSplit NOTIFY modeChanged)
    Q_PROPERTY(bool collapse READ collapse WRITE setCollapse NOTIFY collapseChanged)
    Q_PROPERTY(qreal availableWidth READ availableWidth WRITE setAvailableWidth NOTIFY layoutChanged)
    Q_PROPERTY(bool useSplit READ useSplit NOTIFY modeChanged)
    Q_PROPERTY(bool showsUnifiedBadge READ showsUnifiedBadge NOTIFY modeChanged)
    Q_PROPERTY(qreal columnWidth READ columnWidth NOTIFY layoutChanged)
    Q_PROPERTY(qreal leftContentWidth READ leftContentWidth NOTIFY layoutChanged)
    Q_PROPERTY(qreal rightContentWidth READ rightContentWidth NOTIFY layoutChanged)
    Q_PROPERTY(int activeHunk READ activeHunk NOTIFY activeHunkChanged)
    Q_PROPERTY(QString counterText READ counterText NOTIFY activeHunkChanged)
    Q_PROPERTY(bool canGoPrevious READ canGoPrevious NOTIFY activeHunkChanged)
    Q_PROPERTY(bool canGoNext READ canGoNext NOTIFY activeHunkChanged)

public:
    static constexpr qreal splitMinimumWidth = 520;
    enum RowKind { HeaderRow, CollapsedRow, LineRow };
    Q_ENUM(RowKind)
    enum Roles {
        KindRole = Qt::UserRole + 1,
        RowIdRole,
        HeaderRole,
        HintRole,
        HiddenRole,
        HeightRole,
        LeftRole,
        RightRole
    };
    Q_ENUM(Roles)

    DiffViewModel(ParsedDiff diff, bool split, bool collapse, QObject* parent = nullptr);

    const ParsedDiff& diff() const { return diff_; }
    QString path() const { return diff_.key().path; }
    QString fileName() const;
    // The extension of the file name; empty without one.
    QString language() const;
    int hunkCount() const { return int(diff_.hunks().size()); }
    QString summary() const { return diff_.summary(); }
    QFont codeFont() const { return codeFont_; }
    qreal gutterWidth() const { return diff_.gutterWidth(); }
    bool split() const { return split_; }
    void setSplit(bool split);
    bool collapse() const { return collapse_; }
    void setCollapse(bool collapse);
    qreal availableWidth() const { return width_; }
    void setAvailableWidth(qreal width);
    bool useSplit() const { return split_ && width_ >= splitMinimumWidth; }
    bool showsUnifiedBadge() const { return split_ && !useSplit(); }
    qreal columnWidth() const { return useSplit() ? (width_ - 2) / 2 : width_; }
    qreal leftContentWidth() const { return contentWidth(useSplit() ? 1 : 2); }
    qreal rightContentWidth() const { return contentWidth(1); }
    int activeHunk() const { return activeHunk_; }
    QString counterText() const;
    bool canGoPrevious() const { return hunkCount() > 0 && activeHunk_ > 0; }
    bool canGoNext() const { return hunkCount() > 0 && activeHunk_ < hunkCount() - 1; }

    // Moves the current hunk by delta, clamped to the hunks; answers the row of its header
    // (-1 without hunks).
    Q_INVOKABLE int navigate(int delta);
    // The row of the current hunk's header in the rows in use; -1 without hunks.
    Q_INVOKABLE int activeHeaderRow() const;
    // Where a hunk's header row starts: the anchors of the rows in use, stacked.
    Q_INVOKABLE qreal hunkTop(int hunk) const;

    int rowCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : int(rows_.size()); }
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

signals:
    void modeChanged();
    // The rows were rebuilt for another mode; the view puts the current hunk back on top.
    void rowsRebuilt();
    void collapseChanged();
    void layoutChanged();
    void activeHunkChanged();

private:
    enum class Side { unified, old, new_ };
    qreal contentWidth(int gutters) const;
    QVariantMap cell(const ParsedDiff::Row& row, Side side) const;
    void rebuild();

    ParsedDiff diff_;
    QFont codeFont_;
    bool split_ = false;
    bool collapse_ = false;
    qreal width_ = 0;
    int activeHunk_ = 0;
    int builtMode_ = -1;
    QList<ParsedDiff::Row> rows_;
    QList<int> headerRows_;
};
