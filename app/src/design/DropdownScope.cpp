#include "design/DropdownScope.h"

#include <QQuickWindow>

DropdownScopeAttached::DropdownScopeAttached(QObject* attachee) : QObject(attachee) { resolve(); }

DropdownController* DropdownScopeAttached::controller() const { return scope_ ? scope_->controller() : nullptr; }

QQuickItem* DropdownScopeAttached::scope() const { return scope_.data(); }

void DropdownScopeAttached::resolve() {
    for (const QMetaObject::Connection& watch : std::as_const(watches_)) disconnect(watch);
    watches_.clear();

    // Views are often created before they are placed in the tree, so every item on
    // the way up is watched for a new parent until a host is found.
    DropdownScope* found = nullptr;
    for (auto* item = qobject_cast<QQuickItem*>(parent()); item; item = item->parentItem()) {
        if (auto* scope = qobject_cast<DropdownScope*>(item)) {
            found = scope;
            break;
        }
        watches_.append(connect(item, &QQuickItem::parentChanged, this, &DropdownScopeAttached::resolve));
    }
    if (found != scope_) {
        scope_ = found;
        emit scopeChanged();
    }
}

DropdownScope::DropdownScope(QQuickItem* parent) : QQuickItem(parent) {}

DropdownScopeAttached* DropdownScope::qmlAttachedProperties(QObject* object) {
    return new DropdownScopeAttached(object);
}

void DropdownScope::itemChange(ItemChange change, const ItemChangeData& value) {
    if (change == ItemSceneChange) controller_.setHostWindow(value.window);
    QQuickItem::itemChange(change, value);
}
