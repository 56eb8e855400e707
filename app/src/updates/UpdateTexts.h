#pragma once

#include <QDateTime>
#include <QObject>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

class QJSEngine;
class QQmlEngine;

// The Updates group's derived texts, for its view and its tests.
class UpdateTexts : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
public:
    using QObject::QObject;
    static UpdateTexts* create(QQmlEngine*, QJSEngine*) { return new UpdateTexts; }

    // "Last checked: Never", or "Last checked " and the short English relative phrase ("5 min. ago").
    Q_INVOKABLE static QString lastChecked(const QDateTime& lastCheck, const QDateTime& now);
    // Release notes are offered only at an https address.
    Q_INVOKABLE static bool offersReleaseNotes(const QUrl& address);
};
