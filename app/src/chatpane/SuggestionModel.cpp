/*
 * Turns the composer's draft into one list of suggestions: commands and prompts after a leading
 * slash, or agents and files after an at sign. update picks the case, shows what is already known
 * and leaves slow reading to pool threads. Their results are queued back to the main thread, where
 * they are used only if the engine and folder they were read for are still the current ones. The
 * model's state is thus changed on the main thread alone, and the setters emit only on a real
 * change.
 */
#include "chatpane/SuggestionModel.h"

#include <QCoreApplication>
#include <QLocale>
#include <QThreadPool>
#include <QVariantMap>

#include "agents/AskService.h"
#include "chatstate/TextLines.h"
#include "engines/EngineBinaryName.h"

namespace {

constexpr qsizetype kMaxAgents = 6;
constexpr qsizetype kMaxFiles = 6;
constexpr qsizetype kFileMatchLimit = 8;
constexpr qsizetype kMaxCommands = 10;
constexpr qsizetype kMaxCommandsBesidePrompts = 6;
constexpr qsizetype kMaxPrompts = 4;

bool containsIgnoringCase(const QString& text, const QString& query) {
    const QLocale locale;
    return locale.toLower(text).contains(locale.toLower(query));
}

// Runs `work` on the main thread, later.
template <class Work>
void onMainThread(Work work) {
    // Queued even when the caller is already on the main thread, so a completion that ensureBuilt
    // runs at once does not change the list in the middle of update.
    QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(work), Qt::QueuedConnection);
}

}  // namespace

// The prefixes keep kinds apart, so a file and an agent with the same text get different ids. pick
// finds the chosen row by this id; commands bring their own "app:" or "engine:" prefix.
QString SuggestionModel::Suggestion::id() const {
    switch (kind()) {
        case Kind::agent: return QStringLiteral("a:") + std::get<Agent>(value).id;
        case Kind::file: return QStringLiteral("f:") + std::get<QString>(value);
        case Kind::command: return std::get<SlashCommand>(value).id();
        case Kind::prompt: return QStringLiteral("p:") + std::get<SavedPrompt>(value).id;
    }
    Q_UNREACHABLE();
}

QString SuggestionModel::Suggestion::sectionTitle() const {
    switch (kind()) {
        case Kind::agent: return QStringLiteral("Agents");
        case Kind::file: return QStringLiteral("Files");
        case Kind::command: return QStringLiteral("Commands");
        case Kind::prompt: return QStringLiteral("Prompts");
    }
    Q_UNREACHABLE();
}

// Each of these three changes is passed on as listShownChanged, so whoever adds another input to
// that property must add its signal here.
SuggestionModel::SuggestionModel(PromptStore* prompts, QObject* parent) : QObject(parent), prompts_(prompts) {
    for (auto change :
         {&SuggestionModel::itemsChanged, &SuggestionModel::loadingChanged, &SuggestionModel::mentionQueryChanged})
        connect(this, change, this, &SuggestionModel::listShownChanged);
}

void SuggestionModel::setItems(QList<Suggestion> items) {
    if (items == items_) return;
    items_ = std::move(items);
    emit itemsChanged();
}

void SuggestionModel::setSelection(int selection) {
    if (selection == selection_) return;
    selection_ = selection;
    emit selectionChanged();
}

void SuggestionModel::setLoading(bool loading) {
    if (loading == loading_) return;
    loading_ = loading;
    emit loadingChanged();
}

std::optional<QString> SuggestionModel::mention(const QString& draft, const QList<Agent>& agents) {
    const QString prose = AskService::prose(draft);
    const qsizetype at = prose.lastIndexOf(QLatin1Char('@'));
    if (at < 0) return std::nullopt;
    const QString query = prose.sliced(at + 1);
    // With an agent named "Code Reviewer", "@code reviewer and" is still a mention, while "@code
    // rev" is not, since the name is incomplete. A newline or a trailing space ends the mention in
    // either case.
    if (containsWhiteSpace(query)) {
        if (query.contains(QLatin1Char('\n')) || query.endsWith(QLatin1Char(' '))) return std::nullopt;
        // Spaces count only inside a whole agent name the query begins with.
        const QString lowered = query.toLower();
        const bool startsWithAName = std::any_of(
            agents.begin(), agents.end(), [&](const Agent& agent) { return lowered.startsWith(agent.name.toLower()); });
        if (!startsWithAName) return std::nullopt;
    }
    // The "@" must open the text or follow white space, so "me@host" is no mention. A bare "@"
    // gives an empty query, which differs from nullopt and offers agents and files unfiltered.
    if (at > 0 && !prose[at - 1].isSpace()) return std::nullopt;
    return query;
}

void SuggestionModel::update(const QString& draft, const Lane& lane, const QList<Agent>& agents) {
    const Engine engine = lane.engine();
    const QString cwd = lane.cwd();
    agents_ = agents;
    setSelection(0);
    const std::optional<QString> query = mention(draft, agents);
    if (query != mentionQuery_) {
        mentionQuery_ = query;
        emit mentionQueryChanged();
    }

    // Only a draft that is one unbroken word after the slash asks for commands: "/mod" does,
    // "/mode auto" no longer does.
    if (draft.startsWith(QLatin1Char('/')) && !containsWhiteSpace(QStringView(draft).sliced(1))) {
        const QString key = binaryName(engine) + QLatin1Char('|') + cwd;
        // The engine's commands are read once per engine and folder, not at every keystroke. The
        // old ones are cleared first, so another engine's commands are not offered while the new
        // read runs.
        if (key != engineCommandsKey_) {
            engineCommandsKey_ = key;
            engineCommands_.clear();
            readEngineCommands(engine, cwd);
        }
        commandQuery_ = std::pair(draft.sliced(1), engine);
        setItems(commandItems(commandQuery_->first, engine));
        setLoading(false);
        return;
    }
    // Without this, a command read that finishes late would replace the list of mentions with
    // commands.
    commandQuery_.reset();

    if (!mentionQuery_) {
        setItems({});
        setLoading(false);
        return;
    }
    // Agents need no walk, so they are shown at once; the files join them when the index is ready.
    setItems(agentMatches(*mentionQuery_));
    if (!fileIndex_ || fileIndex_->root() != cwd) {
        fileIndex_ = std::make_shared<FileIndex>(cwd);
        indexReady_ = false;
    }
    if (indexReady_) {
        setItems(mentionItems(*mentionQuery_, *fileIndex_));
        return;
    }
    setLoading(true);
    // While a walk runs, ensureBuilt drops the completions of later keystrokes. That loses
    // nothing, because the first one reads mentionQuery_ when it runs and so answers the newest
    // query. It captures the index to compare it with the current one: after a change of folder
    // the old walk's result is ignored.
    fileIndex_->ensureBuilt([model = QPointer(this), index = fileIndex_] {
        onMainThread([model, index] {
            if (!model || model->fileIndex_ != index) return;
            model->indexReady_ = true;
            model->setLoading(false);
            if (model->mentionQuery_) model->setItems(model->mentionItems(*model->mentionQuery_, *index));
        });
    });
}

void SuggestionModel::readEngineCommands(const Engine& engine, const QString& cwd) {
    // Command folders may be large or slow to read; typing "/" never waits for them.
    QThreadPool::globalInstance()->start([model = QPointer(this), engine, cwd, key = engineCommandsKey_] {
        // The capture `commands` is initialised here on the pool thread, so the folders are read
        // before anything is posted. Moving the call into the lambda's body would read them on the
        // main thread.
        onMainThread([model, key, commands = SlashCommands::engineCommands(engine, cwd)] {
            // The key was copied when the read began; a different one now means the engine or
            // folder has changed since and a newer read is responsible.
            if (!model || model->engineCommandsKey_ != key) return;
            model->engineCommands_ = commands;
            if (model->commandQuery_)
                model->setItems(model->commandItems(model->commandQuery_->first, model->commandQuery_->second));
        });
    });
}

QList<SuggestionModel::Suggestion> SuggestionModel::commandItems(const QString& query, const Engine& engine) const {
    const QString lowered = query.toLower();
    QList<SlashCommand> prefixed;
    QList<SlashCommand> containing;
    // Names that start with the query come before names that merely contain it, and within each
    // group app commands come before the engine's. An empty query is a prefix of each name, so it
    // keeps the sources' order.
    for (const QList<SlashCommand>* source : {&SlashCommands::app(), &engineCommands_}) {
        for (const SlashCommand& command : *source) {
            const QString name = command.name.toLower();
            if (name.startsWith(lowered))
                prefixed.append(command);
            else if (name.contains(lowered))
                containing.append(command);
        }
    }

    QList<SavedPrompt> prompts;
    if (prompts_) {
        const QString engineName = binaryName(engine);
        for (const SavedPrompt& prompt : prompts_->prompts()) {
            // A prompt without an engine is offered for every engine.
            if (prompt.engine && *prompt.engine != engineName) continue;
            if (!lowered.isEmpty() && !containsIgnoringCase(prompt.name, lowered)) continue;
            prompts.append(prompt);
        }
    }

    QList<Suggestion> items;
    // Six commands leave room for up to four prompts, so the list holds at most ten rows either
    // way.
    const qsizetype commandLimit = prompts.isEmpty() ? kMaxCommands : kMaxCommandsBesidePrompts;
    for (const SlashCommand& command : prefixed + containing) {
        if (items.size() == commandLimit) break;
        items.append({command});
    }
    for (const SavedPrompt& prompt : prompts.mid(0, kMaxPrompts)) items.append({prompt});
    return items;
}

QList<SuggestionModel::Suggestion> SuggestionModel::agentMatches(const QString& query) const {
    QList<Suggestion> items;
    for (const Agent& agent : agents_) {
        if (items.size() == kMaxAgents) break;
        if (query.isEmpty() || containsIgnoringCase(agent.name, query)) items.append({agent});
    }
    return items;
}

QList<SuggestionModel::Suggestion> SuggestionModel::mentionItems(const QString& query, const FileIndex& index) const {
    QList<Suggestion> items = agentMatches(query);
    for (const QString& path : index.match(query, kFileMatchLimit).mid(0, kMaxFiles)) items.append({path});
    return items;
}

void SuggestionModel::pick(const QString& id) const {
    if (!accept) return;
    // The id is looked up in the current list, which may have been replaced since the view drew
    // its rows; an id no longer there does nothing.
    const auto item = std::find_if(items_.begin(), items_.end(), [&](const Suggestion& s) { return s.id() == id; });
    if (item != items_.end()) accept(*item);
}

QVariantList SuggestionModel::itemsForView() const {
    // Indexed by the numeric value of the item's kind, so the order must follow the enumerators of
    // Kind.
    static const char* const kinds[] = {"agent", "file", "command", "prompt"};
    QVariantList rows;
    for (const Suggestion& item : items_) {
        QVariantMap row{{QStringLiteral("id"), item.id()},
                        {QStringLiteral("kind"), QLatin1String(kinds[int(item.kind())])},
                        {QStringLiteral("section"), item.sectionTitle()}};
        if (const auto* agent = std::get_if<Agent>(&item.value)) {
            row.insert(QStringLiteral("agent"), QVariant::fromValue(*agent));
            row.insert(QStringLiteral("engineName"), displayName(engineFromBinaryName(agent->engine)));
        } else if (const auto* path = std::get_if<QString>(&item.value)) {
            row.insert(QStringLiteral("path"), *path);
        } else if (const auto* command = std::get_if<SlashCommand>(&item.value)) {
            row.insert(QStringLiteral("name"), command->name);
            row.insert(QStringLiteral("description"), command->description);
            row.insert(QStringLiteral("argumentHint"), command->argumentHint.value_or(QString()));
            row.insert(QStringLiteral("engineCommand"), command->kind == SlashCommand::Kind::engine);
        } else if (const auto* prompt = std::get_if<SavedPrompt>(&item.value)) {
            row.insert(QStringLiteral("name"), prompt->name);
        }
        rows.append(row);
    }
    return rows;
}
