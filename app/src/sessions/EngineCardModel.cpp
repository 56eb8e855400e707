/*
 * Presents the known engines as list rows whose values are worked out on each read from the
 * client's current engine list and sign-in map, so no per-row state is kept here. The client's two
 * change signals lead to update, which passes the id list to sync again. The rows exist without a
 * client too; they then read as not installed.
 */
#include "sessions/EngineCardModel.h"

#include <QClipboard>
#include <QGuiApplication>

#include "engines/EngineBinaryName.h"
#include "engines/EngineSymbol.h"
#include "engines/SignInHint.h"
#include "markdown/InlineMarkdown.h"
#include "sessions/EngineCards.h"

namespace {

// The first record of the engine decides, as the core may report one twice.
const EngineInfo* recordOf(const CoreClient* client, const Engine& engine) {
    // Without a client every engine counts as not installed.
    if (!client) return nullptr;
    for (const EngineInfo& info : client->engines())
        if (info.engine == engine) return &info;
    return nullptr;
}

QStringList cardIds() {
    QStringList ids;
    for (const Engine& engine : knownEngines()) ids.append(binaryName(engine));
    return ids;
}

}  // namespace

EngineCardModel::EngineCardModel(QObject* parent) : IdListModel(parent) { sync(cardIds()); }

void EngineCardModel::setClient(CoreClient* client) {
    if (client_ == client) return;
    // The old client's connections go before the pointer is replaced; otherwise a client no longer
    // shown would keep triggering updates.
    for (const QMetaObject::Connection& connection : connections_) disconnect(connection);
    connections_.clear();
    client_ = client;
    if (client_)
        for (auto signal : {&CoreClient::enginesChanged, &CoreClient::authChanged})
            connections_.append(connect(client_, signal, this, &EngineCardModel::update));
    update();
    emit clientChanged();
}

void EngineCardModel::update() { sync(cardIds()); }

QVariant EngineCardModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount()) return {};
    // The row number indexes knownEngines directly, which holds only while cardIds lists the ids
    // in that same order.
    const Engine& engine = knownEngines().at(index.row());
    // A record also proves that client_ is set, so the sign-in lookup below needs only the record
    // check.
    const EngineInfo* record = recordOf(client_, engine);
    const QString name = binaryName(engine);
    // An entry for an engine that is not installed tells the card nothing.
    const std::optional<AuthStatus> auth =
        record && client_->auth().contains(name) ? std::optional(client_->auth().value(name)) : std::nullopt;
    switch (role) {
        case BinaryNameRole: return name;
        case EngineCaseRole: return engineCaseName(engine);
        case DisplayNameRole: return displayName(engine);
        case SymbolRole: return engineSymbol(engine);
        case InstalledRole: return record != nullptr;
        case LaneKindRole:
            if (!record) return QString();
            return record->threadProtocol == LaneProtocol::none ? QStringLiteral("Terminal only")
                                                                : QStringLiteral("Terminal and chat");
        case SignInRole:
            if (!record) return QString();
            // Installed, but the client holds no sign-in entry for it yet.
            if (!auth) return QStringLiteral("Checking sign-in");
            if (auth->is<AuthStatus::signedIn>()) return QStringLiteral("Signed in");
            if (auth->is<AuthStatus::unknown>()) return QStringLiteral("Status unknown");
            return QStringLiteral("Not signed in · ") + loginHint(engine);
        // True only for the signed-out line, the one that includes the login hint and its markup.
        case SignInMarkdownRole: return auth && auth->is<AuthStatus::signedOut>();
        // Derived from the SignInRole text by a second call, so the plain and marked-up lines
        // cannot drift apart.
        case SignInPlainRole: return InlineMarkdown::plainText(data(index, SignInRole).toString());
        case SignInHelpRole: {
            // Only the unknown state carries a reason; the other states, and a missing entry, give
            // an empty help text.
            const AuthStatus::unknown* unknown = auth ? auth->get_if<AuthStatus::unknown>() : nullptr;
            return unknown ? unknown->reason : QString();
        }
        case InstallRole: return EngineCards::install(engine);
    }
    return {};
}

QHash<int, QByteArray> EngineCardModel::roleNames() const {
    return {{BinaryNameRole, "binaryName"},   {EngineCaseRole, "engineCase"},
            {DisplayNameRole, "displayName"}, {SymbolRole, "symbol"},
            {InstalledRole, "installed"},     {LaneKindRole, "laneKind"},
            {SignInRole, "signIn"},           {SignInMarkdownRole, "signInMarkdown"},
            {SignInHelpRole, "signInHelp"},   {SignInPlainRole, "signInPlain"},
            {InstallRole, "install"}};
}

void EngineCardModel::refresh(const QString& binaryName) {
    if (client_) client_->refreshAuth(engineFromBinaryName(binaryName));
}

void EngineCardModel::copyInstall(const QString& binaryName) const {
    QClipboard* clipboard = QGuiApplication::clipboard();
    // Cleared first, so no other form of what was there before stays beside the text.
    clipboard->clear();
    clipboard->setText(EngineCards::install(engineFromBinaryName(binaryName)));
}
