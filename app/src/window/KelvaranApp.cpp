#include "KelvaranApp.h"

#include <QLocale>

#include "BindingCheck.h"
#include "UnixSignalQuit.h"

KelvaranApp::KelvaranApp(QObject* parent) : QObject(parent) {}

bool KelvaranApp::start() {
    BindingCheck::ensureCoreInitialized();
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    UnixSignalQuit::install();
    engine_.load(QUrl(QStringLiteral("qrc:/Ormiva/Main.qml")));
    return mainWindow() != nullptr;
}

QQuickWindow* KelvaranApp::mainWindow() const {
    const auto roots = engine_.rootObjects();
    return roots.isEmpty() ? nullptr : qobject_cast<QQuickWindow*>(roots.first());
}
