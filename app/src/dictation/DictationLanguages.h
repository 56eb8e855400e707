#pragma once

#include <QObject>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

// The languages dictation can recognise on this computer and why it cannot run with the stored
// choice, as the settings page shows them; read again by refresh().
class DictationLanguages : public QObject {
    Q_OBJECT
    QML_ELEMENT
    // One entry per language: { id, title }, ordered by English name.
    Q_PROPERTY(QVariantList locales READ locales NOTIFY changed)
    // The English name of the user's locale.
    Q_PROPERTY(QString systemName READ systemName NOTIFY changed)
    // Empty while dictation can run.
    Q_PROPERTY(QString unavailable READ unavailable NOTIFY changed)

public:
    explicit DictationLanguages(QObject* parent = nullptr);

    QVariantList locales() const { return locales_; }
    QString systemName() const { return systemName_; }
    QString unavailable() const { return unavailable_; }

    Q_INVOKABLE void refresh();

signals:
    void changed();

private:
    QVariantList locales_;
    QString systemName_;
    QString unavailable_;
};
