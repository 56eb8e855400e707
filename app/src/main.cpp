#include <QApplication>
#include <QtQml/qqmlextensionplugin.h>

#include "window/KelvaranApp.h"

Q_IMPORT_QML_PLUGIN(OrmivaPlugin)

int main(int argc, char* argv[]) {
    QApplication application(argc, argv);
    KelvaranApp entry;
    if (!entry.start()) return 1;
    return QApplication::exec();
}
