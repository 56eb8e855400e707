#pragma once

#include <QColor>
#include <QFont>

#include "StyledTextWriter.h"

// The highlighted code of a code block: the whole code tokenized again on
// every write, each token in the colour of its kind. Copying puts exactly the
// code on the clipboard.
class CodeBlockContent : public StyledTextWriter {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString code READ code WRITE setCode NOTIFY codeChanged)
    Q_PROPERTY(QString language READ language WRITE setLanguage NOTIFY languageChanged)
    Q_PROPERTY(QFont font READ font WRITE setFont NOTIFY fontChanged)
    // One colour per highlighter kind, in the kinds' order.
    Q_PROPERTY(QList<QColor> kindColors READ kindColors WRITE setKindColors NOTIFY kindColorsChanged)

public:
    using StyledTextWriter::StyledTextWriter;

    QString code() const { return m_code; }
    void setCode(const QString& code);
    QString language() const { return m_language; }
    void setLanguage(const QString& language);
    QFont font() const { return m_font; }
    void setFont(const QFont& font);
    QList<QColor> kindColors() const { return m_kindColors; }
    void setKindColors(const QList<QColor>& colors);

    // Clears the clipboard, then puts the code on it as plain text.
    Q_INVOKABLE void copy() const;

signals:
    void codeChanged();
    void languageChanged();
    void fontChanged();
    void kindColorsChanged();

protected:
    QList<Run> runs() override;

private:
    QString m_code;
    QString m_language;
    QFont m_font;
    QList<QColor> m_kindColors;
};
