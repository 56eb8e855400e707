#include "chat/OpenPanelFolder.h"

#include <QQmlProperty>

namespace {

// The list of the panel's folder entries inside the toolkit's panel made for `dialog`.
QObject* folderList(QObject* dialog) {
    for (const char* name : {"fileDialogListView", "folderDialogListView"})
        if (QObject* view = dialog->findChild<QObject*>(QLatin1String(name)))
            return view->property("model").value<QObject*>();
    return nullptr;
}

// The panel whose folder the list shows: the nearest owner of `list` with a current folder.
QObject* panelOf(QObject* list) {
    for (QObject* owner = list->parent(); owner; owner = owner->parent())
        if (owner->metaObject()->indexOfProperty("currentFolder") >= 0) return owner;
    return nullptr;
}

}  // namespace

QUrl OpenPanelFolder::listedForm(const QUrl& folder) {
    if (!folder.isLocalFile()) return folder;
    const QString path = folder.toLocalFile();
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
    QObject* list = folderList(dialog_);
    QObject* panel = list ? panelOf(list) : nullptr;
    if (!panel) return;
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
