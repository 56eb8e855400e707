#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

// What a files pane does with a path outside the application. Failures report nothing.
class FileActions : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    using QObject::QObject;

    // Opens the file with the desktop's default application for it.
    Q_INVOKABLE static void openWithDefaultApp(const QString& path);
    // Shows the path selected in the desktop's file manager (its folder where the file
    // manager offers no selection); `root` is the folder the path was listed under.
    Q_INVOKABLE static void reveal(const QString& path, const QString& root);
    // Clears the clipboard, then puts the absolute path on it as plain text.
    Q_INVOKABLE static void copyPath(const QString& path);
};
