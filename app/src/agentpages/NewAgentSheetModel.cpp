/*
 * Holds the choices for a new agent and turns them into one record. Its lists are built anew on
 * every read from the client and the engine tables, with the current choice marked in them, so
 * setters need only store a value and send changed. appear() fills in the defaults and needs the
 * client set beforehand to find any; create() reads what was chosen by then.
 */
#include "agentpages/NewAgentSheetModel.h"

#include "agents/AgentStore.h"
#include "coreclient/CoreClient.h"
#include "engines/EngineBinaryName.h"
#include "engines/EngineModelLabel.h"
#include "engines/EngineSymbol.h"
#include "engines/EngineTables.h"

namespace {

// The installed engines that run chats, in the client's order.
QList<Engine> chatEngines(const CoreClient* client) {
    QList<Engine> engines;
    if (!client) return engines;
    for (const EngineInfo& info : client->engines())
        if (info.threadProtocol != LaneProtocol::none) engines.append(info.engine);
    return engines;
}

}  // namespace

QObject* NewAgentSheetModel::agentsObject() const { return agents_; }

void NewAgentSheetModel::setAgents(QObject* agents) {
    agents_ = qobject_cast<AgentStore*>(agents);
    emit changed();
}

// A change in the client's lists is passed on as changed, while the engine and home already chosen
// stay as they are, even if they are no longer listed.
void NewAgentSheetModel::setClient(CoreClient* client) {
    if (client_ == client) return;
    if (client_) disconnect(client_, nullptr, this, nullptr);
    client_ = client;
    if (client_)
        for (auto signal : {&CoreClient::enginesChanged, &CoreClient::workspacesChanged})
            connect(client_, signal, this, &NewAgentSheetModel::changed);
    emit changed();
}

void NewAgentSheetModel::setName(const QString& name) {
    if (name_ == name) return;
    name_ = name;
    emit changed();
}

void NewAgentSheetModel::setBrief(const QString& brief) {
    if (brief_ == brief) return;
    brief_ = brief;
    emit changed();
}

QVariantList NewAgentSheetModel::engines() const {
    QVariantList list;
    for (const Engine& engine : chatEngines(client_))
        list.append(QVariantMap{{QStringLiteral("binaryName"), binaryName(engine)},
                                {QStringLiteral("title"), displayName(engine)},
                                {QStringLiteral("symbol"), engineSymbol(engine)},
                                {QStringLiteral("selected"), binaryName(engine) == engine_}});
    return list;
}

QVariantList NewAgentSheetModel::workspaces() const {
    QVariantList list;
    if (!client_) return list;
    for (const WorkspaceInfo& workspace : client_->workspaces())
        list.append(QVariantMap{{QStringLiteral("id"), workspace.id},
                                {QStringLiteral("title"), workspace.name},
                                {QStringLiteral("path"), workspace.path},
                                {QStringLiteral("selected"), home_ == workspace.path}});
    return list;
}

bool NewAgentSheetModel::hasModels() const { return !engineModels(engineFromBinaryName(engine_)).isEmpty(); }

QString NewAgentSheetModel::modelTitle() const {
    return model_ ? engineModelLabel(engineFromBinaryName(engine_), model_) : QStringLiteral("Engine default");
}

QVariantList NewAgentSheetModel::modelItems() const {
    const auto item = [](const QString& model, const QString& title, const QString& detail, bool checked) {
        QVariantMap entry{
            {QStringLiteral("model"), model}, {QStringLiteral("title"), title}, {QStringLiteral("checked"), checked}};
        // The detail key is left out, not set empty, when a row has none.
        if (!detail.isEmpty()) entry.insert(QStringLiteral("detail"), detail);
        return entry;
    };
    // An unset model equals no row's id, so the default is then the one checked entry. A model
    // missing from the table leaves none checked.
    QVariantList items{item(QString(), QStringLiteral("Engine default"), QString(), !model_)};
    for (const EngineModelRow& row : engineModels(engineFromBinaryName(engine_)))
        items.append(item(row.id, row.label, row.detail, model_ == row.id));
    return items;
}

void NewAgentSheetModel::appear() {
    const QList<WorkspaceInfo> open = client_ ? client_->workspaces() : QList<WorkspaceInfo>();
    home_ = open.isEmpty() ? std::nullopt : std::optional<QString>(open.first().path);
    // Sent here because chooseEngine() stays silent when the engine is already chosen, or is not
    // called at all, and the new home would go unnoticed.
    emit changed();
    const QList<Engine> engines = chatEngines(client_);
    // With no chat engine the earlier value of engine_ stays.
    if (!engines.isEmpty()) chooseEngine(binaryName(engines.first()));
}

void NewAgentSheetModel::chooseEngine(const QString& binaryName) {
    // Choosing the same engine again must not lose the model, so this return comes before the
    // reset.
    if (engine_ == binaryName) return;
    engine_ = binaryName;
    model_.reset();
    emit changed();
}

void NewAgentSheetModel::chooseModel(const QString& id) {
    model_ = id.isEmpty() ? std::nullopt : std::optional<QString>(id);
    emit changed();
}

void NewAgentSheetModel::chooseHome(const QString& path) {
    home_ = path;
    emit changed();
}

bool NewAgentSheetModel::create() {
    if (!canCreate() || !agents_) return false;
    // The name is trimmed just as canCreate() tested it, so "  Ada " is stored as "Ada"; the brief
    // goes in as typed.
    agents_->add(Agent::create(name_.trimmed(), brief_, engine_, model_, home_));
    return true;
}
