#pragma once

#include <QObject>
#include <QPointer>
#include <QQuickItem>
#include <QUrl>
#include <QtQml/qqmlregistration.h>
#include <optional>

// Makes the toolkit's folder panel open what the user typed: while its location field (Ctrl+L)
// shows a path, the accept button is enabled when the path names a folder, and one click opens
// that folder; and a folder shown with no subfolder highlighted opens itself. The toolkit
// leaves the button disabled in both cases, so the click did nothing.
class FolderPanelLocation : public QObject {
    Q_OBJECT
    QML_ELEMENT
    // The FolderDialog this looks after.
    Q_PROPERTY(QObject* panel READ panel WRITE setPanel NOTIFY panelChanged)

public:
    using QObject::QObject;

    QObject* panel() const { return panel_; }
    void setPanel(QObject* panel);

signals:
    void panelChanged();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private slots:
    // Finds the panel's shown window content and its field and button, once per content.
    void attach();
    void update();

private:
    // Connects the notifier of `sender`'s property `name` to update().
    void follow(QObject* sender, const char* name);
    // The folder the location field names, relative paths from the folder shown.
    std::optional<QUrl> typedFolder() const;

    QPointer<QObject> panel_;
    QPointer<QObject> content_;
    QPointer<QQuickItem> field_;
    QPointer<QQuickItem> accept_;
};
