#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <optional>

// A saved prompt; `engine` is the program name of the one engine it is for, none: any.
struct SavedPrompt {
    QString id;
    QString name;
    QString body;
    std::optional<QString> engine;

    bool operator==(const SavedPrompt&) const = default;
};

// The observable store of saved prompts, in stored order.
class PromptStore : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    virtual QList<SavedPrompt> prompts() const = 0;

signals:
    void promptsChanged();
};
