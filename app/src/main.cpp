#include <QApplication>
#include <QtQml/qqmlextensionplugin.h>

#include "foundation/QVTrace.h"
#include "foundation/WebEngineSandbox.h"
#include "foundation/WebEngineSharing.h"
#include "window/KelvaranApp.h"

Q_IMPORT_QML_PLUGIN(OrmivaPlugin)

int main(int argc, char* argv[]) {
    // The start-up bench times each phase from these marks; the first follows the loading of the libraries.
    QVTrace::event("startup.main");
    // The browser panes' web engine must be set up before the application object.
    WebEngineSandbox::prepare();
    WebEngineSharing::prepare();
    QApplication application(argc, argv);
    QVTrace::event("startup.application");
    KelvaranApp entry;
    // A launch that handed its arguments to the running application has done its work.
    if (!entry.start()) return entry.handedOver() ? 0 : 1;
    return QApplication::exec();
}
