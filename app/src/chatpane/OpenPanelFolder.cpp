#include "chatpane/OpenPanelFolder.h"

#include <QQmlProperty>
#include <QQuickItem>
#include <QQuickWindow>

#include "foundation/DialogPath.h"

namespace {

const char* const kListViews[] = {"fileDialogListView", "folderDialogListView"};

// The panel whose folder `view` lists: the nearest owner with a current folder.
QObject* panelOf(QObject* view) {
    for (QObject* owner = view->parent(); owner; owner = owner->parent())
        if (owner->metaObject()->indexOfProperty("currentFolder") >= 0) return owner;
    return nullptr;
}

void collectViews(QQuickItem* item, QList<QObject*>& views) {
    for (QQuickItem* child : item->childItems()) {
        for (const char* name : kListViews)
            if (child->objectName() == QLatin1String(name) && child->isVisible()) views.append(child);
        collectViews(child, views);
    }
}

// The list view of the toolkit's panel made for `dialog`: among the dialog's own objects,
// else the one panel list shown in the dialog's window (the dialog has just shown it).
QObject* panelListView(QObject* dialog) {
    for (const char* name : kListViews)
        if (QObject* view = dialog->findChild<QObject*>(QLatin1String(name))) return view;
    auto* window = qobject_cast<QQuickWindow*>(dialog->property("parentWindow").value<QWindow*>());
    if (!window || !dialog->property("visible").toBool()) return nullptr;
    QList<QObject*> views;
    collectViews(window->contentItem(), views);
    return views.size() == 1 ? views.first() : nullptr;
}

}  // namespace

QUrl OpenPanelFolder::listedForm(const QUrl& folder) {
    if (!folder.isLocalFile()) return folder;
    const QString path = dialogPath(folder);
    // The list takes the local path as an address and keeps that address's path.
    const QUrl read(path);
    if (read.scheme().isEmpty() && read.path() == path) return folder;
    return QUrl::fromLocalFile(QString::fromLatin1(QUrl::toPercentEncoding(path, "/")));
}

void OpenPanelFolder::setDialog(QObject* dialog) {
    if (dialog_ == dialog) return;
    disconnect(shown_);
    disconnect(moved_);
    dialog_ = dialog;
    panel_ = nullptr;
    list_ = nullptr;
    if (dialog_) shown_ = connect(dialog_, SIGNAL(visibleChanged()), this, SLOT(attach()));
    emit dialogChanged();
    attach();
}

void OpenPanelFolder::attach() {
    if (!dialog_ || list_) return;
    QObject* view = panelListView(dialog_);
    QObject* panel = view ? panelOf(view) : nullptr;
    QObject* list = view ? view->property("model").value<QObject*>() : nullptr;
    if (!panel || !list) return;
    list_ = list;
    panel_ = panel;
    // The panel's own binding would hand the list the folder as it is again.
    moved_ = connect(panel_, SIGNAL(currentFolderChanged()), this, SLOT(follow()));
    follow();
}

void OpenPanelFolder::follow() {
    if (!panel_ || !list_) return;
    QQmlProperty(list_, QStringLiteral("folder")).write(listedForm(panel_->property("currentFolder").toUrl()));
}
