/*
 * Builds menu rows in two forms, variant maps and DropdownItem values, and stamps each with a new
 * UUID as it is built. Two calls with the same title therefore still give rows with different ids.
 */
#include "design/MenuRows.h"

#include <QUuid>

QString MenuRows::freshId() { return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper(); }

QVariantMap MenuRows::entry(const QString& title, const QString& symbol) {
    QVariantMap row{{QStringLiteral("id"), freshId()}, {QStringLiteral("title"), title}};
    // Without a symbol the key is left out entirely rather than stored empty, so its presence
    // alone tells the two cases apart.
    if (!symbol.isEmpty()) row.insert(QStringLiteral("symbol"), symbol);
    return row;
}

QVariantMap MenuRows::divider() {
    return {{QStringLiteral("id"), freshId()}, {QStringLiteral("title"), QString()}, {QStringLiteral("divider"), true}};
}

QVariantMap MenuRows::section(const QString& title) {
    return {{QStringLiteral("id"), freshId()}, {QStringLiteral("title"), title}, {QStringLiteral("section"), true}};
}

DropdownItem MenuRows::item(const QString& title, std::function<void()> action) {
    DropdownItem row;
    row.id = freshId();
    row.title = title;
    row.action = std::move(action);
    return row;
}

DropdownItem MenuRows::dividerItem() {
    DropdownItem row = item(QString(), {});
    row.divider = true;
    return row;
}
