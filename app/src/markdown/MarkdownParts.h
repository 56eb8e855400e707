#pragma once

#include <QAbstractListModel>
#include <QFont>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QtQml/qqmlregistration.h>

#include <memory>

// A markdown text of any length as parts of a few thousand characters or a few dozen lines, each
// of them whole markdown: cut between paragraphs where it can, else between lines; a part that
// starts inside a fenced code block opens the fence again (and the part before closes it), and one
// that starts inside a table repeats the table's head; a single line longer than a part is cut
// between words. `LongMarkdownView` makes and lays out only the parts in view, so a brief of a
// megabyte costs the window what it shows.
//
// As a list model: one row per part, its text under the role "text". A new text changes the rows
// that differ and adds or removes rows at the end, never resetting the list. The first parts come
// at once and the rest a batch per pass of the event loop, so that showing a text of a megabyte
// holds the window no longer than showing its first parts.
class MarkdownParts : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString text READ text WRITE setText NOTIFY textChanged)

public:
    // Parts reach this size before they are cut between paragraphs; between lines, at twice it
    // or at this many lines.
    static constexpr qsizetype partCharacters = 2000;
    static constexpr qsizetype partLines = 20;
    // Parts cut as the text is set (more than a view shows at once), and in each later pass.
    static constexpr qsizetype firstParts = 8;
    static constexpr qsizetype partsPerPass = 64;

    enum Roles { TextRole = Qt::UserRole + 1 };

    explicit MarkdownParts(QObject* parent = nullptr);
    ~MarkdownParts() override;

    QString text() const { return text_; }
    void setText(const QString& text);
    const QStringList& parts() const { return parts_; }

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    static QStringList split(const QString& text, qsizetype size = partCharacters);
    // The height a part is estimated to take in a markdown view of `width`, until it is laid out.
    Q_INVOKABLE static qreal estimatedHeight(const QString& part, const QFont& font, qreal width);

signals:
    void textChanged();

private:
    class Cutter;
    // Cuts up to `count` more parts of the text into the rows.
    void cutMore(qsizetype count);

    QString text_;
    QStringList parts_;
    // Cutting the text, until its last part is a row; made_ rows hold its parts so far.
    std::unique_ptr<Cutter> cutter_;
    qsizetype made_ = 0;
    QTimer more_;
};
