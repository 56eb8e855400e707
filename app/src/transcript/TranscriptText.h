#pragma once

// The texts and measures of the transcript rows, for the views.

#include <QDateTime>
#include <QObject>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

class QJSEngine;
class QQmlEngine;
class QQuickTextDocument;

class TranscriptText : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    using QObject::QObject;
    static TranscriptText* create(QQmlEngine*, QJSEngine*) { return new TranscriptText; }

    Q_INVOKABLE bool isCompact(const QString& density) const;
    Q_INVOKABLE bool isBrief(const QString& text) const;
    Q_INVOKABLE bool looksLong(const QString& text) const;
    // A fleet seat's first message as {"task", "coordination"}; empty for any other message.
    Q_INVOKABLE QVariantMap fleetMessage(const QString& text) const;
    Q_INVOKABLE qreal previewHeight(bool compact) const;
    // `date` undefined: empty.
    Q_INVOKABLE QString age(const QVariant& date, const QDateTime& now) const;
    // `since` undefined: "…".
    Q_INVOKABLE QString elapsed(const QVariant& since, const QDateTime& now) const;
    // `seconds` undefined when the thought was not timed.
    Q_INVOKABLE QString thoughtTitle(bool live, const QVariant& seconds) const;
    // Puts `spacing` between the lines of an editor's text (a text editor has no line height
    // of its own); call again after its text changes.
    Q_INVOKABLE void spaceLines(QQuickTextDocument* document, qreal spacing) const;
};
