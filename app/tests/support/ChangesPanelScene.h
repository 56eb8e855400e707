#pragma once

// The Changes panel in a window of its own, as the chat views place it, for the tests of the
// panel and its bars.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>

// The scene's window takes the client, the lane and the lane store (which may be null).
inline QByteArray changesPanelScene(int width, int height) {
    return QByteArray(R"qml(
import QtQuick
import Ormiva

Window {
    id: window
    required property CoreClient client
    required property Lane lane
    required property LaneStore store
    width: %1
    height: %2
    color: Theme.surface0

    DropdownHost {
        anchors.fill: parent
        ChangesPanel {
            objectName: "panel"
            anchors.fill: parent
            client: window.client
            lane: window.lane
            store: window.store
        }
    }
}
)qml")
        .replace("%1", QByteArray::number(width))
        .replace("%2", QByteArray::number(height));
}

// Writes a file, making its folder; true when every byte was written.
inline bool writeFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}
