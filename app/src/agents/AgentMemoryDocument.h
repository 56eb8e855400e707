#pragma once

#include <QDateTime>
#include <QObject>
#include <QString>
#include <chrono>
#include <functional>
#include <optional>

#include "agents/Agent.h"

class AgentStore;

// The editable copy of one agent's memory file behind the memory editor: the text, whether it has
// unsaved edits, the file's state when last read or saved, and the last failure. Typing is saved
// once it pauses for 0.8 s. No save replaces a file changed on disk since it was last read or
// written (an engine appending to it) unless the user, told so, asks for exactly that; where no one
// is left to tell (the page going, the application quitting) the text is written beside the file.
// Main thread only.
class AgentMemoryDocument : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString text READ text NOTIFY changed)
    Q_PROPERTY(bool dirty READ dirty NOTIFY changed)
    Q_PROPERTY(QDateTime modifiedAt READ modifiedAtDate NOTIFY changed)
    Q_PROPERTY(QString error READ error NOTIFY changed)
    Q_PROPERTY(bool changedOnDisk READ changedOnDisk NOTIFY changed)

public:
    // Runs the action after the delay unless the context is gone by then.
    using Scheduler = std::function<void(std::chrono::milliseconds, QObject* context, std::function<void()>)>;
    static constexpr std::chrono::milliseconds saveDelay{800};

    // A file's modification time to the nanosecond and its size: what tells that it changed.
    struct FileStamp {
        qint64 modifiedNs = 0;
        qint64 size = 0;
        QDateTime modified() const;
        friend bool operator==(const FileStamp&, const FileStamp&) = default;
    };

    // Delays run on a precise single-shot QTimer.
    explicit AgentMemoryDocument(QObject* parent = nullptr);
    AgentMemoryDocument(Scheduler scheduler, QObject* parent = nullptr);

    QString text() const { return text_; }
    bool dirty() const { return dirty_; }
    std::optional<FileStamp> modifiedAt() const { return modifiedAt_; }
    QDateTime modifiedAtDate() const { return modifiedAt_ ? modifiedAt_->modified() : QDateTime(); }
    QString error() const { return error_; }

    // Takes the text and saves it 0.8 s after the last edit.
    void edit(const QString& text, const Agent& agent, AgentStore& agents);
    // Saves now when there are unsaved edits, unless the file changed on disk; true when nothing is
    // left unsaved.
    bool saveIfNeeded(const Agent& agent, AgentStore& agents);
    // The user's answer to a file changed on disk: their text replaces it.
    bool saveOver(const Agent& agent, AgentStore& agents);
    // The last save found the file changed on disk, and the text is still unsaved.
    bool changedOnDisk() const { return changedOnDisk_; }
    // For the last save before the document goes: unsaved text that may not replace the file is
    // written beside it ("MEMORY.md.unsaved-" and the time), once; the error names that file, and
    // so does the answer, for whoever is left to tell the user.
    std::optional<QString> saveBeforeLeaving(const Agent& agent, AgentStore& agents);
    // Replaces the text with the file's (empty without a file), dropping unsaved edits; a file that
    // cannot be read keeps the text.
    void reload(const Agent& agent, AgentStore& agents);
    // The memory file's stamp; none without a file.
    static std::optional<FileStamp> modificationDate(const Agent& agent, const AgentStore& agents);

signals:
    void changed();

private:
    enum class Overwrite { ifUnchangedOnDisk, always };
    void save(const Agent& agent, AgentStore& agents, Overwrite overwrite);
    void cancelPendingSave() { pendingSave_ = 0; }
    void fail(const QString& error);

    Scheduler scheduler_;
    QString text_;
    bool dirty_ = false;
    std::optional<FileStamp> modifiedAt_;
    QString error_;
    bool changedOnDisk_ = false;
    // The number of the delayed save still to run, 0 for none; each edit takes a new one.
    quint64 pendingSave_ = 0;
    quint64 lastSaveNumber_ = 0;
};
