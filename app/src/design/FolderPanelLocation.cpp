/*
 * Keeps the accept button of a folder panel in step with the path typed into its text field or,
 * while that field is hidden, with the selected folder. setPanel watches the panel's visibility,
 * and attach then finds the content, field and button inside the window and connects their changes
 * to update. A left press on the button while the field is visible is taken over by eventFilter,
 * which accepts the typed folder itself.
 */
#include "design/FolderPanelLocation.h"

#include <QDir>
#include <QFileInfo>
#include <QMetaProperty>
#include <QMouseEvent>
#include <QWindow>

namespace {

// Searches the whole subtree and matches by class name, subclasses included, so the type's header
// isn't needed.
QObject* findInherits(const QObject& root, const char* className) {
    for (QObject* child : root.findChildren<QObject*>())
        if (child->inherits(className)) return child;
    return nullptr;
}

}  // namespace

void FolderPanelLocation::setPanel(QObject* panel) {
    // Setting the same panel again must not connect attach a second time.
    if (panel_ == panel) return;
    if (panel_) disconnect(panel_, nullptr, this, nullptr);
    panel_ = panel;
    // The toolkit makes the panel's content when it first opens.
    if (panel_) connect(panel_, SIGNAL(visibleChanged()), this, SLOT(attach()));
    emit panelChanged();
}

// Runs on hiding as well as on showing; the visibility test ends the first case.
void FolderPanelLocation::attach() {
    if (!panel_ || !panel_->property("visible").toBool()) return;
    auto* window = panel_->property("parentWindow").value<QWindow*>();
    if (!window) return;
    // One panel shows at a time: the shown folder panel content of the window is this panel's.
    QObject* content = nullptr;
    for (QObject* candidate : window->findChildren<QObject*>())
        if (candidate->inherits("QQuickFolderDialogImpl") && candidate->property("visible").toBool())
            content = candidate;
    // A panel reopened with the same content is already wired, and connecting again would run
    // update several times per change.
    if (!content || content == content_) return;
    content_ = content;
    field_ = qobject_cast<QQuickItem*>(findInherits(*content, "QQuickTextField"));
    const QString acceptLabel = panel_->property("acceptLabel").toString();
    // The button is recognised by its text, which has to equal the panel's accept label.
    for (QObject* child : content->findChildren<QObject*>())
        if (child->inherits("QQuickAbstractButton") && child->property("text").toString() == acceptLabel)
            accept_ = qobject_cast<QQuickItem*>(child);
    if (!field_ || !accept_) return;
    // Connected after the toolkit's own handlers, so these run last and have the final say.
    connect(field_, &QQuickItem::visibleChanged, this, &FolderPanelLocation::update);
    // update sets enabled itself and so can trigger this signal. That settles, because setting an
    // unchanged value emits nothing.
    connect(accept_, &QQuickItem::enabledChanged, this, &FolderPanelLocation::update);
    follow(field_, "text");
    follow(content, "selectedFolder");
    follow(content, "currentFolder");
    accept_->installEventFilter(this);
    // The signals report only later changes, so the initial state is set here.
    update();
}

// Connects through the meta-object, as the property is known only by name. One that doesn't exist
// or has no notify signal is skipped silently. update has to remain a slot to be found here.
void FolderPanelLocation::follow(QObject* sender, const char* name) {
    const QMetaObject* type = sender->metaObject();
    const int index = type->indexOfProperty(name);
    if (index < 0 || !type->property(index).hasNotifySignal()) return;
    connect(sender, type->property(index).notifySignal(), this,
            metaObject()->method(metaObject()->indexOfSlot("update()")));
}

// Needs field_ and content_ set. A relative path is resolved against the shown folder: with
// "/home/u" shown, "docs" becomes "/home/u/docs", while "/tmp" stays as typed. Blank text, files
// and missing paths give nullopt.
std::optional<QUrl> FolderPanelLocation::typedFolder() const {
    const QString text = field_->property("text").toString().trimmed();
    if (text.isEmpty()) return std::nullopt;
    const QString shown = content_->property("currentFolder").toUrl().toLocalFile();
    const QFileInfo folder(QDir(shown).absoluteFilePath(text));
    if (!folder.isDir()) return std::nullopt;
    return QUrl::fromLocalFile(folder.absoluteFilePath());
}

void FolderPanelLocation::update() {
    if (!content_ || !field_ || !accept_) return;
    // While the field is visible the typed text alone decides, whatever folder is selected.
    if (field_->isVisible()) {
        accept_->setEnabled(typedFolder().has_value());
        return;
    }
    // A folder without subfolders highlights none: the folder shown is the one to open.
    if (content_->property("selectedFolder").toUrl().isEmpty()) {
        const QUrl shown = content_->property("currentFolder").toUrl();
        if (!shown.isEmpty()) content_->setProperty("selectedFolder", shown);
    }
    // Read again rather than assumed, so the button stays disabled if no folder could be selected
    // above.
    accept_->setEnabled(!content_->property("selectedFolder").toUrl().isEmpty());
}

bool FolderPanelLocation::eventFilter(QObject* watched, QEvent* event) {
    if (watched != accept_ || event->type() != QEvent::MouseButtonPress || !field_ || !field_->isVisible())
        return false;
    if (static_cast<QMouseEvent*>(event)->button() != Qt::LeftButton) return false;
    // Read before the press moves the keyboard and the toolkit hides the field.
    const std::optional<QUrl> folder = typedFolder();
    // With no usable folder the press goes on to the button as usual.
    if (!folder) return false;
    // Has to precede accept, so that the panel already holds the typed folder when it accepts.
    content_->setProperty("selectedFolder", *folder);
    QMetaObject::invokeMethod(content_, "accept");
    // Consumes the press, so the button doesn't handle it as well.
    return true;
}
