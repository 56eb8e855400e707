#pragma once

#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

// Keeps the list of the toolkit's own open panel (the one shown where the platform offers
// none) on the panel's folder. That list reads the folder's address back as text, so a
// folder whose name holds "#" or "?" was listed as another folder; each time the panel
// shows or moves to a folder, its list is handed the folder in the form it reads back.
// A platform panel has no such list and is left alone.
class OpenPanelFolder : public QObject {
    Q_OBJECT
    QML_ELEMENT
    // A FileDialog or FolderDialog.
    Q_PROPERTY(QObject* dialog READ dialog WRITE setDialog NOTIFY dialogChanged)

public:
    using QObject::QObject;

    QObject* dialog() const { return dialog_; }
    void setDialog(QObject* dialog);

    // The address of the local folder `folder` that the panel's list reads back as that
    // folder: the folder itself when it reads back unchanged.
    static QUrl listedForm(const QUrl& folder);

signals:
    void dialogChanged();

private slots:
    // Finds the panel's list once the panel exists, and follows its folder.
    void attach();
    void follow();

private:
    QPointer<QObject> dialog_;
    QPointer<QObject> panel_;
    QPointer<QObject> list_;
    QMetaObject::Connection shown_;
    QMetaObject::Connection moved_;
};
