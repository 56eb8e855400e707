#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>
#include <optional>
#include <stdexcept>

// A saved prompt; `engine` is the program name of the one engine it is for, none: any.
struct SavedPrompt {
    QString id;
    QString name;
    QString body;
    std::optional<QString> engine;

    // A name and a body with more than white space, and an engine that is none or not empty.
    bool isValid() const;

    // As views read and hand back a prompt: "id", "name", "body" and "engine" (absent when none).
    QVariantMap toVariant() const;
    static SavedPrompt fromVariant(const QVariantMap& value);

    bool operator==(const SavedPrompt&) const = default;
};

// A prompts file that cannot be read as a list of valid prompts.
class PromptFileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The saved prompts, kept whole in one JSON file in stored order. A file that failed to
// read is never overwritten: saves and deletions refuse until a later load succeeds.
// Main thread only; every read and write happens at once.
class PromptStore : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The application has one prompt store")
    Q_PROPERTY(QString error READ errorText NOTIFY errorChanged)

public:
    static constexpr const char* fileName = "prompts.json";

    // The application's store for "prompts.json" in the data directory, made on first use.
    static PromptStore& shared();
    // A store for this file, loaded at once.
    explicit PromptStore(QString path, QObject* parent = nullptr);

    QList<SavedPrompt> prompts() const { return prompts_; }
    std::optional<QString> error() const { return error_; }
    QString errorText() const { return error_.value_or(QString()); }
    QString path() const { return path_; }
    // False after a failed load: nothing is written until a load succeeds.
    bool readable() const { return readable_; }

    // Reads the file again; a missing file is an empty list.
    void load();
    // Replaces the stored prompt with this id in place, or appends it; true when written.
    // An invalid prompt, or a store that could not read its file, writes nothing.
    bool save(const SavedPrompt& prompt);
    // Writes the list without every prompt of this id (an unknown id writes it unchanged);
    // true when written.
    bool remove(const QString& id);

    static QByteArray encode(const QList<SavedPrompt>& prompts);
    // Throws PromptFileError with the reason.
    static QList<SavedPrompt> decode(const QByteArray& bytes);

signals:
    void promptsChanged();
    void errorChanged();

private:
    bool write(const QList<SavedPrompt>& prompts);
    void setPrompts(const QList<SavedPrompt>& prompts);
    void setError(std::optional<QString> error);

    QString path_;
    QList<SavedPrompt> prompts_;
    std::optional<QString> error_;
    bool readable_ = true;
};
