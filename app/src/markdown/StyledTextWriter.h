#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QQmlParserStatus>
#include <QQuickTextDocument>
#include <QTextBlock>
#include <QTextCharFormat>
#include <QtQml/qqmlregistration.h>

#include <optional>

// Fills the document of a QML TextEdit with styled runs, so the text stays
// selectable and its links clickable while C++ decides every run's look.
// Subclasses say what the runs are; any change of an input writes them again.
class StyledTextWriter : public QObject, public QQmlParserStatus {
    Q_OBJECT
    QML_ANONYMOUS
    Q_INTERFACES(QQmlParserStatus)
    Q_PROPERTY(QQuickTextDocument* document READ document WRITE setDocument NOTIFY documentChanged)
    Q_PROPERTY(qreal lineSpacing READ lineSpacing WRITE setLineSpacing NOTIFY lineSpacingChanged)

public:
    struct Run {
        QString text;
        QTextCharFormat format;
    };

    // Marks the characters of inline code spans in the written document.
    static constexpr int CodeSpanProperty = QTextFormat::UserProperty + 1;

    using QObject::QObject;

    QQuickTextDocument* document() const { return document_; }
    void setDocument(QQuickTextDocument* document);
    qreal lineSpacing() const { return lineSpacing_; }
    void setLineSpacing(qreal spacing);

    void classBegin() override;
    void componentComplete() override {}

signals:
    void documentChanged();
    void lineSpacingChanged();

protected:
    virtual QList<Run> runs() = 0;
    // Call whenever an input of runs() changed.
    void rewrite();
    // The same, keeping the leading runs of the last rewrite() or update() that did not
    // change: a growing text appends to the document, and only its changed end is laid
    // out again. For writers whose document holds exactly their runs.
    void update();
    // Whether writes reach a document; once they do, the document holds the
    // last full write and every replaceEnd() since.
    bool writable() const { return complete_ && document_; }
    // Removes the document's last `positions` characters and appends `runs`,
    // leaving everything before untouched.
    void replaceEnd(int positions, const QList<Run>& runs);
    // Called after every write, with the document as written.
    virtual void written(QTextDocument*) {}
    // Where the document's first line begins, kept through every write.
    void setFirstLineIndent(qreal indent);
    qreal firstLineIndent() const { return firstLineIndent_; }
    // The written document, once writes reach one.
    QTextDocument* writtenDocument() const { return writable() ? document_->textDocument() : nullptr; }

private slots:
    void start();

private:
    QTextDocument* target() const;
    // Replaces the document's last `positions` characters with `runs`.
    void write(int positions, const QList<Run>& runs);
    // Has the layouts of `from` and the blocks after it keep their shaped glyphs.
    static void keepGlyphs(QTextBlock from);

    QPointer<QQuickTextDocument> document_;
    // The runs the document holds, unless replaceEnd() changed it since.
    std::optional<QList<Run>> written_;
    qreal lineSpacing_ = 0;
    qreal firstLineIndent_ = 0;
    bool complete_ = false;
};
