#pragma once

#include <QAbstractListModel>
#include <QFont>
#include <QList>
#include <QString>
#include <QtQml/qqmlregistration.h>

// The rows of a code preview: the text cut at its line feeds, each line as pieces
// coloured by the highlighter's token kinds. A piece that spans lines (a block comment)
// keeps its kind on each of them; an empty line holds one space, so every row has a glyph.
class CodePreviewLines : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString text READ text WRITE setText NOTIFY textChanged)
    Q_PROPERTY(QString language READ language WRITE setLanguage NOTIFY languageChanged)
    // The font the rows are drawn in; it sets how wide the longest line is.
    Q_PROPERTY(QFont font READ font WRITE setFont NOTIFY fontChanged)
    Q_PROPERTY(int count READ count NOTIFY linesChanged)
    Q_PROPERTY(qreal gutterWidth READ gutterWidth NOTIFY linesChanged)
    Q_PROPERTY(qreal naturalWidth READ naturalWidth NOTIFY linesChanged)

public:
    // Longer texts (in characters) are shown without colours: tokenizing stays bounded.
    static constexpr qsizetype tokenizeLimit = 120000;
    // Pieces of this kind have no colour of their own: they take the text colour.
    static constexpr int uncoloured = -1;

    struct Piece {
        QString text;
        int kind;  // a Highlighter::Kind, or uncoloured
        friend bool operator==(const Piece&, const Piece&) = default;
    };
    enum Roles { NumberRole = Qt::UserRole + 1, PiecesRole, LineTextRole };
    Q_ENUM(Roles)

    using QAbstractListModel::QAbstractListModel;

    QString text() const { return text_; }
    void setText(const QString& text);
    QString language() const { return language_; }
    void setLanguage(const QString& language);
    QFont font() const { return font_; }
    void setFont(const QFont& font);
    int count() const { return int(lines_.size()); }
    qreal gutterWidth() const { return gutterWidth(count()); }
    qreal naturalWidth() const { return naturalWidth_; }

    int rowCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : count(); }
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    static QList<QList<Piece>> highlightedLines(const QString& text, const QString& language);
    // 7 points per digit of the line count, plus 12.
    static qreal gutterWidth(int lineCount);

signals:
    void textChanged();
    void languageChanged();
    void fontChanged();
    void linesChanged();

private:
    void rebuild();
    void measure();

    QString text_;
    QString language_;
    QFont font_;
    QList<QList<Piece>> lines_ = {{Piece{QStringLiteral(" "), uncoloured}}};
    qreal naturalWidth_ = 0;
};
