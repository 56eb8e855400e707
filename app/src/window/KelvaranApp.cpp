#include "window/KelvaranApp.h"

#include <QLocale>

#include "foundation/AppPaths.h"
#include "foundation/AppSettings.h"
#include "bridge/BindingCheck.h"
#include "foundation/CommandBus.h"
#include "bridge/CoreClient.h"
#include "design/DesktopAppearance.h"
#include "design/QV.h"
#include "design/Theme.h"
#include "design/ToastCenter.h"
#include "window/UnixSignalQuit.h"

KelvaranApp::KelvaranApp(QObject* parent) : QObject(parent) {}

bool KelvaranApp::start() {
    BindingCheck::ensureCoreInitialized();
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    UnixSignalQuit::install();

    // First read: moves legacy data and carries over legacy defaults before any store reads them.
    const QString dataDir = AppPaths::dataDir();
    coreClient_ = new CoreClient(dataDir, this);

    settings_ = new AppSettings(dataDir, this);
    desktop_ = new DesktopAppearance(this);
    desktop_->connectToPortal();
    theme_ = new Theme(settings_, desktop_, this);
    tokens_ = new QV(desktop_, this);
    toasts_ = new ToastCenter(this);
    toasts_->observe(CommandBus::shared());
    showCoreErrors();

    engine_.setInitialProperties({{QStringLiteral("toastCenter"), QVariant::fromValue(toasts_)}});
    engine_.load(QUrl(QStringLiteral("qrc:/Ormiva/Main.qml")));
    return mainWindow() != nullptr;
}

void KelvaranApp::showCoreErrors() {
    connect(coreClient_, &CoreClient::lastErrorChanged, this, [this] {
        const std::optional<QString> error = coreClient_->lastError();
        if (!error || error->isEmpty()) return;
        toasts_->show(ToastCenter::Toast::make(QStringLiteral("Engine error"), *error, ToastCenter::Toast::Kind::error));
        coreClient_->setLastError(std::nullopt);
    });
}

QQuickWindow* KelvaranApp::mainWindow() const {
    const auto roots = engine_.rootObjects();
    return roots.isEmpty() ? nullptr : qobject_cast<QQuickWindow*>(roots.first());
}
