#include <QApplication>
#include <QtWebEngineQuick/qtwebenginequickglobal.h>
#include <QtQml/qqmlextensionplugin.h>

#include "foundation/WebEngineSandbox.h"
#include "window/KelvaranApp.h"

Q_IMPORT_QML_PLUGIN(OrmivaPlugin)

int main(int argc, char* argv[]) {
    // The browser panes' web engine must be set up before the application object.
    WebEngineSandbox::prepare();
    QtWebEngineQuick::initialize();
    QApplication application(argc, argv);
    KelvaranApp entry;
    if (!entry.start()) return 1;
    return QApplication::exec();
}
