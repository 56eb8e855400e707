#pragma once

#include <QPointer>
#include <QQuickItem>
#include <QtQml/qqmlregistration.h>

#include "design/DropdownController.h"

class DropdownScope;

// What a view inside a dropdown host reads as `DropdownScope.controller` and
// `DropdownScope.scope`: the nearest enclosing host's controller, and the host item
// in whose coordinates ("qv.window") menus are anchored. Views outside every host
// read null.
class DropdownScopeAttached : public QObject {
    Q_OBJECT
    QML_ANONYMOUS
    Q_PROPERTY(DropdownController* controller READ controller NOTIFY scopeChanged)
    Q_PROPERTY(QQuickItem* scope READ scope NOTIFY scopeChanged)

public:
    explicit DropdownScopeAttached(QObject* attachee);

    DropdownController* controller() const;
    QQuickItem* scope() const;

signals:
    void scopeChanged();

private:
    void resolve();

    QPointer<DropdownScope> scope_;
    QList<QMetaObject::Connection> watches_;
};

// The base of a dropdown host: owns the controller of one window content or modal
// overlay and hands it to the views inside.
class DropdownScope : public QQuickItem {
    Q_OBJECT
    QML_ELEMENT
    QML_ATTACHED(DropdownScopeAttached)
    Q_PROPERTY(DropdownController* controller READ controller CONSTANT)

public:
    explicit DropdownScope(QQuickItem* parent = nullptr);

    DropdownController* controller() { return &controller_; }

    static DropdownScopeAttached* qmlAttachedProperties(QObject* object);

protected:
    void itemChange(ItemChange change, const ItemChangeData& value) override;

private:
    DropdownController controller_;
};
