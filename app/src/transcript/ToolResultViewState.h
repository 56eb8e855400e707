#pragma once

// The state behind one tool result view: the output classified once (again only when
// the output, its failure or the call's kind changes), the raw and unfolded switches, and what the view
// draws from them, derived once per change of those: each derivation reads the whole output,
// and the view's bindings read each value several times. Built by QML, it classifies only once
// all its inputs are set: a megabyte of output takes milliseconds per classification.

#include <QObject>
#include <QQmlParserStatus>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>
#include <optional>

#include "transcript/ToolResultPresentation.h"

class ToolResultViewState : public QObject, public QQmlParserStatus {
    Q_OBJECT
    QML_ELEMENT
    Q_INTERFACES(QQmlParserStatus)
    Q_PROPERTY(QString text READ text WRITE setText NOTIFY inputChanged)
    Q_PROPERTY(bool failed READ failed WRITE setFailed NOTIFY inputChanged)
    // The call's ToolCallKind as a number; -1 when not known.
    Q_PROPERTY(int kind READ kind WRITE setKind NOTIFY inputChanged)
    Q_PROPERTY(bool showAll READ showAll WRITE setShowAll NOTIFY shownChanged)
    Q_PROPERTY(bool showRaw READ showRaw WRITE setShowRaw NOTIFY shownChanged)
    Q_PROPERTY(QString caption READ caption NOTIFY shownChanged)
    Q_PROPERTY(bool presentationFailed READ presentationFailed NOTIFY shownChanged)
    Q_PROPERTY(bool hasRawToggle READ hasRawToggle NOTIFY shownChanged)
    // "json", "results", "markdown", "lines" or "plain" of what is drawn.
    Q_PROPERTY(QString format READ format NOTIFY shownChanged)
    Q_PROPERTY(QString shownText READ shownText NOTIFY shownChanged)
    // Entries of a result list: {title, location}.
    Q_PROPERTY(QVariantList shownItems READ shownItems NOTIFY shownChanged)
    // Empty when nothing is folded.
    Q_PROPERTY(QString foldTitle READ foldTitle NOTIFY shownChanged)

public:
    using QObject::QObject;

    QString text() const { return text_; }
    void setText(const QString& text);
    bool failed() const { return failed_; }
    void setFailed(bool failed);
    int kind() const { return kind_; }
    void setKind(int kind);
    bool showAll() const { return showAll_; }
    void setShowAll(bool showAll);
    bool showRaw() const { return showRaw_; }
    // Switching between raw and prepared output folds it again.
    void setShowRaw(bool showRaw);

    QString caption() const;
    bool presentationFailed() const { return prepared().failed; }
    bool hasRawToggle() const;
    QString format() const;
    QString shownText() const;
    QVariantList shownItems() const;
    QString foldTitle() const;

    // Clears the clipboard and puts the output on it exactly as received.
    Q_INVOKABLE void copy() const;

    void classBegin() override { complete_ = false; }
    void componentComplete() override;

signals:
    void inputChanged();
    void shownChanged();

private:
    // What the view draws of the rendered presentation under the switches.
    struct Shown {
        QString format;
        QString text;
        QVariantList items;
        QString foldTitle;
    };

    std::optional<ToolCallKind> callKind() const;
    const ToolResultPresentation& prepared() const;
    ToolResultPresentation rendered() const;
    const Shown& shown() const;
    void invalidate();

    // False while QML sets the inputs one by one: until then the view reads an empty output.
    bool complete_ = true;
    QString text_;
    bool failed_ = false;
    int kind_ = -1;
    bool showAll_ = false;
    bool showRaw_ = false;
    mutable std::optional<ToolResultPresentation> cached_;
    mutable std::optional<QString> caption_;
    mutable std::optional<Shown> shown_;
};
