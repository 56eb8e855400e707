/*
 * Holds the text, font and two colours of a JSON output and supplies them to the base writer as
 * styled runs. The setters share assign(), which announces a real change and then asks the base
 * class to write the content again.
 */
#pragma once

// A JSON tool output in a text edit: everything muted, string values in the text colour,
// object keys muted like the punctuation.

#include <QColor>
#include <QFont>

#include "markdown/StyledTextWriter.h"

class JsonTextContent : public StyledTextWriter {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString text READ text WRITE setText NOTIFY changed)
    Q_PROPERTY(QFont font READ font WRITE setFont NOTIFY changed)
    Q_PROPERTY(QColor mutedColor READ mutedColor WRITE setMutedColor NOTIFY changed)
    Q_PROPERTY(QColor valueColor READ valueColor WRITE setValueColor NOTIFY changed)

public:
    using StyledTextWriter::StyledTextWriter;

    QString text() const { return text_; }
    void setText(const QString& text) { assign(text_, text); }
    QFont font() const { return font_; }
    void setFont(const QFont& font) { assign(font_, font); }
    QColor mutedColor() const { return muted_; }
    void setMutedColor(const QColor& color) { assign(muted_, color); }
    QColor valueColor() const { return value_; }
    void setValueColor(const QColor& color) { assign(value_, color); }

signals:
    void changed();

protected:
    QList<Run> runs() override;

private:
    // An equal value stops here, so a binding that delivers the same value again costs no rewrite.
    // The field is set before the signal and the rewrite, so both handlers and runs() read the new
    // value.
    template <typename T>
    void assign(T& field, const T& value) {
        if (field == value) return;
        field = value;
        emit changed();
        rewrite();
    }
    Run run(qsizetype from, qsizetype to, const QColor& color) const;

    QString text_;
    QFont font_;
    QColor muted_;
    QColor value_;
};
