/*
 * Holds the rows of the menu and presents them to QML under role names. A replacement list is
 * matched to the old one purely by position: surplus rows are removed, shared ones overwritten and
 * further ones appended, each step announced with its own signal. Reads go through data, which
 * turns optional fields, enums and pills into values that QML can use.
 */
#include "design/DropdownItemModel.h"

namespace {

// An absent text becomes an invalid QVariant, which QML sees as undefined and can tell from an
// empty string.
QVariant optional(const std::optional<QString>& text) { return text ? QVariant(*text) : QVariant(); }

QString kindName(DropdownItem::Kind kind) {
    switch (kind) {
        case DropdownItem::Kind::Divider: return QStringLiteral("divider");
        case DropdownItem::Kind::Section: return QStringLiteral("section");
        case DropdownItem::Kind::Entry: break;
    }
    return QStringLiteral("entry");
}

}  // namespace

// The list is flat, so a valid parent, being a row itself, has no children.
int DropdownItemModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(items_.size()); }

QVariant DropdownItemModel::data(const QModelIndex& index, int role) const {
    // Rejects indexes that are invalid, from another model or out of range, so at() below gets an
    // existing row.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) return {};
    const DropdownItem& item = items_.at(index.row());
    switch (role) {
        case KindRole: return kindName(item.kind());
        case TitleRole:
        case Qt::DisplayRole: return item.title;
        case DetailRole: return optional(item.detail);
        case SymbolRole: return optional(item.symbol);
        case CheckedRole: return item.checked;
        case DangerRole: return item.danger;
        case ShortcutRole: return optional(item.shortcut);
        case DisabledRole: return item.disabled;
        case HelpRole: return optional(item.help);
        case StatusRole: return optional(item.status);
        case StatusToneRole:
            return item.statusTone == DropdownItem::StatusTone::Muted ? QStringLiteral("muted")
                                                                      : QStringLiteral("faint");
        case TrailingRole: {
            QVariantList trailing;
            // Only title and symbol go to the view, in their stored order. The action stays in
            // C++, where a pill is addressed by its position.
            for (const DropdownItem::Trailing& entry : item.trailing)
                trailing.append(QVariantMap{{QStringLiteral("title"), entry.title},
                                            {QStringLiteral("symbol"), optional(entry.symbol)}});
            return trailing;
        }
        case HasToggleRole: return item.toggle.has_value();
        // Also false for a row without a switch; HasToggleRole tells the two cases apart.
        case ToggleOnRole: return item.toggle && item.toggle->isOn;
        case MarkRole: return item.mark;
        case RowHeightRole: return item.height();
        default: return {};
    }
}

QHash<int, QByteArray> DropdownItemModel::roleNames() const {
    return {
        {KindRole, "kind"},           {TitleRole, "title"},           {DetailRole, "detail"},
        {SymbolRole, "symbol"},       {CheckedRole, "checked"},       {DangerRole, "danger"},
        {ShortcutRole, "shortcut"},   {DisabledRole, "disabled"},     {HelpRole, "help"},
        {StatusRole, "status"},       {StatusToneRole, "statusTone"}, {TrailingRole, "trailing"},
        {HasToggleRole, "hasToggle"}, {ToggleOnRole, "toggleOn"},     {MarkRole, "mark"},
        {RowHeightRole, "rowHeight"},
    };
}

// Going from 5 rows to 3 removes rows 3 to 4 and updates 0 to 2. Going from 3 to 5 updates 0 to 2
// and inserts 3 to 4. The model is never reset, as that would make views rebuild their delegates.
void DropdownItemModel::setItems(QList<DropdownItem> items) {
    const int oldCount = int(items_.size());
    const int newCount = int(items.size());
    if (newCount < oldCount) {
        // The bounds are inclusive, and the list may change only between the begin and end calls,
        // or attached views lose track of the rows.
        beginRemoveRows({}, newCount, oldCount - 1);
        items_.resize(newCount);
        endRemoveRows();
    }
    const int kept = std::min(oldCount, newCount);
    for (int row = 0; row < kept; ++row) items_[row] = std::move(items[row]);
    // Naming no roles marks all of them as changed. With no kept rows there is no valid index to
    // report, hence the test.
    if (kept > 0) emit dataChanged(index(0), index(kept - 1));
    if (newCount > oldCount) {
        beginInsertRows({}, oldCount, newCount - 1);
        for (int row = oldCount; row < newCount; ++row) items_.append(std::move(items[row]));
        endInsertRows();
    }
}
