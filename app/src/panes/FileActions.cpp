/*
 * Hands paths to the desktop: opening through QDesktopServices, revealing through the file
 * manager's D-Bus interface, copying through the clipboard.
 */
#include "panes/FileActions.h"

#include <QClipboard>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDesktopServices>
#include <QFileInfo>
#include <QGuiApplication>
#include <QUrl>

void FileActions::openWithDefaultApp(const QString& path) { QDesktopServices::openUrl(QUrl::fromLocalFile(path)); }

void FileActions::reveal(const QString& path, const QString& root) {
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    call << QStringList{QUrl::fromLocalFile(path).toString()} << QString();
    // Chosen now for use if the call fails: "/a/b/c.txt" falls back to "/a/b", a path that no
    // longer exists to root.
    const QString folder = QFileInfo::exists(path) ? QFileInfo(path).absolutePath() : root;
    // The call is asynchronous, so the interface does not wait for the file manager. The watcher
    // outlives this function and deletes itself once the reply or error is in.
    auto* watcher = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(call), qApp);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher, [watcher, folder] {
        if (watcher->isError()) QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
        watcher->deleteLater();
    });
}

void FileActions::copyPath(const QString& path) {
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    clipboard->setText(path);
}
