/*
 * Turns a scan of the other CLIs' configuration into list rows and adds a chosen row to the
 * connector store. refresh() reads on a worker thread and finish() takes the result back,
 * replacing scan_, which the rows, data(), add() and candidates() then draw on. The base list is
 * given only ids, so data() looks each server up again and asks the store at that moment whether
 * it is added. A finished scan and a change in the store both end in refreshRows(). Without a
 * store the rows can still show, but add() does nothing.
 */
#include "connectors/CLIConnectorImportModel.h"

#include "connectors/ConnectorAdding.h"
#include "connectors/ConnectorStore.h"
#include "engines/EngineSymbol.h"

#include <QDir>
#include <QFutureWatcher>
#include <QtConcurrent/QtConcurrentRun>

using CLIConfigImport::CLI;

CLIConnectorImportModel::CLIConnectorImportModel(QObject* parent) : IdListModel(parent) {}

ConnectorStore* CLIConnectorImportModel::store() const { return store_; }

void CLIConnectorImportModel::setStore(ConnectorStore* store) {
    if (store_ == store) return;
    // The old connection goes first, otherwise a replaced store would keep calling refreshRows().
    // With a null store nothing is watched and isAdded() is false for each server.
    QObject::disconnect(storeWatch_);
    store_ = store;
    if (store)
        storeWatch_ = connect(store, &ConnectorStore::connectorsChanged, this, &CLIConnectorImportModel::refreshRows);
    emit storeChanged();
    refreshRows();
}

QString CLIConnectorImportModel::icon(CLI cli) {
    switch (cli) {
        case CLI::claude: return engineSymbol(Engine(Engine::claudeCode));
        case CLI::codex: return engineSymbol(Engine(Engine::codex));
        case CLI::cursor: return engineSymbol(Engine(Engine::cursorAgent));
        case CLI::gemini: return engineSymbol(Engine(Engine::geminiCli));
        case CLI::opencode: return engineSymbol(Engine(Engine::openCode));
        case CLI::droid: return engineSymbol(Engine(Engine::droid));
    }
    return engineSymbol(Engine(Engine::other));
}

void CLIConnectorImportModel::refresh() {
    // Two quick calls on a new model take generations 1 and 2, and readingChanged goes out only
    // for the first. Result 1 no longer equals generation_ and is ignored, so reading_ stays true
    // until result 2 arrives.
    const quint64 generation = ++generation_;
    if (!reading_) {
        reading_ = true;
        emit readingChanged();
    }
    // The watcher is a child: when the model goes, a result still on its way goes nowhere.
    auto* watcher = new QFutureWatcher<Result>(this);
    // Connected before setFuture(), so that a read that ends at once cannot finish unnoticed.
    connect(watcher, &QFutureWatcher<Result>::finished, this, [this, watcher] {
        // The watcher is still emitting its signal here and its result is read next, so it may
        // only be deleted later.
        watcher->deleteLater();
        finish(watcher->result());
    });
    // The worker captures the number alone and touches no member, so it may outlive the model.
    watcher->setFuture(
        QtConcurrent::run([generation] { return Result{generation, CLIConfigImport::read(QDir::homePath())}; }));
}

void CLIConnectorImportModel::finish(const Result& result) {
    if (result.generation != generation_) return;
    // Replaced before any signal goes out, because receivers read the warnings from it. Pointers
    // that server() gave into the old list end here.
    scan_ = result.scan;
    reading_ = false;
    emit readingChanged();
    setError(QString());
    emit scanChanged();
    refreshRows();
}

// The pointer leads into scan_ and holds only until the next scan replaces it, so use it at once
// and do not keep it. If two servers share an id, the first in scan order is found.
const ImportedServer* CLIConnectorImportModel::server(const QString& id) const {
    for (const ImportedServer& candidate : scan_.servers)
        if (candidate.id() == id) return &candidate;
    return nullptr;
}

bool CLIConnectorImportModel::isAdded(const ImportedServer& server) const {
    return store_ && server.isAdded(store_->connectors());
}

void CLIConnectorImportModel::add(const QString& serverId) {
    const ImportedServer* found = server(serverId);
    // Repeats the conditions behind AddableRole, since a call can come with any id. A refused call
    // leaves the error text as it was.
    if (!found || !store_ || found->issue || isAdded(*found)) return;
    const Connector record = found->connector(store_->connectors());
    // The headers are already in ascending order of their names.
    if (const std::optional<QString> failure = ConnectorAdding::add(*store_, record, found->headers))
        return setError(*failure);
    setError(QString());
    // A server switched off in its CLI comes in off: testing it would start what the user disabled.
    if (record.enabled) ConnectorAdding::startTest(*store_, record.id);
}

QStringList CLIConnectorImportModel::candidates() const {
    QStringList ids;
    for (const ImportedServer& candidate : scan_.servers)
        if (!candidate.issue && !isAdded(candidate)) ids.append(candidate.id());
    return ids;
}

QString CLIConnectorImportModel::moved(const QString& focusedId, bool down) const {
    return ConnectorAdding::moved(candidates(), focusedId, down);
}

QVariant CLIConnectorImportModel::data(const QModelIndex& index, int role) const {
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) return {};
    const ImportedServer* found = server(ids().at(index.row()));
    // finish() replaces scan_ and signals before it refreshes the rows, so for a moment a row's id
    // may no longer be in the scan.
    if (!found) return {};
    switch (role) {
        case ServerIdRole: return found->id();
        case NameRole: return found->name;
        case ToolRole: return CLIConfigImport::displayName(found->cli);
        case DetailRole: {
            const QString tool = CLIConfigImport::displayName(found->cli);
            const QString detail = tool + QStringLiteral(" \u00B7 ") + found->summary();
            return found->enabled ? detail : detail + QStringLiteral(" \u00B7 Off in ") + tool;
        }
        case IssueRole: return found->issue.value_or(QString());
        case IconRole: return icon(found->cli);
        case AddedRole: return isAdded(*found);
        case AddableRole: return !found->issue && !isAdded(*found);
        default: return {};
    }
}

QHash<int, QByteArray> CLIConnectorImportModel::roleNames() const {
    return {{ServerIdRole, "serverId"}, {NameRole, "name"}, {ToolRole, "tool"},   {DetailRole, "detail"},
            {IssueRole, "issue"},       {IconRole, "icon"}, {AddedRole, "added"}, {AddableRole, "addable"}};
}

void CLIConnectorImportModel::refreshRows() {
    QStringList ids;
    for (const ImportedServer& candidate : scan_.servers) ids.append(candidate.id());
    sync(ids);
}

void CLIConnectorImportModel::setError(const QString& error) {
    if (error_ == error) return;
    error_ = error;
    emit errorChanged();
}
