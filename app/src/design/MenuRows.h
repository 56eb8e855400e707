#pragma once

#include <QString>
#include <QVariantMap>
#include <functional>

#include "design/DropdownItem.h"

// The rows an opener builds for an in-window menu, as script rows (for views that pass them
// to a Dropdown) or as DropdownItem values. Every row gets a fresh id each time it is built.
namespace MenuRows {

QString freshId();

QVariantMap entry(const QString& title, const QString& symbol = {});
QVariantMap divider();
QVariantMap section(const QString& title);

DropdownItem item(const QString& title, std::function<void()> action);
DropdownItem dividerItem();

}  // namespace MenuRows
