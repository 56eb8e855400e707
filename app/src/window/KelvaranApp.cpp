#include "KelvaranApp.h"

#include <QLocale>

#include "AppPaths.h"
#include "AppSettings.h"
#include "BindingCheck.h"
#include "CommandBus.h"
#include "DesktopAppearance.h"
#include "QV.h"
#include "Theme.h"
#include "ToastCenter.h"
#include "UnixSignalQuit.h"

KelvaranApp::KelvaranApp(QObject* parent) : QObject(parent) {}

bool KelvaranApp::start() {
    BindingCheck::ensureCoreInitialized();
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    UnixSignalQuit::install();

    // First read: moves legacy data and carries over legacy defaults before any store reads them.
    const QString dataDir = AppPaths::dataDir();
    if (!AppPaths::ensureExists(dataDir)) qWarning("Could not create the data directory %s", qPrintable(dataDir));

    settings_ = new AppSettings(dataDir, this);
    desktop_ = new DesktopAppearance(this);
    desktop_->connectToPortal();
    theme_ = new Theme(settings_, desktop_, this);
    tokens_ = new QV(desktop_, this);
    toasts_ = new ToastCenter(this);
    toasts_->observe(CommandBus::shared());

    engine_.setInitialProperties({{QStringLiteral("toastCenter"), QVariant::fromValue(toasts_)}});
    engine_.load(QUrl(QStringLiteral("qrc:/Ormiva/Main.qml")));
    return mainWindow() != nullptr;
}

QQuickWindow* KelvaranApp::mainWindow() const {
    const auto roots = engine_.rootObjects();
    return roots.isEmpty() ? nullptr : qobject_cast<QQuickWindow*>(roots.first());
}
