// The application's QML module is a static plugin: imported once per test executable.
#include <QtQml/qqmlextensionplugin.h>

Q_IMPORT_QML_PLUGIN(OrmivaPlugin)
