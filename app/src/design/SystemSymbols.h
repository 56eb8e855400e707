#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

// System symbols drawn by name. The names are the ones views use everywhere; each
// maps to a glyph of the Material Icons font (Debian's
// fonts-material-design-icons-iconfont), so a symbol takes the colour and size of
// the text it is drawn as.
class SystemSymbols : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(QString fontFamily READ fontFamily CONSTANT)

public:
    using QObject::QObject;

    static QString fontFamily() { return QStringLiteral("Material Icons"); }
    // The glyph standing for a symbol name; empty for a name the table lacks, which
    // then draws nothing.
    Q_INVOKABLE static QString glyph(const QString& name);
};
