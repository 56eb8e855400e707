/*
 * Gathers what the settings forms show from the core client and the preferences, and passes the
 * forms' actions on to them. setClient() relays the client's signals as the page's own; the engine
 * lists are not cached but built anew on each read from the client's engines and sign-in table.
 * Engines cross to the forms as plain maps and come back as binary names. Client and settings are
 * guarded pointers that may be null at any time, which the methods using them allow for.
 */
#include "settings/SettingsPage.h"

#include <QJSEngine>
#include <algorithm>

#include "connectors/ConnectorStore.h"
#include "coreclient/CoreClient.h"
#include "design/ToastCenter.h"
#include "engines/EngineBinaryName.h"
#include "engines/EngineSymbol.h"
#include "engines/SignInHint.h"
#include "foundation/AppSettings.h"
#include "foundation/CommandBus.h"
#include "settings/SettingsFormats.h"
#include "settings/SystemNotificationSettings.h"
#include "updates/Updater.h"

namespace {

// setSection() accepts only these names, so the initial value of section_ has to be one of them.
const QStringList sectionNames = {QStringLiteral("General"), QStringLiteral("Sessions"),
                                  QStringLiteral("Notifications"), QStringLiteral("Engines"),
                                  QStringLiteral("Connectors")};

QVariantMap engineFields(const Engine& engine) {
    return {{QStringLiteral("binaryName"), binaryName(engine)},
            {QStringLiteral("displayName"), displayName(engine)},
            {QStringLiteral("engineCase"), engineCaseName(engine)},
            {QStringLiteral("symbol"), engineSymbol(engine)}};
}

}  // namespace

QVariantList SettingsPage::sections() {
    // Matched to sectionNames by index: a name added there needs a symbol at the same place here,
    // or the loop reads past the end.
    const QStringList symbols = {QStringLiteral("gearshape"), QStringLiteral("square.grid.2x2"), QStringLiteral("bell"),
                                 QStringLiteral("cpu"), QStringLiteral("point.3.connected.trianglepath.dotted")};
    QVariantList list;
    for (qsizetype index = 0; index < sectionNames.size(); ++index)
        list.append(
            QVariantMap{{QStringLiteral("name"), sectionNames[index]}, {QStringLiteral("symbol"), symbols[index]}});
    return list;
}

SettingsPage::SettingsPage(QObject* parent) : SettingsPage(new LocalCLI(), parent) {}

SettingsPage::SettingsPage(LocalCLI* localCLI, QObject* parent) : QObject(parent), localCLI_(localCLI) {
    // The page becomes the owner, so the installer is deleted with it. The pointer must not be
    // null.
    localCLI_->setParent(this);
}

void SettingsPage::setClient(CoreClient* client) {
    if (client_ == client) return;
    // Stops an old client that lives on from signalling through this page.
    if (client_) client_->disconnect(this);
    client_ = client;
    if (client_) {
        connect(client_, &CoreClient::enginesChanged, this, &SettingsPage::enginesChanged);
        // Sign-in states are fields of the engine rows, so a change in them has the forms read
        // those rows again.
        connect(client_, &CoreClient::authChanged, this, &SettingsPage::enginesChanged);
        connect(client_, &CoreClient::workspacesChanged, this, &SettingsPage::workspacesChanged);
    }
    // All three are sent for a null client as well, so the forms drop what they read from the old
    // one.
    emit clientChanged();
    emit enginesChanged();
    emit workspacesChanged();
}

void SettingsPage::setSettings(AppSettings* settings) {
    if (settings_ == settings) return;
    settings_ = settings;
    emit settingsChanged();
}

Updater* SettingsPage::updater() const { return settings_ ? Updater::of(*settings_) : nullptr; }

void SettingsPage::setSection(const QString& section) {
    if (section == section_ || !sectionNames.contains(section)) return;
    section_ = section;
    emit sectionChanged();
}

QStringList SettingsPage::loginSteps() const {
    QStringList names(loginSteps_.begin(), loginSteps_.end());
    // QSet has no dependable order; sorting gives the same set the same list each time.
    names.sort();
    return names;
}

QVariantList SettingsPage::detectedEngines() const {
    QVariantList rows;
    if (!client_) return rows;
    for (const EngineInfo& info : client_->engines()) {
        QVariantMap row = engineFields(info.engine);
        row.insert(QStringLiteral("binaryPath"), info.binaryPath);
        row.insert(QStringLiteral("chat"), info.threadProtocol != LaneProtocol::none);
        row.insert(QStringLiteral("loginHint"), SettingsFormats::plainHint(loginHint(info.engine)));
        // Stands while the client's table, which is keyed by binary name, has no entry for the
        // engine. The detail likewise stays an invalid QVariant unless a status supplies one.
        QString state = QStringLiteral("checking");
        QVariant detail;
        const auto found = client_->auth().constFind(binaryName(info.engine));
        if (found != client_->auth().constEnd()) {
            // Whatever is neither signedIn nor unknown ends in the last branch, so a further
            // AuthStatus case would show as signed out until it had a branch of its own.
            if (const auto* signedIn = found->get_if<AuthStatus::signedIn>()) {
                state = QStringLiteral("signedIn");
                if (signedIn->detail) detail = *signedIn->detail;
            } else if (const auto* unknown = found->get_if<AuthStatus::unknown>()) {
                state = QStringLiteral("unknown");
                detail = unknown->reason;
            } else {
                state = QStringLiteral("signedOut");
            }
        }
        row.insert(QStringLiteral("auth"), state);
        row.insert(QStringLiteral("authDetail"), detail);
        rows.append(row);
    }
    return rows;
}

QVariantList SettingsPage::missingEngines() const {
    QVariantList rows;
    // Held in a local so that begin() and end() below belong to one container. Without a client it
    // is empty, and each known engine is listed as missing.
    const QList<EngineInfo> found = client_ ? client_->engines() : QList<EngineInfo>();
    for (const Engine& engine : knownEngines()) {
        if (std::any_of(found.begin(), found.end(), [&](const EngineInfo& info) { return info.engine == engine; }))
            continue;
        QVariantMap row = engineFields(engine);
        // Drawn as plain text, as every detail is: no code marks around the name.
        row.insert(QStringLiteral("detail"),
                   QStringLiteral("Binary ") + binaryName(engine) + QStringLiteral(" is not on your PATH"));
        rows.append(row);
    }
    return rows;
}

bool SettingsPage::hasWorkspaces() const { return client_ && !client_->workspaces().isEmpty(); }

void SettingsPage::toggleLoginSteps(const QString& binaryName) {
    // remove() tells whether the name was in the set: if it was, the steps are now folded, and if
    // not, the insert unfolds them.
    if (!loginSteps_.remove(binaryName)) loginSteps_.insert(binaryName);
    emit loginStepsChanged();
}

void SettingsPage::refreshAuth(const QString& binary) {
    // Nothing is returned; the rows follow when the client signals authChanged.
    if (client_) client_->refreshAuth(engineFromBinaryName(binary));
}

// The client may be null here and is handed on as it is.
void SettingsPage::refreshTool() { localCLI_->refresh(client_.data()); }

void SettingsPage::showOnboardingAgain() {
    if (!settings_) return;
    settings_->setOnboardingDone(false);
    // The flag is already cleared, so the onboarding is pending on both paths. A missing client
    // counts as no open workspace and also closes the page.
    if (!hasWorkspaces()) {
        // Set by name through Qt's property system, so the compiler would not notice if the
        // property were renamed.
        settings_->setProperty("showSettings", false);
        return;
    }
    // With a workspace open the page stays, and the toast goes out over the command bus, so this
    // class needs no pointer to whatever shows it.
    CommandBus::shared().post(
        QLatin1String(CommandBus::toast),
        QVariant::fromValue(ToastCenter::Toast::make(QStringLiteral("Onboarding reset"),
                                                     QStringLiteral("The setup flow shows on the next launch"),
                                                     ToastCenter::Toast::Kind::info)));
}

QObject* SettingsPage::sharedConnectors() {
    ConnectorStore* store = &ConnectorStore::shared();
    // The QML engine may take ownership of a parentless object that an invokable returns, and
    // delete it at garbage collection. Explicit C++ ownership keeps the shared store alive for its
    // other users.
    QJSEngine::setObjectOwnership(store, QJSEngine::CppOwnership);
    return store;
}

void SettingsPage::openSystemNotificationSettings() { SystemNotificationSettings::open(); }
