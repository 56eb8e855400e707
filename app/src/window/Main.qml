import QtQuick
import QtQuick.Controls

ApplicationWindow {
    id: mainWindow
    title: "Ormiva"
    width: 1280
    height: 800
    minimumWidth: 1100
    minimumHeight: 680
    visible: true
}
