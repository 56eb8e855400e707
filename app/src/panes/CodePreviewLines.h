#pragma once

#include <QAbstractListModel>
#include <QFont>
#include <QList>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include "markdown/Highlighter.h"

// The rows of a code preview: the text cut at its line feeds, each line with what the
// lines before it left open (a block comment, a string), so a row is coloured as part of
// the whole text. An empty line holds one space, so every row has a glyph.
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
    // False for a text too long to colour: its rows are drawn in the text colour.
    Q_PROPERTY(bool coloured READ coloured NOTIFY linesChanged)

public:
    // Longer texts (in characters) are shown without colours: tokenizing stays bounded.
    static constexpr qsizetype tokenizeLimit = 120000;

    struct Line {
        QString text;
        // What the lines before this one left open.
        Highlighter::Carry carry;
        friend bool operator==(const Line&, const Line&) = default;
    };
    enum Roles { NumberRole = Qt::UserRole + 1, LineTextRole, CarryRole };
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
    bool coloured() const { return coloured_; }

    int rowCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : count(); }
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // The lines of `text`, each with what the lines before it left open; every carry is
    // none when `coloured` is false.
    static QList<Line> cutIntoLines(const QString& text, const QString& language, bool coloured);
    // Whether a text is short enough to colour.
    static bool colourable(const QString& text);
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
    QList<Line> lines_ = {{QStringLiteral(" "), Highlighter::Carry::none}};
    bool coloured_ = true;
    qreal naturalWidth_ = 0;
};
