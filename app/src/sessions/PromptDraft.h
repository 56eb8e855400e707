#pragma once

#include <QObject>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include "sessions/PromptStore.h"

// The working copy behind the prompt editor: made from the prompt handed in, changed by
// typing and by the engine menu, and handed back whole only by `finish`. It never stores
// anything itself.
class PromptDraft : public QObject {
    Q_OBJECT
    QML_ELEMENT
    // The prompt to edit, as the prompts page hands it over; setting it starts the draft afresh.
    Q_PROPERTY(QVariantMap prompt READ prompt WRITE setPrompt NOTIFY changed)
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY changed)
    Q_PROPERTY(QString body READ body WRITE setBody NOTIFY changed)
    // "All engines" without an engine, else the engine's name as users know it.
    Q_PROPERTY(QString engineLabel READ engineLabel NOTIFY changed)
    Q_PROPERTY(bool canSave READ canSave NOTIFY changed)
    // The engine menu's rows: "All engines", then every known engine, each with its check.
    Q_PROPERTY(QVariantList engineItems READ engineItems NOTIFY changed)

public:
    using QObject::QObject;

    QVariantMap prompt() const { return draft_.toVariant(); }
    void setPrompt(const QVariantMap& prompt);
    const SavedPrompt& draft() const { return draft_; }
    QString name() const { return draft_.name; }
    void setName(const QString& name);
    QString body() const { return draft_.body; }
    void setBody(const QString& body);
    QString engineLabel() const;
    bool canSave() const { return draft_.isValid(); }
    QVariantList engineItems() const;

    // The row of engineItems chosen: 0 for every engine, then the known engines in order.
    Q_INVOKABLE void chooseEngine(int row);
    // Trims the name (the field shows it trimmed from then on) and returns the whole draft,
    // the body exactly as typed.
    Q_INVOKABLE QVariantMap finish();

signals:
    void changed();

private:
    SavedPrompt draft_;
};
