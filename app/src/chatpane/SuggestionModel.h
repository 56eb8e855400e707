#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>
#include <functional>
#include <memory>
#include <optional>
#include <variant>

#include "agents/Agent.h"
#include "boundary/BoundaryEnums.h"
#include "chatpane/FileIndex.h"
#include "chatpane/SlashCommands.h"
#include "lanes/Lane.h"
#include "sessions/PromptStore.h"

// What the draft being typed can turn into: after "/" at its start the commands and
// saved prompts, after "@" the named agents and the files of the chat's folder.
// Recomputed from the draft at every change; main thread only.
class SuggestionModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(QVariantList items READ itemsForView NOTIFY itemsChanged)
    Q_PROPERTY(int selection READ selection WRITE setSelection NOTIFY selectionChanged)
    Q_PROPERTY(bool loading READ loading NOTIFY loadingChanged)
    Q_PROPERTY(QString mentionQuery READ mentionQueryForView NOTIFY mentionQueryChanged)
    // The list is drawn while it has entries, and while an "@" query waits for the file walk.
    Q_PROPERTY(bool listShown READ listShown NOTIFY listShownChanged)

public:
    struct Suggestion {
        enum class Kind { agent, file, command, prompt };
        // The file is a path relative to the chat's working folder.
        std::variant<Agent, QString, SlashCommand, SavedPrompt> value;

        Kind kind() const { return Kind(value.index()); }
        QString id() const;
        QString sectionTitle() const;
        bool operator==(const Suggestion&) const = default;
    };

    // Saved prompts come from `prompts` while it exists; none: no prompts are offered.
    explicit SuggestionModel(PromptStore* prompts = nullptr, QObject* parent = nullptr);

    const QList<Suggestion>& items() const { return items_; }
    void setItems(QList<Suggestion> items);
    int selection() const { return selection_; }
    void setSelection(int selection);
    bool loading() const { return loading_; }
    const std::optional<QString>& mentionQuery() const { return mentionQuery_; }

    // What picking an entry in the list does; the composer sets it.
    std::function<void(const Suggestion&)> accept;

    // Recomputes the entries from the draft, the chat's lane (its engine and working
    // folder) and the named agents. Engine commands are read off the main thread, once
    // per engine and folder; the files of the folder are walked once, also off the main thread.
    void update(const QString& draft, const Lane& lane, const QList<Agent>& agents);

    // The "@" query at the end of the draft, none when the draft does not end in one.
    static std::optional<QString> mention(const QString& draft, const QList<Agent>& agents);

    bool listShown() const { return !items_.isEmpty() || (mentionQuery_ && loading_); }
    // Picking the entry `id` in the list: hands it to `accept` when that is set.
    Q_INVOKABLE void pick(const QString& id) const;

    QVariantList itemsForView() const;
    QString mentionQueryForView() const { return mentionQuery_.value_or(QString()); }

signals:
    void itemsChanged();
    void selectionChanged();
    void loadingChanged();
    void mentionQueryChanged();
    void listShownChanged();

private:
    QList<Suggestion> agentMatches(const QString& query) const;
    QList<Suggestion> commandItems(const QString& query, const Engine& engine) const;
    QList<Suggestion> mentionItems(const QString& query, const FileIndex& index) const;
    void setLoading(bool loading);
    void readEngineCommands(const Engine& engine, const QString& cwd);

    QPointer<PromptStore> prompts_;
    QList<Suggestion> items_;
    int selection_ = 0;
    bool loading_ = false;
    std::optional<QString> mentionQuery_;
    std::shared_ptr<FileIndex> fileIndex_;
    bool indexReady_ = false;
    QList<SlashCommand> engineCommands_;
    QString engineCommandsKey_;
    QList<Agent> agents_;
    // The command query and engine of the last update in command mode, so engine
    // commands that arrive later can refresh the list.
    std::optional<std::pair<QString, Engine>> commandQuery_;
};
